#!/usr/bin/env bash
# Every entry point of the shared library takes the global lock first:
#   entrylock.sh <libqel25m.so>
# The entry points are the exported C functions and the exported free C++
# functions (member functions work on their caller's objects; see
# qel/vekthread.h). In the machine code of each, the first call (after the
# sanitizers' own) must be the one that takes the lock, so nothing runs
# before it and nothing escapes it. A function that begins with a jump to
# another function is judged by that one.
set -euo pipefail
lib=$1
[ -f "$lib" ] || { echo "no library $lib"; exit 1; }
acquire=_Z19vkGlobalLockAcquirev

# name<TAB>demangled of every defined exported function.
names=$(nm -D --defined-only "$lib" | awk '$2=="T"||$2=="W"{print $3}' | grep -vxE '_init|_fini')
entries=$(paste <(echo "$names") <(echo "$names" | c++filt) \
  | awk -F'\t' '{ d=$2; sub(/\(.*/, "", d); if (d !~ /::/) print $1 }' | sort -u)

# symbol<TAB>first call or jump to another function ("call X" / "jmp X").
firsts=$(objdump -d --no-show-raw-insn "$lib" | awk '
  /^[0-9a-f]+ <[^>]+>:$/ { sym=$2; gsub(/[<>:]/, "", sym); seen=0; next }
  seen || sym=="" { next }
  $2 ~ /^(call|jmp)/ {
    op = ($2 ~ /^call/) ? "call" : "jmp"
    if (index($0, "*") && $0 !~ /</) { print sym "\t" op " *indirect"; seen=1; next }
    if (!match($0, /<[^>]+>/)) next
    t = substr($0, RSTART+1, RLENGTH-2)
    if (op == "jmp" && t ~ /\+0x/) next          # a branch inside the function
    sub(/@plt$/, "", t)
    if (t ~ /^(__asan|__ubsan|__tsan|__sanitizer|__msan)/) next
    print sym "\t" op " " t; seen=1
  }')

declare -A first
while IFS=$'\t' read -r s f; do first[$s]=$f; done <<< "$firsts"

bad=0 count=0
for e in $entries; do
  count=$((count + 1))
  s=$e hops=0 verdict=${first[$e]:-none}
  while [[ $verdict == jmp\ * ]] && [ $hops -lt 4 ]; do
    s=${verdict#jmp }; verdict=${first[$s]:-none}; hops=$((hops + 1))
  done
  if [ "$verdict" != "call $acquire" ]; then
    echo "does not take the global lock first: $e (first: ${verdict})"
    bad=$((bad + 1))
  fi
done
[ $count -gt 200 ] || { echo "only $count entry points found in $lib"; exit 1; }
if [ $bad -gt 0 ]; then
  echo "$bad of $count entry points do not take the global lock first"
  exit 1
fi
echo "all $count entry points take the global lock first"
