#!/usr/bin/env bash
# The example client on folders of its own:
#   client-test.sh <qelsearch program>
# subfolders indexed (and not, with --no-recurse), a database made before
# opened again, a language picked at creation, queries of any length from standard input, the shown line
# the first one holding a hit (not merely the query's letters), a failing
# query giving exit status 1, and a database that cannot be filled removed.
set -euo pipefail
prog=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "client-test: $*" >&2; exit 1; }

src=$work/src
mkdir -p "$src/sub/deeper" "$src/.hidden"
printf 'Cats of every size.\nOur cat sleeps.\n' > "$src/a.txt"
printf 'A dog barks.\n' > "$src/sub/b.txt"
printf 'The dog and the cat.\n' > "$src/sub/deeper/c.txt"
printf 'a hidden cat\n' > "$src/.hidden/h.txt"
ln -s ../ "$src/sub/up"  # a link to a folder is not followed

out=$("$prog" "$work/db" "$src" cat)
[[ $out == *"indexed 3 files: 3 documents"* ]] || fail "subfolders not indexed: $out"
[[ $out == *"2 hits"* ]] || fail "cat: $out"
# The line with the word, not the one with "Cats" in it.
[[ $out == *"a.txt: Our cat sleeps."* ]] || fail "not the first line with a hit: $out"

out=$("$prog" --no-recurse "$work/top" "$src" dog)
[[ $out == *"indexed 1 files: 1 documents"* && $out == *"0 hits"* ]] || fail "--no-recurse: $out"

# A language picked at creation stems and drops its stop words; a database
# opened again keeps it; a language that does not ship makes nothing.
mkdir "$work/runs"
printf 'The rain runs off the roof.\n' > "$work/runs/r.txt"
out=$("$prog" --language english "$work/en" "$work/runs" 'running+' the)
[[ $out == *"query: running+"$'\n'"  1 hit"*"query: the"$'\n'"  0 hits"* ]] || fail "english: $out"
out=$("$prog" --language english "$work/en" 'running+')
[[ $out == *"  1 hit"* ]] || fail "english opened again: $out"
out=$("$prog" "$work/plain" "$work/runs" 'running+')
[[ $out == *"  0 hits"* ]] || fail "the general definition stems: $out"
"$prog" --language klingon "$work/kl" "$work/runs" cat >/dev/null 2>&1 && fail "made a database in klingon"
[ ! -e "$work/kl" ] || fail "klingon left behind: $(ls -A "$work/kl")"

# No folder: the database made before, queries from standard input; a
# query of 2,000 bytes is one query.
long="dog$(printf ' or dog%.0s' {1..285})"
out=$(printf 'cat\n%s\n' "$long" | "$prog" "$work/db")
[[ $out != *indexed* ]] || fail "indexed again: $out"
[[ $(grep -c '^query: ' <<< "$out") == 2 ]] || fail "not two queries: $out"
[[ $(grep -c ' hits$' <<< "$out") == 2 && $out == *"  2 hits"*"  2 hits"* ]] || fail "answers: $out"

# A query that cannot be run (more terms than a query may have): exit
# status 1, the other queries answered.
huge="cat$(printf ' or cat%.0s' {1..1100})"
status=0
out=$("$prog" "$work/db" "$huge" cat 2>/dev/null) || status=$?
[ $status -eq 1 ] || fail "a failing query gave exit status $status"
[[ $out == *"the query cannot be run"* && $out == *"2 hits"* ]] || fail "failing query: $out"

# A file the database refuses (a name over 239 bytes): nothing is left.
deep=$work/bad/$(printf 'd%.0s' {1..120})/$(printf 'e%.0s' {1..120})
mkdir -p "$deep"
echo cat > "$deep/x.txt"
status=0
"$prog" "$work/baddb" "$work/bad" cat >/dev/null 2>&1 || status=$?
[ $status -eq 1 ] || fail "a database that cannot be filled gave exit status $status"
[ ! -e "$work/baddb" ] || fail "left behind: $(ls -A "$work/baddb")"
mkdir "$work/kept"
"$prog" "$work/kept" "$work/bad" cat >/dev/null 2>&1 && fail "filled a database it could not fill"
[ -d "$work/kept" ] && [ -z "$(ls -A "$work/kept")" ] || fail "left behind in a folder of the user's: $(ls -A "$work/kept")"

# A folder that does not exist, and a database folder without a database.
"$prog" "$work/none" cat >/dev/null 2>&1 && fail "answered without a database"
[ ! -e "$work/none" ] || fail "made a folder for nothing"
echo "the example client passed"
