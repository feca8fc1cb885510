#!/usr/bin/env bash
# Runs each digest's fuzz target (every BUILD_DIR/fuzz/*_fuzz the build
# made) for SECONDS (default 60), all at once, from the committed seeds; new
# inputs go to a scratch corpus for each, not the seeds. Any finding (a trap,
# a sanitizer report) fails and leaves its input under build-fuzz/findings/.
#   tools/fuzz.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
seconds=${1:-60}
build=${2:-build-fuzz}
findings="$build/findings"
mkdir -p "$findings"
targets=("$build"/fuzz/*_fuzz)
[ -x "${targets[0]}" ] || { echo "no fuzz target in $build/fuzz" >&2; exit 1; }
digests=() pids=()
for target in "${targets[@]}"; do
  digest=$(basename "$target" _fuzz)
  corpus="$build/corpus-$digest"
  mkdir -p "$corpus"
  "$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/$digest-" "$corpus" fuzz/corpus >"$build/fuzz-$digest.log" 2>&1 &
  digests+=("$digest")
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  digest=${digests[$i]}
  if wait "${pids[$i]}"; then
    echo "$digest: $(grep -E '^stat::number_of_executed_units' "$build/fuzz-$digest.log" | awk '{print $2}') runs, no finding"
  else
    tail -40 "$build/fuzz-$digest.log"
    echo "FAIL: $digest fuzzer found a problem; input in $findings" >&2
    status=1
  fi
done
exit $status
