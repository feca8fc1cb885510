#!/usr/bin/env bash
# After the tests, under ctest's own list of those that did not run: why
# each one that skipped did, from its output in ctest's log (CTest reads
# the command from CTestCustom.cmake, which tests/CMakeLists.txt writes).
# A GoogleTest skip prints "FILE:LINE: Skipped" and its reason on the lines
# after, up to GoogleTest's next; a script's skip, "skipped: REASON".
#   skip_reasons.sh LOG
# CTest writes the log of this run to a file of its own, LOG.tmp (CMake 3.25,
# 3.31) or LOG.tmpXXXXX (4.3), and renames it to LOG when it ends, after
# this has run; LOG itself is then the last run's. The newest such file is
# this run's.
log=$1
for candidate in "$1".tmp*; do
  [ -f "$candidate" ] || continue
  if [ "$log" = "$1" ] || [ "$candidate" -nt "$log" ]; then log=$candidate; fi
done
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3; inside = 0; reason = ""; split("", seen); next }
  /^Output:$/ { inside = 1; next }
  /^<end of output>$/ {
    if (reason != "") { if (!shown++) print "\nWhy the tests that skipped did:"; print "\t" name ": " reason }
    inside = 0; next }
  !inside || reason != "" && !taking { next }
  /^skipped: / { reason = substr($0, 10); next }
  /: Skipped$/ { taking = 1; next }
  taking && /^\[/ { taking = 0; next }
  # (A test of several cases may give one reason for each: each once.)
  taking && NF && !seen[$0]++ { reason = reason == "" ? $0 : reason "; " $0 }
' "$log"
