#!/usr/bin/env bash
# Builds tests/consumer, a program of another project's, against the digest
# libraries, and requires its digests of "" and "abc" to be the standards'.
#   consumer_test.sh MODE SOURCE BUILD WORK CXX
# MODE:
#   install       the dev component of BUILD installed into WORK/prefix, which
#                 then moves to WORK/moved: what the next two use
#   subdirectory  the consumer adds SOURCE with add_subdirectory, hardening off
#   fetchcontent  the consumer takes SOURCE with FetchContent, and asks for
#                 the tool too
#   package       find_package(test_hash 1.0 CONFIG) from WORK/moved
#   pkgconfig     CXX with `pkg-config --cflags --libs test_hash` from WORK/moved
# CONSUMER_LDFLAGS, when set, goes to the consumer's links (the sanitizers'
# runtime, for libraries built with them); CMAKE, the cmake to run (the
# suite's own); LIBDIR, BUILD's library folder under the prefix (lib, or
# lib/x86_64-linux-gnu for a prefix of /usr). Exit 77: skipped, with the
# reason.
set -euo pipefail
mode=$1 source=$2 build=$3 work=$4 cxx=$5
cmake=${CMAKE:-cmake}
libdir=${LIBDIR:-lib}
consumer=$source/tests/consumer
out=$work/$mode
mkdir -p "$work"
rm -rf "$out" "$out-prefix"

fail() { echo "consumer_test $mode: $*" >&2; exit 1; }

# RFC 1321 A.5; GB/T 32905-2016 example 1 for "abc", and for "" the value
# that openssl dgst -sm3 gives (the standard lists none).
expected='md5 "" d41d8cd98f00b204e9800998ecf8427e
sm3 "" 1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b
md5 "abc" 900150983cd24fb0d6963f7d28e17f72
sm3 "abc" 66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0'

check_digests() {
  local got
  got=$("$1") || fail "$1 failed"
  [ "$got" = "$expected" ] || fail "$(printf 'digests differ from the standards'"'"'\nexpected:\n%s\ngot:\n%s' "$expected" "$got")"
}

# The files under a folder, one a line, as paths relative to it.
files_in() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }

cmake_consumer() {
  local how=$1
  shift
  "$cmake" -S "$consumer" -B "$out" -DCONSUMER_MODE="$how" -DTEST_HASH_SOURCE="$source" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXE_LINKER_FLAGS="${CONSUMER_LDFLAGS:-}" \
    -DCMAKE_SHARED_LINKER_FLAGS="${CONSUMER_LDFLAGS:-}" "$@" >"$out.log" 2>&1 ||
    { cat "$out.log"; fail "configure failed"; }
  "$cmake" --build "$out" -j2 >>"$out.log" 2>&1 || { cat "$out.log"; fail "build failed"; }
  check_digests "$out/consumer"
}

# What a subproject left in the parent's build and install: no CPack
# configuration, and no tool (or, asked for, the tool's four files) beside
# the parent's own.
check_subproject() {
  local found want tool=${1:-}
  found=$(find "$out" -name 'CPack*Config.cmake')
  [ -z "$found" ] || fail "the parent's build holds $found"
  found=$(find "$out" -name test_hash -type f)
  [ -z "$tool" ] || [ -n "$found" ] || fail "the parent asked for the tool, and its build holds none"
  [ -n "$tool" ] || [ -z "$found" ] || fail "the parent's build holds $found"
  "$cmake" --install "$out" --prefix "$out-prefix" >>"$out.log" 2>&1 || { cat "$out.log"; fail "install failed"; }
  found=$(files_in "$out-prefix")
  want='bin/consumer
lib/libconsumer_digests.so'
  if [ -n "$tool" ]; then
    want=$(printf '%s\n' "$want" bin/test_hash share/doc/test-hash/changelog.gz share/doc/test-hash/copyright \
      share/man/man1/test_hash.1.gz | LC_ALL=C sort)
  fi
  [ "$found" = "$want" ] || fail "$(printf "the parent's install holds:\n%s\nnot:\n%s" "$found" "$want")"
}

case $mode in
  install)
    rm -rf "$work/prefix" "$work/moved"
    "$cmake" --install "$build" --component dev --prefix "$work/prefix" >/dev/null
    mv "$work/prefix" "$work/moved"
    found=$(files_in "$work/moved" | sed 's/^\(.*\/cmake\/test_hash\/test_hashTargets-\)[a-z]*\.cmake$/\1CONFIG.cmake/')
    want=$(printf '%s\n' include/md5/md5.h include/sm3/sm3.h \
      "$libdir"/cmake/test_hash/test_hashConfig.cmake "$libdir"/cmake/test_hash/test_hashConfigVersion.cmake \
      "$libdir"/cmake/test_hash/test_hashTargets-CONFIG.cmake "$libdir"/cmake/test_hash/test_hashTargets.cmake \
      "$libdir"/libtest_hash_md5.a "$libdir"/libtest_hash_sm3.a "$libdir"/pkgconfig/test_hash.pc | LC_ALL=C sort)
    [ "$found" = "$want" ] || fail "$(printf 'the dev component holds:\n%s\nnot:\n%s' "$found" "$want")"
    cmp "$source/src/md5/md5.h" "$work/moved/include/md5/md5.h"
    cmp "$source/src/sm3/sm3.h" "$work/moved/include/sm3/sm3.h"
    ;;
  subdirectory)
    # Hardening off: the libraries must still link into a shared library.
    cmake_consumer subdirectory -DTEST_HASH_HARDEN=OFF
    check_subproject
    ;;
  fetchcontent)
    cmake_consumer fetchcontent -DTEST_HASH_BUILD_TOOL=ON
    check_subproject tool
    ;;
  package)
    cmake_consumer package -DCMAKE_PREFIX_PATH="$work/moved"
    ;;
  pkgconfig)
    command -v pkg-config >/dev/null || { echo "skipped: no pkg-config (tools/install-deps.sh installs pkgconf)"; exit 77; }
    mkdir -p "$out"
    flags=$(PKG_CONFIG_PATH=$work/moved/$libdir/pkgconfig pkg-config --cflags --libs test_hash) || fail "pkg-config found no test_hash"
    # shellcheck disable=SC2086 # the flags are words
    "$cxx" -std=c++20 -I"$consumer" "$consumer/consumer.cpp" "$consumer/digests.cpp" $flags \
      ${CONSUMER_LDFLAGS:-} -o "$out/consumer" || fail "the build with $flags failed"
    check_digests "$out/consumer"
    ;;
  *) fail "unknown mode" ;;
esac
echo "consumer_test $mode: passed"
