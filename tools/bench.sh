#!/usr/bin/env bash
# The digest benchmark under each compiler, ours against libcrypto and the
# other libraries that configure finds (libgcrypt, Botan 2, Crypto++) on the
# same buffers, then one table and one chart of both.
#   tools/bench.sh [REPETITIONS]   (default 15)
#   TEST_HASH_BENCH_CPU=12 tools/bench.sh   the runs pinned to core 12 (taskset),
#                                          the builds left where they are
# Each compiler gets a Release build of its own with the default flags
# (build-bench-g++, build-bench-clang++: benchmarks only). Each run writes
# Google Benchmark's JSON there; tools/bench_chart.py turns the two into the
# table of docs/performance.md and bench/speed.png (it needs Debian's
# python3-matplotlib).
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions=${1:-15}
pin=()
if [ -n "${TEST_HASH_BENCH_CPU:-}" ]; then pin=(taskset -c "$TEST_HASH_BENCH_CPU"); fi
results=()
for cxx in g++ clang++; do
  dir=build-bench-$cxx
  cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
    -DTEST_HASH_BUILD_TESTS=OFF -DTEST_HASH_BUILD_BENCHMARKS=ON | grep 'left out' || true
  cmake --build "$dir" -j"$(nproc)" --target digest_bench >/dev/null
  echo "== $cxx"
  "${pin[@]}" "$dir/bench/digest_bench" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$dir/digest_bench.json" --benchmark_out_format=json | grep '^|'
  results+=("$dir/digest_bench.json")
done
/usr/bin/python3 tools/bench_chart.py --chart bench/speed.png "${results[@]}"
