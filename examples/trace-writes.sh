#!/usr/bin/env bash
# Runs the example client over a generated folder and checks that it writes
# nothing outside its database folder (where the library also makes its
# private temporary folder, as the client gives the database folder to
# sInit). The library directory is a copy whose settings make every kind of
# scratch file appear: a small indexer budget (system string 295) so runs
# spill to files, the temporary store in a file (45). TMPDIR points at a
# fresh folder, which must stay empty.
#
# With strace, every call that creates, writes, renames or removes a file
# is checked; without it, listings of TMPDIR and the working folder before
# and after are compared.
#
#   examples/trace-writes.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
prog=$build/examples/qelsearch
[ -x "$prog" ] || { echo "$0: $prog is not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/cwd" "$work/docs"
cp -r "$build/qellib" "$work/lib"
sed -i -e 's/^295 .*/295 1300000/' -e 's/^45 .*/45 Y/' "$work/lib/defaults.qel"

# 400 files of 300 words from a vocabulary of 2000.
awk 'BEGIN {
  srand(46)
  for (f = 0; f < 400; f++) {
    name = sprintf("'"$work"'/docs/d%03d.txt", f)
    for (w = 0; w < 300; w++) printf "w%d%s", int(rand() * 2000), (w % 12 == 11 ? "\n" : " ") > name
    close(name)
  }
}'

db=$work/db
run() { (cd "$work/cwd" && TMPDIR=$work/tmp "$@" -l "$work/lib" "$db" "$work/docs" 'w1 or w2' 'w1* near/5 w2*' > "$work/answers.txt"); }

status=0
if command -v strace > /dev/null; then
  # (A sanitizer build's leak check cannot run under a tracer.)
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 run strace -f -qq -s 4096 -o "$work/trace" \
    -e trace=open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,unlinkat,rmdir,truncate,chmod,fchmodat \
    "$prog"
  # The file names of every call that changes something: opens for writing
  # or creating, and every other call of the list.
  while IFS= read -r line; do
    call=$(printf '%s\n' "$line" | sed -E 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/')
    case $call in
      open|openat)
        printf '%s\n' "$line" | grep -Eq 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC' || continue ;;
    esac
    printf '%s\n' "$line" | grep -oE '"([^"\\]|\\.)*"' | while IFS= read -r quoted; do
      path=${quoted:1:${#quoted}-2}
      case $path in /*) ;; *) path=$work/cwd/$path ;; esac
      case $path in
        "$db"|"$db"/*) ;;
        *) echo "written outside the database folder: $line" ;;
      esac
    done
  done < <(grep -E '^[0-9]+ +[a-z0-9_]+\(' "$work/trace") > "$work/outside.txt"
  if [ -s "$work/outside.txt" ]; then
    cat "$work/outside.txt" >&2
    status=1
  fi
  grep -q 'qel-[0-9]*-' "$work/trace" || { echo "$0: no private temporary folder was made" >&2; status=1; }
  grep -Eq '[0-9]+id[a-z0-9]{6}"' "$work/trace" || { echo "$0: no run file was written" >&2; status=1; }
else
  echo "$0: strace is not installed; comparing folder listings" >&2
  before=$(find "$work/tmp" "$work/cwd" | sort)
  run "$prog"
  after=$(find "$work/tmp" "$work/cwd" | sort)
  [ "$before" = "$after" ] || { echo "$0: files appeared outside the database folder" >&2; status=1; }
fi

# Nothing is left in TMPDIR, nor a private folder in the database folder.
if [ -n "$(ls -A "$work/tmp")" ]; then
  echo "$0: TMPDIR is not empty:" >&2
  ls -la "$work/tmp" >&2
  status=1
fi
if ls -d "$db"/qel-* > /dev/null 2>&1; then
  echo "$0: the private temporary folder was left behind" >&2
  status=1
fi
grep -q '^indexed 400 files' "$work/answers.txt" || { echo "$0: the client did not index the folder" >&2; cat "$work/answers.txt" >&2; status=1; }
[ $status = 0 ] && echo "the example client wrote only in its database folder"
exit $status
