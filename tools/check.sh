#!/usr/bin/env bash
# The checks CI runs after the test suite, each on its own build; any finding
# fails. With no stage named, runs them all in CI's order. Each stage builds
# what it needs, so each runs alone on a fresh clone.
#   tools/check.sh [STAGE...]
# A stage that is a workflow preset of CMakePresets.json (configure, build,
# test) is `cmake --workflow --preset STAGE`, and runs the same without this
# script; the functions below are what CMake cannot say, run after the
# stage's workflow where it has one. Every workflow preset is a stage: a cross
# target added to the presets is checked with no change here.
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
#             tests, test_hash refusing its image and one real run of test_hash;
#             then the report of test_hash under valgrind against md5sum and
#             openssl
#   cpus      the default build's SM3 and digest tests and test_hash on older
#             x86-64 CPUs, under qemu-x86_64: Nehalem (no BMI2, no AVX-512)
#             and Haswell (BMI2, no AVX-512); on Haswell the tool must run
#             BMI2 code
#   fuzz      libFuzzer on each digest built for 60 s (FUZZ_SECONDS), clang-tidy
#             on fuzz/
#   debian    the whole suite configured, built and run by debhelper's own
#             dh_auto_configure, dh_auto_build and dh_auto_test, as a Debian
#             package's build runs them, on a clone of HEAD: dh's flags and
#             dpkg-buildflags' (-g among them, so the ABI check runs there)
#   the cross stages, one for each cross workflow preset:
#   s390x     big-endian: the cross build, its tests under qemu-s390x
#   aarch64   64-bit Arm: the cross build, its tests under qemu-aarch64
#   i686      32-bit x86: the cross build, its tests run natively (the x86-64
#             kernel's 32-bit mode), its test_hash under qemu-i386
#   armel, armhf, mipsel, mips64el, ppc64el, riscv64   Debian's other release
#             architectures (32-bit Arm soft and hard float, 32- and 64-bit
#             MIPS, 64-bit POWER, 64-bit RISC-V): each cross-built, its tests
#             under qemu-user; armel, the slowest to emulate, without MD5's
#             two 2^29-byte runs (its test preset)
#   reproducible  reprotest over a clone of HEAD: test_hash and the .deb
#             (one SOURCE_DATE_EPOCH, the commit's time) must be byte-identical
#             from builds that vary umask, time, locales, time zone, build
#             path, home, environment, file ordering, CPU count and more, and
#             (as root) the build user
#   fresh     minimal Debian 12 and 13 roots with only g++, cmake, make and
#             git: the README's two commands in each, as an ordinary user
#             with sudo under umask 002 and as root, then its package
#             commands and programs built against the installed packages,
#             then the clang stage on 13 (tools/fresh_root.sh; needs root and
#             Debian's archive)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# The presets' builds and tests take these; a preset cannot count the cores.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs}

