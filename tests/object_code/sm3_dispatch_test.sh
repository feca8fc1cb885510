#!/bin/sh
# The SM3 library that picks SM3_CF at load time must hold every variant the
# pick can return, and the pick itself (an ifunc): a compiler that quietly
# built one alone (clang 14 did, for a namespace member given target_clones)
# gives a binary that traps on a CPU without that variant's instructions.
# With a variant's name, the library built on that variant alone must hold
# its code and none of the others'. vprold and vpternlogd are AVX-512's
# alone; rorx is BMI2's. An unoptimised build calls an out-of-line
# std::rotl, built for no target, so its rotations are no rorx: there the
# count of rorx says nothing and only the rest is checked.
# Usage: sm3_dispatch_test.sh [--unoptimised] LIBRARY [portable|bmi2|avx512]
set -u
bmi2_code=1
if [ "$1" = --unoptimised ]; then
  bmi2_code=0
  shift
fi
lib=$1
variant=${2:-picked}
syms=$(nm -C --defined-only "$lib") || exit 1
dis=$(objdump -d --no-show-raw-insn "$lib") || exit 1
count() { printf '%s\n' "$2" | grep -Ec "$1"; }
ifunc=$(count ' i sm3_internal::SM3_CF' "$syms")
variants=$(count 'compress_(portable|bmi2|avx512)\(' "$syms")
avx512=$(count 'vprold|vpternlogd' "$dis")
rorx=$(count 'rorx' "$dis")
echo "$lib: ifunc $ifunc, variant functions $variants, AVX-512 instructions $avx512, rorx $rorx"
# rorx wherever BMI2 code is built, but in an unoptimised build (above).
has_rorx() { [ "$rorx" -gt 0 ] || [ "$bmi2_code" = 0 ]; }
case $variant in
  picked) [ "$ifunc" = 1 ] && [ "$variants" = 3 ] && [ "$avx512" -gt 0 ] && has_rorx ;;
  portable) [ "$ifunc" = 0 ] && [ "$avx512" = 0 ] && [ "$rorx" = 0 ] ;;
  bmi2) [ "$ifunc" = 0 ] && [ "$avx512" = 0 ] && has_rorx ;;
  avx512) [ "$ifunc" = 0 ] && [ "$avx512" -gt 0 ] && has_rorx ;;
  *) echo "unknown variant: $variant"; exit 2 ;;
esac
