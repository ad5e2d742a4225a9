#!/usr/bin/env bash
# Every function a header declares as returning VekMsg* is marked so that a
# dropped result warns: [[nodiscard]] in C++ headers, QEL_NODISCARD in the C
# header (the mark may stand on the line before the declaration).
#   nodiscard.sh <source-dir>
set -euo pipefail
src=$1
cd "$src"
found=$(find include foundation schema storage language records engine library -name '*.h' -print0 \
  | xargs -0 awk '
      FNR == 1 { prev = "" }
      {
        line = $0
        # A declaration or definition whose return type is VekMsg*: optional
        # specifiers, then VekMsg*, then a (qualified) name and its "(".
        if (line ~ /^[ \t]*(\[\[nodiscard\]\][ \t]*|QEL_EXPORT[ \t]+|QEL_NODISCARD[ \t]+|static[ \t]+|virtual[ \t]+|inline[ \t]+|friend[ \t]+|constexpr[ \t]+)*(const[ \t]+)?VekMsg[ \t]*\*[ \t]*[A-Za-z_][A-Za-z0-9_:]*[ \t]*\(/ \
            && line !~ /nodiscard|QEL_NODISCARD/ && prev !~ /nodiscard|QEL_NODISCARD/)
          print FILENAME ":" FNR ": " line
        prev = line
      }')
if [ -n "$found" ]; then
  echo "functions returning VekMsg* without [[nodiscard]] (or QEL_NODISCARD in qel25m.h):"
  echo "$found"
  exit 1
fi
echo "every declared function returning VekMsg* is marked"
