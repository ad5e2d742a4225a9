#!/usr/bin/env bash
# Each layer sees only its own headers and those of the layers below:
#   layers.sh <c++ compiler> <source-dir> <layer>=<include dirs, ':'-separated> ...
# For every layer, in order from the bottom, one header of each layer at or
# below it must be found with the layer's include path, and one header of
# each layer above it must not be.
set -euo pipefail
cxx=$1 src=$2
shift 2
layers=() paths=()
for a in "$@"; do layers+=("${a%%=*}"); paths+=("${a#*=}"); done

# One header of a layer, as the layer's sources include it; none for a
# layer without headers yet.
header_of() {
  local f
  f=$(cd "$src" && ls "$1"/*.h 2>/dev/null | head -n 1) || true
  echo "$f"
}
failures=0
for i in "${!layers[@]}"; do
  flags=()
  IFS=':' read -ra dirs <<<"${paths[$i]}"
  for d in "${dirs[@]}"; do flags+=("-I$d"); done
  for j in "${!layers[@]}"; do
    h=$(header_of "${layers[$j]}")
    [ -n "$h" ] || continue
    if echo "#include \"$h\"" | "$cxx" -std=c++20 -fsyntax-only "${flags[@]}" -x c++ - 2>/dev/null; then
      found=1
    else
      found=0
    fi
    if [ "$j" -le "$i" ] && [ $found -eq 0 ]; then
      echo "${layers[$i]}: cannot include $h of a layer below it"; failures=$((failures + 1))
    elif [ "$j" -gt "$i" ] && [ $found -eq 1 ]; then
      echo "${layers[$i]}: includes $h of a layer above it"; failures=$((failures + 1))
    fi
  done
done
[ $failures -eq 0 ] && echo "every upward include fails"
exit $((failures > 0))
