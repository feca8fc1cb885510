#!/usr/bin/env bash
# Runs each digest's fuzz target for SECONDS (default 60), both at once, from
# the committed seeds; new inputs go to a scratch corpus, not the seeds. Any
# finding (a trap, a sanitizer report) fails and leaves its input under
# build-fuzz/findings/.
#   tools/fuzz.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
seconds=${1:-60}
build=${2:-build-fuzz}
findings="$build/findings"
mkdir -p "$findings"
pids=()
for digest in md5 sm3; do
  corpus="$build/corpus-$digest"
  mkdir -p "$corpus"
  "$build/fuzz/${digest}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/$digest-" "$corpus" "fuzz/corpus/$digest" >"$build/fuzz-$digest.log" 2>&1 &
  pids+=($!)
done
status=0
for i in 0 1; do
  digest=$([ $i -eq 0 ] && echo md5 || echo sm3)
  if wait "${pids[$i]}"; then
    echo "$digest: $(grep -E '^stat::number_of_executed_units' "$build/fuzz-$digest.log" | awk '{print $2}') runs, no finding"
  else
    tail -40 "$build/fuzz-$digest.log"
    echo "FAIL: $digest fuzzer found a problem; input in $findings" >&2
    status=1
  fi
done
exit $status
