#!/usr/bin/env bash
# Builds the example client and runs it on examples/sample/ with a few
# queries, printing its answers.
#
#   examples/run-sample.sh [--build-dir DIR] [--no-build] [--check | --update]
#
#   --build-dir DIR  the build tree (default: build/ at the top of the tree)
#   --no-build       run the program already built there
#   --check          compare the answers with examples/expected.txt
#   --update         write the answers to examples/expected.txt
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=$top/build
do_build=1
mode=show
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) build=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --check) mode=check; shift ;;
    --update) mode=update; shift ;;
    *) echo "usage: $0 [--build-dir DIR] [--no-build] [--check | --update]" >&2; exit 2 ;;
  esac
done

if [ $do_build = 1 ]; then
  cmake -S "$top" -B "$build" -G Ninja -DQEL_BUILD_EXAMPLES=ON > /dev/null
  cmake --build "$build" --target qelsearch qel_libdir -j 4 > /dev/null
fi
prog=$build/examples/qelsearch
if [ ! -x "$prog" ]; then
  echo "$0: $prog is not built (configure with -DQEL_BUILD_EXAMPLES=ON)" >&2
  exit 1
fi

queries=(cat engine "cat and dog" "rain or snow" '"big cats"' 'eng*' zebra)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$prog" "$work/db" "$here/sample" "${queries[@]}" > "$work/answers.txt"

case $mode in
  show) cat "$work/answers.txt" ;;
  update) cp "$work/answers.txt" "$here/expected.txt"; echo "wrote $here/expected.txt" ;;
  check)
    if diff -u "$here/expected.txt" "$work/answers.txt"; then
      echo "the answers match examples/expected.txt"
    else
      echo "$0: the answers differ from examples/expected.txt" >&2
      exit 1
    fi ;;
esac
