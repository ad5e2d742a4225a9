#!/bin/sh
# Builds the query sets of the ranking benchmark (bench/ranking_bench.cpp)
# from the benchmark corpus: known-item queries, each made from one file
# that a good ranking should put first.
#
#   ranking_queries.sh CORPUS OUTDIR [COUNT]
#
# Writes three files into OUTDIR, one query a line: the file's path relative
# to CORPUS, a tab, the query's words separated by blanks.
#   titles.txt  the words of each file's title: the first reStructuredText
#               title (a text line with an underline of one punctuation
#               character at least as long), with its inline markup removed
#               (roles, interpreted text, literals, emphasis, link targets);
#               a title whose words another file's title has too is left out.
#   body-1.txt  COUNT queries (200 by default) of three words drawn from the
#               body of COUNT files, each word at least twice in its file
#               and in at most 20 files of the corpus; files and words are
#               drawn with seed 1.
#   body-2.txt  the same with seed 2: kept apart, to confirm what the first
#               set chose.
# Words are runs of ASCII letters and digits, lower-cased; a run that holds
# a digit or an underscore (names like __init__ or utf8) is no query word,
# nor is a word of fewer than two letters (three in body queries) or a
# keyword of the query languages (and, or, not, near ...). The drawing uses
# its own generator (Park and Miller's minimal standard, exact in awk's
# doubles), so every awk gives the same sets.
set -eu
if [ $# -lt 2 ]; then
    echo "usage: $0 CORPUS OUTDIR [COUNT]" >&2
    exit 2
fi
corpus=$1
out=$2
count=${3:-200}
[ -d "$corpus" ] || { echo "$0: no corpus directory $corpus" >&2; exit 1; }
mkdir -p "$out"
list=$out/files.txt
(cd "$corpus" && find . -type f ! -name '.*' | sed 's|^\./||' | LC_ALL=C sort) >"$list"
[ -s "$list" ] || { echo "$0: no files in $corpus" >&2; exit 1; }

LC_ALL=C awk -v corpus="$corpus" -v out="$out" -v count="$count" -v list="$list" '
function keyword(w) {
    return w == "and" || w == "or" || w == "not" || w == "near" || w == "same" || w == "notsame" ||
           w == "adj" || w == "atleast" || w == "like"
}
# The query words of a text, blank-separated, each once, in text order.
function words(text, least,    s, n, i, part, w, seen, result) {
    s = tolower(text)
    gsub(/[^a-z0-9_]+/, " ", s)
    n = split(s, part, " ")
    result = ""
    for (i = 1; i <= n; ++i) {
        w = part[i]
        if (w ~ /[0-9_]/ || length(w) < least || keyword(w) || (w in seen)) continue
        seen[w] = 1
        result = result (result == "" ? "" : " ") w
    }
    return result
}
# A title line without its inline markup: the text of each role and
# interpreted text (its link target dropped), literals, emphasis and
# substitutions kept as plain words.
function plain(t) {
    gsub(/:[A-Za-z0-9_.+-]+:`/, "`", t)
    gsub(/<[^<>`]*>`/, "`", t)
    gsub(/``|`_*|\*\*|\*|\|/, " ", t)
    gsub(/\\/, "", t)
    return t
}
# A line of one punctuation character repeated (a title underline or
# overline).
function adornment(line,    c) {
    if (line !~ /^[=`:.'"'"'"~^_*+#<>-]+[ \t]*$/) return 0
    sub(/[ \t]+$/, "", line)
    c = substr(line, 1, 1)
    while (substr(line, 1, 1) == c) line = substr(line, 2)
    return line == ""
}
# Park and Miller: x = 16807 x mod (2^31 - 1); a number in 0 .. n - 1.
function draw(n) {
    state = (state * 16807) % 2147483647
    return int(state / 2147483647 * n)
}
function bodySet(seed, file,    order, i, j, t, q, f, m, n, c, k, w, part, cand, pick, line) {
    state = seed
    for (i = 1; i <= files; ++i) order[i] = i
    for (i = files; i > 1; --i) {
        j = draw(i) + 1
        t = order[i]; order[i] = order[j]; order[j] = t
    }
    printf "" > file
    q = 0
    for (i = 1; i <= files && q < count; ++i) {
        f = order[i]
        # The words of the file that qualify, in byte order.
        n = split(distinct[f], part, " ")
        m = 0
        for (c = 1; c <= n; ++c) {
            w = part[c]
            if (occurs[f, w] >= 2 && df[w] <= 20 && length(w) >= 3 && !keyword(w)) cand[++m] = w
        }
        if (m < 3) continue
        for (c = 2; c <= m; ++c) {
            w = cand[c]
            for (k = c - 1; k >= 1 && cand[k] > w; --k) cand[k + 1] = cand[k]
            cand[k + 1] = w
        }
        line = ""
        for (c = 0; c < 3; ++c) {
            pick = draw(m - c) + 1 + c
            t = cand[c + 1]; cand[c + 1] = cand[pick]; cand[pick] = t
            line = line (c ? " " : "") cand[c + 1]
        }
        print name[f] "\t" line > file
        ++q
    }
    close(file)
}
BEGIN {
    while ((getline path < list) > 0) {
        ++files
        name[files] = path
        previous = ""
        titled = 0
        source = corpus "/" path
        while ((getline line < source) > 0) {
            sub(/\r$/, "", line)
            if (!titled && adornment(line) && previous !~ /^[ \t]*$/ && !adornment(previous) &&
                previous !~ /^[ \t]*\.\./) {
                t = previous
                sub(/^[ \t]+/, "", t)
                sub(/[ \t]+$/, "", t)
                if (length(line) >= length(t)) {
                    titled = 1
                    title[files] = words(plain(t), 2)
                }
            }
            previous = line
            s = tolower(line)
            gsub(/[^a-z0-9_]+/, " ", s)
            n = split(s, part, " ")
            for (i = 1; i <= n; ++i) {
                w = part[i]
                if (w ~ /[0-9_]/) continue
                if (!((files, w) in occurs)) {
                    ++df[w]
                    distinct[files] = distinct[files] " " w
                }
                ++occurs[files, w]
            }
        }
        close(source)
    }
    close(list)
    # A title whose words several files share (the pages of what is new
    # in each release) names no one file: it is no query.
    for (f = 1; f <= files; ++f)
        if (title[f] != "") ++shared[title[f]]
    printf "" > (out "/titles.txt")
    for (f = 1; f <= files; ++f)
        if (title[f] != "" && shared[title[f]] == 1) print name[f] "\t" title[f] > (out "/titles.txt")
    close(out "/titles.txt")
    bodySet(1, out "/body-1.txt")
    bodySet(2, out "/body-2.txt")
}'
rm -f "$list"
for f in titles body-1 body-2; do
    printf '%s %d queries\n' "$out/$f.txt" "$(wc -l <"$out/$f.txt")"
done