# After the clang workflow (clang++ with warnings as errors, its tests but
# the slow ones).
stage_clang() {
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
  local results=() rows=0 dir pairs impls list digests
  cmake -S . -B build -DTEST_HASH_BUILD_BENCHMARKS=ON >/dev/null
  cmake --preset clang -DTEST_HASH_BUILD_BENCHMARKS=ON >/dev/null
  for dir in build build-clang; do
    cmake --build "$dir" -j"$jobs" --target digest_bench >/dev/null
    # A table row for each digest and size that the benchmark measures, and
    # a column for each implementation, whichever digests were built and
    # libraries found (its benchmarks are DIGEST/IMPL/SIZE).
    list=$("$dir/bench/digest_bench" --benchmark_list_tests | grep -E '^[^/]+/[^/]+/[0-9]+$')
    digests=$(awk -F/ '{ print $1 }' <<<"$list" | sort -u | paste -sd'|')
    pairs=$(awk -F/ '{ print $1 "/" $3 }' <<<"$list" | sort -u | wc -l)
    impls=$(awk -F/ '{ print $2 }' <<<"$list" | sort -u | wc -l)
    [ "$pairs" -gt 0 ] || { echo "digest_bench lists no benchmark" >&2; return 1; }
    "$dir/bench/digest_bench" --benchmark_repetitions=2 \
      --benchmark_out="$dir/bench-smoke.json" --benchmark_out_format=json >"$dir/bench-smoke.log"
    grep -q '_best ' "$dir/bench-smoke.log" || { cat "$dir/bench-smoke.log"; return 1; }
    [ "$(grep -cE "^\| ($digests) " "$dir/bench-smoke.log")" -eq "$pairs" ] || { cat "$dir/bench-smoke.log"; return 1; }
    [ "$(grep '^| digest ' "$dir/bench-smoke.log" | grep -o ' MB/s |' | wc -l)" -eq "$impls" ] ||
      { cat "$dir/bench-smoke.log"; return 1; }
    results+=("$dir/bench-smoke.json")
    rows=$((rows + pairs))
  done
  /usr/bin/python3 tools/bench_chart.py "${results[@]}" | tee build/bench-smoke-table.md
  [ "$(grep -cE "^\| [^|]* \| ($digests) " build/bench-smoke-table.md)" -eq "$rows" ] ||
    { echo "the table script printed other than $rows rows" >&2; return 1; }
  [ "$(grep '^| compiler ' build/bench-smoke-table.md | grep -o ' MB/s |' | wc -l)" -eq "$impls" ] ||
    { echo "the table script printed other than $impls columns" >&2; return 1; }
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
  # valgrind runs the tool in a process of its own making: the report must
  # still be of test_hash's own image, not of valgrind's.
  TEST_HASH_EMULATOR="valgrind --quiet" tools/check_report.sh build/test_hash
}

# The SM3 code that the loader picks must be code the CPU has, and CI's
# CPUs have everything (AVX-512 and BMI2): so the programs that pick it run
# here on older models under qemu-x86_64, whose translator has no AVX-512
# at all and runs no instruction of a feature the model lacks (SIGILL, the
# run fails). Their digests are checked as ever: the tests' against
# libcrypto, the tool's report against md5sum and openssl. The per-variant
# test programs skip where the model lacks their variant's features. On
# Haswell the tool must also run BMI2 code (rorx, in qemu's log of the code
# it translated) where the build picks at load time and is optimised (an
# unoptimised build's rotations are calls, not rorx): a pick that falls back
# to the portable code there runs, but not as it should. The default build,
# as the suite or the valgrind stage leaves it; a subshell, for the
# core-file limit.
stage_cpus() (
  [ "$(uname -m)" = x86_64 ] || { echo "the cpus stage runs x86-64 code; this is $(uname -m)" >&2; return 1; }
  cmake -S . -B build -DTEST_HASH_BUILD_TESTS=ON >/dev/null
  cmake --build build -j"$jobs"
  ulimit -c 0  # qemu writes the core of a program it ends with SIGILL
  local work cpu program status skipped dispatch bmi2=0
  # Picked at load time and optimised: the build's own verdict, as the
  # object-code check of the pick has it (there only where the pick is
  # built, with --unoptimised where the digests are not optimised).
  dispatch=$(ctest --test-dir build -N -V -R '^build\.sm3_dispatch$' | grep 'Test command: .*sm3_dispatch_test\.sh' || true)
  if [ -n "$dispatch" ] && [[ $dispatch != *--unoptimised* ]]; then
    bmi2=1
  fi
  work=$(mktemp -d)
  for cpu in Nehalem Haswell; do
    for program in build/tests/unit/digest_test build/tests/unit/sm3_test build/tests/unit/sm3_*_test; do
      status=0
      qemu-x86_64 -cpu "$cpu" "$program" --gtest_filter='-*Slow*' >"$work/log" 2>&1 || status=$?
      if [ "$status" -ne 0 ]; then
        cat "$work/log"
        echo "$program on $cpu: exit status $status" >&2
        return 1
      fi
      # GoogleTest counts the tests that its environment skipped as passed.
      skipped=$(sed -n '/: Skipped$/{n;p;q}' "$work/log")
      echo "$cpu: $program: ${skipped:+skipped, }${skipped:-$(grep '^\[  PASSED  \]' "$work/log")}"
    done
    rm -f "$work/ran"
    TEST_HASH_EMULATOR="qemu-x86_64 -cpu $cpu -d in_asm -D $work/ran" tools/check_report.sh build/test_hash
    if [ "$cpu" = Haswell ] && [ "$bmi2" = 1 ] && ! grep -q rorx "$work/ran"; then
      echo "test_hash ran no BMI2 code on Haswell" >&2
      return 1
    fi
  done
  rm -rf "$work"
)

