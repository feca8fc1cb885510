#!/bin/sh
# tests/helpers/skip_reasons.sh over logs in ctest's form: the reason of a
# GoogleTest skip (in a test and in a global set-up, a reason given by
# several cases once) and of a script's, none for a test that passed or
# failed; the log of this run, LOG.tmp or LOG.tmpXXXXX as CMake 4 names it,
# over the last run's LOG and an older run's temporary log; nothing at all
# where no test skipped.
#   skip_reasons_test.sh SOURCE_DIR
set -eu
script=$1/tests/helpers/skip_reasons.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

section() { # NUMBER NAME OUTPUT-LINES...
  n=$1 name=$2
  shift 2
  printf '%s/4 Testing: %s\n%s/4 Test: %s\nCommand: "x"\nOutput:\n%s\n' "$n" "$name" "$n" "$name" \
    ----------------------------------------------------------
  printf '%s\n' "$@"
  printf '<end of output>\nTest time =   0.01 sec\n----------------------------------------------------------\n\n'
}
{
  section 1 Own.InUserNamespace '[ RUN      ] Own.InUserNamespace' './e2e.cpp:93: Skipped' \
    'no user namespace here: Operation not permitted' '' 'no user namespace here: Operation not permitted' '' \
    '[  SKIPPED ] Own.InUserNamespace (0 ms)'
  section 2 Digest.Passes '[ RUN      ] Digest.Passes' '[       OK ] Digest.Passes (0 ms)'
  section 3 avx512.Sm3.Block '[----------] Global test environment set-up.' './variant_cpu.cpp:20: Skipped' \
    'this CPU has no AVX-512F' '[----------] Global test environment tear-down'
  section 4 consumer.meson 'skipped: no meson or ninja (tools/install-deps.sh ci)'
} >"$work/LastTest.log.tmp"
echo 'stale' >"$work/LastTest.log"
got=$("$script" "$work/LastTest.log")
want=$(printf '\nWhy the tests that skipped did:\n\t%s\n\t%s\n\t%s' \
  'Own.InUserNamespace: no user namespace here: Operation not permitted' \
  'avx512.Sm3.Block: this CPU has no AVX-512F' 'consumer.meson: no meson or ninja (tools/install-deps.sh ci)')
[ "$got" = "$want" ] || fail "$(printf 'the reasons:\n%s\nnot:\n%s' "$got" "$want")"

# CMake 4's name, beside an older run's temporary log that was left.
mv "$work/LastTest.log.tmp" "$work/LastTest.log.tmp1a2b3"
touch -d '1 hour ago' "$work/LastTest.log.tmp1a2b3"
section 1 Digest.Passes '[ RUN      ] Digest.Passes' '[       OK ] Digest.Passes (0 ms)' >"$work/LastTest.log.tmp4c5d6"
got=$("$script" "$work/LastTest.log")
[ -z "$got" ] || fail "reasons where no test skipped: $got"
mv "$work/LastTest.log.tmp1a2b3" "$work/LastTest.log.tmp"
touch "$work/LastTest.log.tmp"
[ "$("$script" "$work/LastTest.log")" = "$want" ] || fail "the reasons of LastTest.log.tmp, the newest"
rm "$work"/LastTest.log.tmp*
got=$("$script" "$work/missing.log")
[ -z "$got" ] || fail "reasons from no log: $got"
echo "skip_reasons.sh gives each skip's reason, and no other"
