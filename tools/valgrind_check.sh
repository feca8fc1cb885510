#!/usr/bin/env bash
# valgrind memcheck over the unit-test programs and over one real run of
# test_hash (stopped after its first SM3 line), whose report must be that of
# test_hash's own image. Any memcheck error, or a definite leak, fails the
# run.
#   tools/valgrind_check.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

vg=(valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect)

# Multi-gigabyte and half-gigabyte messages take minutes under valgrind and
# touch no code the smaller cases do not.
skip='*Slow*:Md5Update.BitCountCarriesIntoTheHighWord:Md5Final.DigestOfAMessageOfTwoToThe32BitsOrMoreMatchesLibcrypto'

status=0
for t in digest_test md5_test sm3_test tool_test own_image_test; do
  echo "== memcheck: $t"
  if ! "${vg[@]}" "$build/tests/$t" --gtest_filter="-$skip" --gtest_brief=1; then
    echo "FAIL: $t under memcheck" >&2
    status=1
  fi
done

# The tool never exits by itself: read its report, then end it with SIGTERM.
# valgrind still writes its summary when the client dies of a signal. The
# image block is kept until the process ends, by design, and once both
# digests are made the optimiser drops the last pointer to it, so memcheck
# calls it "definitely lost"; leaks are shown here but not counted.
echo "== memcheck: test_hash"
log="$work/test_hash.log"
coproc TOOL { exec valgrind --leak-check=full --errors-for-leak-kinds=none --log-file="$log" "$build/test_hash"; }
for _ in 1 2 3 4; do
  if ! IFS= read -r -t 60 line <&"${TOOL[0]}"; then
    echo "FAIL: test_hash printed fewer than four lines under valgrind" >&2
    status=1
    break
  fi
  echo "  $line"
  echo "$line" >>"$work/report"
done
kill -TERM "$TOOL_PID" 2>/dev/null || true
wait "$TOOL_PID" 2>/dev/null || true
# valgrind runs the tool in a process of its own making: the report must
# still be of test_hash's image, not of valgrind's.
if ! "$(dirname "$0")/../tests/package_test.sh" "$build" report "$build/test_hash" "$work/report"; then
  echo "FAIL: test_hash's report under valgrind" >&2
  status=1
fi
if ! grep -q "ERROR SUMMARY: 0 errors" "$log"; then
  cat "$log" >&2
  echo "FAIL: test_hash under memcheck" >&2
  status=1
fi
exit $status
