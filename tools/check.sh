#!/usr/bin/env bash
# The checks CI runs after the test suite, each on its own build; any finding
# fails. With no stage named, runs them all in CI's order. Each stage builds
# what it needs, so each runs alone on a fresh clone.
#   tools/check.sh [STAGE...]
# Stages:
#   clang     clang++ with warnings as errors and its build's tests (slow ones
#             aside), clang-format, clang-tidy, shellcheck
#   bench     a smoke run of the digest benchmark from each compiler's build
#             (build, build-clang: configured and built here as needed), and
#             of the table script over its JSON: they must run and print; no
#             time is judged
#   sanitize  the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer
#             (g++, warnings as errors, the portable SM3_CF)
#   valgrind  ctest -T memcheck over the tests labelled memcheck: the unit
#             tests and one real run of test_hash
#   fuzz      libFuzzer on each digest for 60 s (FUZZ_SECONDS), clang-tidy on fuzz/
#   s390x     big-endian: the cross build, its tests under qemu-s390x
#   aarch64   64-bit Arm: the cross build, its tests under qemu-aarch64
#   i686      32-bit x86: the cross build, its tests run natively (the x86-64
#             kernel's 32-bit mode), its test_hash under qemu-i386
#   reproducible  two clones of HEAD at different paths, each built in a
#             folder of its own: test_hash and the .deb (one SOURCE_DATE_EPOCH,
#             the commit's time) must be byte-identical
#   fresh     minimal Debian 12 and 13 roots with only g++, cmake, make and
#             git: the README's two commands in each, as an ordinary user
#             with sudo and as root, then the clang stage on 13
#             (tools/fresh_root.sh; needs root and Debian's archive)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stage_clang() {
  cmake --preset clang >/dev/null
  cmake --build --preset clang -j"$jobs"
  ctest --test-dir build-clang -LE slow -j"$jobs" --output-on-failure
  local sources
  mapfile -t sources < <(git ls-files '*.cpp' '*.h')
  clang-format --dry-run --Werror "${sources[@]}"
  run-clang-tidy -quiet -p build-clang -j "$jobs" "$PWD/(src|tests|bench)/" >build-clang/tidy.log 2>&1 ||
    { cat build-clang/tidy.log; return 1; }
  local scripts
  mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
  shellcheck "${scripts[@]}"
}

# Each build tree is configured here, as the stages that run before it in
# CI leave it, with the benchmark asked for, so that the stage runs alone.
stage_bench() {
  local results=()
  cmake -S . -B build -DTEST_HASH_BUILD_BENCHMARKS=ON >/dev/null
  cmake --preset clang -DTEST_HASH_BUILD_BENCHMARKS=ON >/dev/null
  for dir in build build-clang; do
    cmake --build "$dir" -j"$jobs" --target digest_bench >/dev/null
    "$dir/bench/digest_bench" --benchmark_repetitions=2 \
      --benchmark_out="$dir/bench-smoke.json" --benchmark_out_format=json >"$dir/bench-smoke.log"
    grep -q '_best ' "$dir/bench-smoke.log" || { cat "$dir/bench-smoke.log"; return 1; }
    [ "$(grep -c '^| \(MD5\|SM3\) ' "$dir/bench-smoke.log")" -eq 10 ] || { cat "$dir/bench-smoke.log"; return 1; }
    results+=("$dir/bench-smoke.json")
  done
  /usr/bin/python3 tools/bench_chart.py "${results[@]}"
}

stage_sanitize() {
  cmake --preset sanitize >/dev/null
  cmake --build --preset sanitize -j"$jobs"
  ctest --preset sanitize -j"$jobs"
}

# ctest -T memcheck over the tests labelled memcheck (tests/CMakeLists.txt
# sets valgrind's options). A test fails on valgrind's error exit status;
# a defect in a run whose status cannot carry it (the tool's own run) is
# in ctest's count, which must be nil.
stage_valgrind() {
  cmake -S . -B build -DTEST_HASH_BUILD_TESTS=ON >/dev/null
  cmake --build build -j"$jobs"
  local log=build/memcheck.log
  ctest --test-dir build -T memcheck -L memcheck -j"$jobs" --output-on-failure >"$log" 2>&1 || { cat "$log"; return 1; }
  if grep -q 'Defects: ' "$log"; then
    cat "$log"
    echo "memcheck found defects; the logs are in build/Testing/Temporary/MemoryChecker.*.log" >&2
    return 1
  fi
  sed -n '/tests passed/p' "$log"
}

stage_fuzz() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j"$jobs"
  run-clang-tidy -quiet -p build-fuzz -j "$jobs" "$PWD/fuzz/" >build-fuzz/tidy.log 2>&1 ||
    { cat build-fuzz/tidy.log; return 1; }
  tools/fuzz.sh "${FUZZ_SECONDS:-60}"
}

cross() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$jobs"
  ctest --preset "$1" -j"$jobs"
}

stage_s390x() { cross s390x; }
stage_aarch64() { cross aarch64; }
stage_i686() { cross i686; }

stage_reproducible() {
  local top epoch
  top=$(mktemp -d)
  epoch=$(git log -1 --format=%ct)
  local trees=("$top/a" "$top/a-longer/path/b")
  local outs=("$top/a/build" "$top/a-longer/path/b/out-of-tree")
  for i in 0 1; do
    git clone --quiet --no-hardlinks "$PWD" "${trees[$i]}"
    cmake -S "${trees[$i]}" -B "${outs[$i]}" -DTEST_HASH_BUILD_TESTS=OFF -DTEST_HASH_BUILD_BENCHMARKS=OFF >/dev/null
    cmake --build "${outs[$i]}" -j"$jobs" >/dev/null
    (cd "${outs[$i]}" && SOURCE_DATE_EPOCH=$epoch cpack -G DEB >/dev/null)
  done
  cmp "${outs[0]}/test_hash" "${outs[1]}/test_hash"
  cmp "${outs[0]}"/*.deb "${outs[1]}"/*.deb
  echo "test_hash and its .deb are byte-identical from ${trees[0]} and ${trees[1]}:"
  sha256sum "${outs[0]}/test_hash" "${outs[0]}"/*.deb
  rm -rf "$top"
}

stage_fresh() {
  tools/fresh_root.sh bookworm user
  tools/fresh_root.sh bookworm root
  tools/fresh_root.sh trixie user
  tools/fresh_root.sh trixie root clang
}

all=(clang bench sanitize valgrind fuzz s390x aarch64 i686 reproducible fresh)
[ $# -gt 0 ] || set -- "${all[@]}"
for stage in "$@"; do
  declare -F "stage_$stage" >/dev/null || { echo "unknown stage: $stage (stages: ${all[*]})" >&2; exit 2; }
  echo
  echo "=== $stage ($(date +%T))"
  "stage_$stage"
done
echo
echo "=== checks passed: $*"
