#!/usr/bin/env bash
# The exported surface of the shared library as a visible list:
#   exports.sh <libqel25m.so> <exports.txt> [--write]
# compares the demangled names of the symbols libqel25m.so defines for
# clients (nm -D) with the checked-in list, so that a change to what the
# library exports shows as a diff of that list. --write rewrites the list
# from the library instead (after a change to the surface that is meant).
set -euo pipefail
lib=$1 list=$2 mode=${3:-}
[ -f "$lib" ] || { echo "no library $lib"; exit 1; }
# The linker's own markers of a shared object are not part of the surface.
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' \
  | grep -vxE '_init|_fini|_edata|_end|__bss_start' | c++filt | LC_ALL=C sort -u)
if [ "$mode" = --write ]; then
  printf '%s\n' "$actual" > "$list"
  echo "wrote $(wc -l < "$list") exported names to $list"
  exit 0
fi
[ -f "$list" ] || { echo "no list $list"; exit 1; }
if [ "$actual" != "$(cat "$list")" ]; then
  echo "the exported symbols differ from $list (< listed only, > exported only):"
  diff "$list" <(printf '%s\n' "$actual") | grep '^[<>]' || true
  echo "if the change is meant: bash $0 $lib $list --write"
  exit 1
fi
echo "the exported symbols match $list ($(wc -l < "$list") names)"