# After the fuzz workflow, which builds the targets.
stage_fuzz() {
  run-clang-tidy -quiet -p build-fuzz -j "$jobs" "$PWD/fuzz/" >build-fuzz/tidy.log 2>&1 ||
    { cat build-fuzz/tidy.log; return 1; }
  tools/fuzz.sh "${FUZZ_SECONDS:-60}"
}

# reprotest builds a clone of HEAD twice or more and compares test_hash and
# the .deb (one SOURCE_DATE_EPOCH, the commit's time) byte for byte. The
# first experiment varies all that reprotest can vary here but the build
# user: environment, build path, kernel version, ASLR, CPU count, time,
# file ordering (disorderfs), domain and host name, home, locales, exec
# path, time zone, umask. The second, as root, also builds as nobody:nogroup,
# without file ordering: that user's own disorderfs mount needs /dev/fuse,
# which may be root's alone, as on CI.
stage_reproducible() {
  # Without the locale, the locale variation would fall back to C unseen.
  # (From a file, not a pipe: grep -q quits at its match, and under pipefail
  # locale's SIGPIPE would fail the test.)
  grep -qix 'et_EE.utf8' < <(locale -a) || { echo "no et_EE.UTF-8 locale: apt-get install locales-all" >&2; return 1; }
  local top epoch
  top=$(mktemp -d)
  epoch=$(git log -1 --format=%ct)
  git clone --quiet --no-hardlinks "$PWD" "$top/src"
  # The build folder is named after the tree, so that its name varies with
  # the build path too; the artifacts are compared from out/.
  # shellcheck disable=SC2016 # the build's own shell expands it
  local build='echo "reprotest build: $(id -un):$(id -gn), umask $(umask), host $(uname -n), in $PWD" &&
    b=build-$(basename "$PWD") && cmake -S . -B "$b" -DTEST_HASH_BUILD_TESTS=OFF -DTEST_HASH_BUILD_BENCHMARKS=OFF &&
    cmake --build "$b" -j"$(nproc)" && (cd "$b" && SOURCE_DATE_EPOCH='$epoch' cpack -G DEB) &&
    mkdir out && cp "$b/test_hash" "$b"/*.deb out/'
  local how=("--vary=-user_group")
  if [ "$(id -u)" -eq 0 ]; then
    how+=("--extra-build=+user_group,-fileordering,domain_host.use_sudo=1,user_group.available+=nobody:nogroup")
    # With a build user reprotest changes the host name through sudo too.
    # reprotest 0.7.23 (Debian 12) calls `sudo -h localhost`, which sudo
    # 1.9.13 refuses but with -l.
    mkdir "$top/bin"
    # shellcheck disable=SC2016 # the lines of a script
    printf '%s\n' '#!/bin/sh' '[ "$1" = -h ] && [ "$2" = localhost ] && shift 2' 'exec /usr/bin/sudo "$@"' >"$top/bin/sudo"
    chmod +x "$top/bin/sudo"
  else
    echo "(not root: the build-user variation is left out)"
    if [ ! -r /dev/fuse ] || [ ! -w /dev/fuse ]; then
      how+=("--vary=-fileordering")
      echo "(/dev/fuse is not open to $(id -un): the file-ordering variation is left out)"
    fi
  fi
  if ! PATH=$top/bin:$PATH reprotest --verbosity 1 "${how[@]}" -s "$top/src" "$build" 'out/test_hash out/*.deb' \
    >"$top/log" 2>&1; then
    cat "$top/log"
    return 1
  fi
  # What each build varied and who ran it, where reprotest's log says so.
  grep -E '^INFO:reprotest:build "|^INFO:reprotest.build:.* variation|^reprotest build: ' "$top/log" |
    sed 's/^INFO:reprotest[.a-z]*://' || true
  sed -n '/^Reproduction successful/,$p' "$top/log"
  rm -rf "$top"
}

# debhelper's cmake build system configures with -DCMAKE_BUILD_TYPE=None,
# /usr, lib/<triplet>, FETCHCONTENT_FULLY_DISCONNECTED, no package
# registry, and dpkg-buildflags' CFLAGS, CXXFLAGS (CPPFLAGS folded into
# both) and LDFLAGS in the environment, with HOME a folder of its own: run
# here by debhelper itself, so that the flags are always those of the
# installed debhelper. Its tools want a debian/ folder beside the source,
# below the folder they run in: the least one they read, beside a clone of
# HEAD, in build-debian/.
stage_debian() {
  local top=$PWD/build-debian summary
  rm -rf "$top"
  mkdir -p "$top/debian"
  git clone --quiet --no-hardlinks "$PWD" "$top/src"
  printf '%s\n' 'Source: test-hash' 'Maintainer: test_hash maintainers <maintainers@test-hash.invalid>' \
    'Build-Depends: debhelper-compat (= 13)' '' 'Package: test-hash' 'Architecture: any' \
    'Description: the suite as dh builds it' ' tools/check.sh debian' >"$top/debian/control"
  printf '%s\n' 'test-hash (1.0.0) unstable; urgency=medium' '' '  * The suite as dh builds it.' '' \
    " -- test_hash maintainers <maintainers@test-hash.invalid>  $(git log -1 --format=%aD)" >"$top/debian/changelog"
  (
    cd "$top"
    export DEB_BUILD_OPTIONS="parallel=$jobs"
    dh_auto_configure --buildsystem=cmake -Dsrc -Bbuild -- -DTEST_HASH_BUILD_TESTS=ON &&
      dh_auto_build --buildsystem=cmake -Dsrc -Bbuild && dh_auto_test --buildsystem=cmake -Dsrc -Bbuild
  ) >"$top/log" 2>&1 || { tail -n 200 "$top/log"; return 1; }
  summary=$(grep -E '^100% tests passed, 0 tests failed out of [1-9][0-9]*$' "$top/log") ||
    { tail -n 200 "$top/log"; echo "dh_auto_test ran no passing suite" >&2; return 1; }
  # What dh configured with, and the ABI check, which its -g lets run.
  grep -m 1 -o 'cmake -DCMAKE_INSTALL_PREFIX=/usr .*' "$top/log"
  grep -m 1 '^CMAKE_CXX_FLAGS:' "$top/build/CMakeCache.txt"
  # (Left out where abigail-tools is missing, skipped without debug
  # information: either way it did not run.)
  if grep -E 'build\.[a-z0-9]+_abi .*(Skipped|Not Run)' "$top/log" ||
    ! grep -qE 'build\.[a-z0-9]+_abi .* Passed' "$top/log"; then
    echo "the ABI check did not run in a build with debug information" >&2
    return 1
  fi
  echo "$summary"
}

stage_fresh() {
  tools/fresh_root.sh bookworm user
  tools/fresh_root.sh bookworm root
  tools/fresh_root.sh trixie user
  tools/fresh_root.sh trixie root clang
}

mapfile -t workflows < <(cmake --list-presets=workflow | sed -n 's/^  "\([^"]*\)".*/\1/p')
[ ${#workflows[@]} -gt 0 ] || { echo "cmake lists no workflow presets" >&2; exit 2; }
is_workflow() {
  local w
  for w in "${workflows[@]}"; do [ "$w" = "$1" ] && return 0; done
  return 1
}
# CI's order: the quick native checks, the cross builds (the workflows not
# named here, in the presets' order), then the slow whole-tree ones.
all=(clang bench sanitize valgrind cpus fuzz debian)
for w in "${workflows[@]}"; do
  case " ${all[*]} " in *" $w "*) ;; *) all+=("$w") ;; esac
done
all+=(reproducible fresh)
[ $# -gt 0 ] || set -- "${all[@]}"
for stage in "$@"; do
  if ! is_workflow "$stage" && ! declare -F "stage_$stage" >/dev/null; then
    echo "unknown stage: $stage (stages: ${all[*]})" >&2
    exit 2
  fi
done
for stage in "$@"; do
  echo
  echo "=== $stage ($(date +%T))"
  if is_workflow "$stage"; then cmake --workflow --preset "$stage"; fi
  if declare -F "stage_$stage" >/dev/null; then "stage_$stage"; fi
done
echo
echo "=== checks passed: $*"
