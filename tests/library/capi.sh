#!/usr/bin/env bash
# The C interface as a client sees it, from an installation only:
#   capi.sh <build-dir> <libdir-name> <source-dir> [ON when sanitized]
# installs the build into a temporary prefix; compiles qel25m.h as C11 and
# as C++ with every warning an error; builds the C client against the
# installed header and library through pkg-config and through the CMake
# package (shared and static) and runs each; and checks that the C symbols
# the library exports are exactly the functions and data the header
# declares.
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

# Each installed class header compiles on its own from the installation,
# those of the language objects and record views (qel/language, qel/records)
# too.
while IFS= read -r h; do
  rel=${h#"$prefix/include/"}
  echo "#include \"$rel\"" | g++ -std=c++20 -Wall -Wextra -I"$prefix/include" -x c++ -fsyntax-only - \
    || { echo "installed header $rel does not compile on its own"; exit 1; }
done < <(find "$prefix/include/qel" -name '*.h' | sort)
for d in language records; do
  [ -n "$(find "$prefix/include/qel/$d" -name '*.h' 2>/dev/null)" ] \
    || { echo "no class headers installed in include/qel/$d"; exit 1; }
done
# No installed header is an internal: each one marks something exported or
# is included by an installed header that needs it.
while IFS= read -r h; do
  # grep -c reads to the end: grep -q would stop early, and the first grep's
  # broken pipe would fail the pipeline (pipefail) under load.
  [ "$(grep -v '^ *//' "$h" | grep -c QEL_EXPORT)" != 0 ] && continue
  rel=${h#"$prefix/include/"}
  grep -rlqF --include='*.h' -e "#include \"$rel\"" -e "#include \"$(basename "$h")\"" "$prefix/include/qel" \
    || { echo "installed header $rel exports nothing and no installed header includes it"; exit 1; }
done < <(find "$prefix/include/qel" -name '*.h' | sort)

# Whatever the installed headers define inline reaches only what the shared
# library exports: a C++ program that includes all of them, with every
# inline function kept, links against the installed library.
cxx_client=$prefix/cxx_client.cpp
{ find "$prefix/include/qel" -name '*.h' | sort | sed -E "s@^$prefix/include/(.*)@#include \"\1\"@"
  echo 'int main() { return 0; }'; } > "$cxx_client"
g++ -std=c++20 "${run_flags[@]}" -fkeep-inline-functions -I"$prefix/include" "$cxx_client" \
    -L"$lib" -lqel25m -Wl,-rpath,"$lib" -o "$prefix/cxx_client" 2> "$prefix/cxx_client.err" \
  || { grep -oE "undefined reference to .*" "$prefix/cxx_client.err" | sort -u || cat "$prefix/cxx_client.err"
       echo "inline code of the installed headers needs symbols the library does not export"; exit 1; }

# The client built as the README says, both ways: with pkg-config (the
# shared library, its directory as rpath) and as a CMake project
# (find_package: the shared library and the static archive, which a C
# program links as it is). Each run is given the library directory the
# installation names.
export PKG_CONFIG_PATH=$lib/pkgconfig
pc_dir=$(pkg-config --variable=qellibdir qel25m)
[ "$(cd "$pc_dir" && pwd)" = "$(cd "$prefix/share/qel25m" && pwd)" ] \
  || { echo "pkg-config names the library directory $pc_dir"; exit 1; }
# shellcheck disable=SC2046
gcc -std=c11 "${flags[@]}" "${run_flags[@]}" $(pkg-config --cflags qel25m) "$src/tests/library/capi_client.c" \
    $(pkg-config --libs qel25m) -Wl,-rpath,"$(pkg-config --variable=libdir qel25m)" -o "$prefix/capi_client"
"$prefix/capi_client" "$pc_dir" 2> "$prefix/client.err" || { cat "$prefix/client.err"; exit 1; }
# A clean installation has no reader libraries; starting says nothing of them.
if grep -q 'reader libraries' "$prefix/client.err"; then
  grep 'reader libraries' "$prefix/client.err"
  echo "the start warns about reader libraries on a clean installation"
  exit 1
fi

client=$prefix/cmake-client
mkdir -p "$client"
cat > "$client/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.22)
project(client C)
find_package(qel25m 25 REQUIRED)
foreach(kind shared static)
  add_executable(client_\${kind} $src/tests/library/capi_client.c)
  set_target_properties(client_\${kind} PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)
  target_compile_options(client_\${kind} PRIVATE ${flags[*]})
endforeach()
target_link_libraries(client_shared PRIVATE qel25m::qel25m)
target_link_libraries(client_static PRIVATE qel25m::qel25m_static)
file(WRITE \${CMAKE_BINARY_DIR}/qellibdir.txt "\${QEL25M_QELLIBDIR}")
EOF
cmake -S "$client" -B "$client/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="${run_flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${run_flags[*]}" >/dev/null
cmake --build "$client/build" >/dev/null
cmake_dir=$(cat "$client/build/qellibdir.txt")
[ "$cmake_dir" = "$prefix/share/qel25m" ] || { echo "find_package names the library directory $cmake_dir"; exit 1; }
"$client/build/client_shared" "$cmake_dir"
"$client/build/client_static" "$cmake_dir"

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
