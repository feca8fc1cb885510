#!/usr/bin/env bash
# The digest benchmark under each compiler, ours against libcrypto on the
# same buffers, then one table and one chart of both.
#   tools/bench.sh [REPETITIONS]   (default 15)
# Each compiler gets a Release build of its own with the default flags
# (build-bench-g++, build-bench-clang++: benchmarks only). Each run writes
# Google Benchmark's JSON there; tools/bench_chart.py turns the two into the
# table of docs/performance.md and bench/speed.png (it needs Debian's
# python3-matplotlib).
set -euo pipefail
cd "$(dirname "$0")/.."
repetitions=${1:-15}
results=()
for cxx in g++ clang++; do
  dir=build-bench-$cxx
  cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
    -DTEST_HASH_BUILD_TESTS=OFF -DTEST_HASH_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target digest_bench >/dev/null
  echo "== $cxx"
  "$dir/bench/digest_bench" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_out="$dir/digest_bench.json" --benchmark_out_format=json | grep '^|'
  results+=("$dir/digest_bench.json")
done
/usr/bin/python3 tools/bench_chart.py --chart bench/speed.png "${results[@]}"
