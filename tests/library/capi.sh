#!/usr/bin/env bash
# The C interface as a client sees it, from an installation only:
#   capi.sh <build-dir> <libdir-name> <source-dir> [ON when sanitized]
# installs the build into a temporary prefix; compiles qel25m.h as C11 and
# as C++ with every warning an error; builds and runs the C client against
# the installed header and library; and checks that the C symbols the
# library exports are exactly the functions and data the header declares.
set -euo pipefail
build=$1 libdir=$2 src=$3 sanitize=${4:-OFF}
prefix=$(mktemp -d "${TMPDIR:-/tmp}/qelcapi.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
header=$prefix/include/qel25m.h
lib=$prefix/$libdir
[ -f "$header" ] || { echo "qel25m.h is not installed"; exit 1; }
[ -f "$lib/libqel25m.so" ] || { echo "libqel25m.so is not installed in $libdir"; exit 1; }
# Only public headers are installed: nothing from the layers' folders.
for d in foundation schema storage language records engine library; do
  [ ! -e "$prefix/include/$d" ] || { echo "internal headers installed: include/$d"; exit 1; }
done

flags=(-Wall -Wextra -pedantic -Werror)
run_flags=()
# A sanitized library needs its runtime in the client too.
if [ "$sanitize" = ON ]; then run_flags=(-fsanitize=address,undefined); fi
echo '#include "qel25m.h"' | gcc -std=c11 "${flags[@]}" -I"$prefix/include" -x c -fsyntax-only -
echo '#include "qel25m.h"' | g++ -std=c++20 "${flags[@]}" -I"$prefix/include" -x c++ -fsyntax-only -

# Each installed class header compiles on its own from the installation.
for h in "$prefix"/include/qel/*.h; do
  echo "#include \"qel/$(basename "$h")\"" | g++ -std=c++20 -Wall -Wextra -I"$prefix/include" -x c++ -fsyntax-only - \
    || { echo "installed header qel/$(basename "$h") does not compile on its own"; exit 1; }
done

gcc -std=c11 "${flags[@]}" "${run_flags[@]}" -I"$prefix/include" "$src/tests/library/capi_client.c" \
    -L"$lib" -lqel25m -Wl,-rpath,"$lib" -o "$prefix/capi_client"
"$prefix/capi_client" "$prefix/share/qel25m"

# Declared: every name marked QEL_EXPORT in the C header (functions and
# data). Exported: the defined dynamic symbols that are not C++ names (nor
# the sanitizer's markers of exported data).
# QelSchemaEltNil is the one exported data item of C++ type; it is declared
# by its class header (qel/schemaelt.h).
declared=$(grep -E '^QEL_EXPORT ' "$header" | sed -E 's/\[[^]]*\]//g; s/\(.*//; s/;.*//' \
  | grep -oE '[A-Za-z_][A-Za-z0-9_]*$' | sort -u)
exported=$(nm -D --defined-only "$lib/libqel25m.so" | awk '{print $3}' | grep -vE '^(_Z|__odr_asan)' \
  | grep -vxE 'QelSchemaEltNil|_init|_fini|_edata|_end|__bss_start' | sort -u)
if [ "$declared" != "$exported" ]; then
  echo "exported C symbols and qel25m.h differ (< declared only, > exported only):"
  diff <(echo "$declared") <(echo "$exported") | grep '^[<>]' || true
  exit 1
fi
echo "exported C symbols match qel25m.h ($(echo "$declared" | wc -l) names)"
