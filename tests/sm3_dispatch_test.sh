#!/bin/sh
# The SM3 library that picks SM3_CF at load time must hold every variant the
# pick can return, and the pick itself (an ifunc): a compiler that quietly
# built one alone (clang 14 did, for a namespace member given target_clones)
# gives a binary that traps on a CPU without that variant's instructions.
# With a variant's name, the library built on that variant alone must hold
# its code and none of the others'.
# Usage: sm3_dispatch_test.sh LIBRARY [portable|bmi2|avx512]
set -u
lib=$1
variant=${2:-}
syms=$(nm -C "$lib") || exit 1
dis=$(objdump -d --no-show-raw-insn "$lib") || exit 1
fail=0
holds() { printf '%s\n' "$syms" | grep -Eq "$1"; }
emits() { printf '%s\n' "$dis" | grep -Eq "$1"; }
need() { "$@" || { echo "FAIL: $lib: not $*"; fail=1; }; }
lacks() { ! "$@" || { echo "FAIL: $lib: $*"; fail=1; }; }
# vprold and vpternlogd are AVX-512 alone; rorx is BMI2.
avx512='vprold|vpternlogd'
case $variant in
  '')
    need holds ' i sm3_compress'
    for v in portable bmi2 avx512; do need holds "compress_$v"; done
    need emits "$avx512"
    need emits rorx
    ;;
  portable)
    lacks holds ' i sm3_compress'
    lacks emits "$avx512"
    lacks emits rorx
    ;;
  bmi2)
    lacks emits "$avx512"
    need emits rorx
    ;;
  avx512)
    need emits "$avx512"
    need emits rorx
    ;;
  *) echo "unknown variant: $variant"; exit 2 ;;
esac
exit "$fail"
