#!/bin/sh
# The SM3 library that picks SM3_CF at load time must hold every variant the
# pick can return, and the pick itself (an ifunc): a compiler that quietly
# built one alone (clang 14 did, for a namespace member given target_clones)
# gives a binary that traps on a CPU without that variant's instructions.
# With a variant's name, the library built on that variant alone must hold
# its code and none of the others'. vprold and vpternlogd are AVX-512's
# alone; rorx is BMI2's.
# Usage: sm3_dispatch_test.sh LIBRARY [portable|bmi2|avx512]
set -u
lib=$1
variant=${2:-picked}
syms=$(nm -C "$lib") || exit 1
dis=$(objdump -d --no-show-raw-insn "$lib") || exit 1
count() { printf '%s\n' "$2" | grep -Ec "$1"; }
ifunc=$(count ' i sm3_internal::SM3_CF' "$syms")
variants=$(count 'compress_(portable|bmi2|avx512)\(' "$syms")
avx512=$(count 'vprold|vpternlogd' "$dis")
rorx=$(count 'rorx' "$dis")
echo "$lib: ifunc $ifunc, variant functions $variants, AVX-512 instructions $avx512, rorx $rorx"
case $variant in
  picked) [ "$ifunc" = 1 ] && [ "$variants" = 3 ] && [ "$avx512" -gt 0 ] && [ "$rorx" -gt 0 ] ;;
  portable) [ "$ifunc" = 0 ] && [ "$avx512" = 0 ] && [ "$rorx" = 0 ] ;;
  bmi2) [ "$ifunc" = 0 ] && [ "$avx512" = 0 ] && [ "$rorx" -gt 0 ] ;;
  avx512) [ "$ifunc" = 0 ] && [ "$avx512" -gt 0 ] && [ "$rorx" -gt 0 ] ;;
  *) echo "unknown variant: $variant"; exit 2 ;;
esac
