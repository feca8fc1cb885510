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
#   package       find_package(test_hash 1.0 CONFIG) from WORK/moved, also
#                 with COMPONENTS md5, sm3, both, and an unknown one
#   pkgconfig     CXX with `pkg-config --cflags --libs test_hash` from WORK/moved
#   absolute_libdir  a configure of SOURCE with an absolute CMAKE_INSTALL_LIBDIR
#                 or CMAKE_INSTALL_INCLUDEDIR fails, saying why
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
      "$libdir"/libtest_hash_md5.a "$libdir"/libtest_hash_sm3.a "$libdir"/pkgconfig/test_hash.pc \
      share/doc/test_hash/LICENSE | LC_ALL=C sort)
    [ "$found" = "$want" ] || fail "$(printf 'the dev component holds:\n%s\nnot:\n%s' "$found" "$want")"
    cmp "$source/src/md5/md5.h" "$work/moved/include/md5/md5.h"
    cmp "$source/src/sm3/sm3.h" "$work/moved/include/sm3/sm3.h"
    cmp "$source/LICENSE" "$work/moved/share/doc/test_hash/LICENSE"
    # A CMake before 3.23 skips the header sets (the targets file guards
    # them by version): each target's include folder must be set outside
    # that guard, or such a consumer compiles without our headers.
    targets=$work/moved/$libdir/cmake/test_hash/test_hashTargets.cmake
    for lib in md5 sm3; do
      awk -v lib="$lib" '
        /^if\(NOT CMAKE_VERSION VERSION_LESS "3\.23/ { guarded = 1 }
        /^endif\(\)/ { guarded = 0 }
        /^set_target_properties\(test_hash::/ { target = $0; sub(/^set_target_properties\(/, "", target); sub(/ .*/, "", target) }
        /^\)/ { target = "" }
        !guarded && target == "test_hash::" lib && /INTERFACE_INCLUDE_DIRECTORIES "\$\{_IMPORT_PREFIX\}\/include"/ { found = 1 }
        END { exit !found }' "$targets" ||
        fail "$targets sets no include folder of test_hash::$lib for a CMake before 3.23"
    done
    # The pkg-config file, exactly: its prefix the way up from its folder
    # (one ".." for each component of lib/pkgconfig or of a multiarch libdir).
    up=$(printf '%s\n' "$libdir/pkgconfig" | sed 's|[^/][^/]*|..|g')
    pc_want="prefix=\${pcfiledir}/$up
libdir=\${prefix}/$libdir
includedir=\${prefix}/include

Name: test_hash
Description: MD5 (RFC 1321) and SM3 (GB/T 32905-2016) digests over caller-owned contexts; include \"md5/md5.h\" and \"sm3/sm3.h\"
Version: 1.0.0
Cflags: -I\${includedir}
Libs: -L\${libdir} -ltest_hash_sm3 -ltest_hash_md5"
    pc=$(cat "$work/moved/$libdir/pkgconfig/test_hash.pc")
    [ "$pc" = "$pc_want" ] || fail "$(printf 'test_hash.pc:\n%s\nnot:\n%s' "$pc" "$pc_want")"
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
    # Either component alone, or both, is found; an unknown one is refused
    # by name.
    for components in md5 sm3 "md5;sm3"; do
      cmake_consumer package -DCMAKE_PREFIX_PATH="$work/moved" -DCONSUMER_COMPONENTS="$components"
    done
    if "$cmake" -S "$consumer" -B "$out-unknown" -DCONSUMER_MODE=package -DCMAKE_PREFIX_PATH="$work/moved" \
      -DCONSUMER_COMPONENTS="md5;sha1" >"$out-unknown.log" 2>&1; then
      fail "find_package(test_hash COMPONENTS md5 sha1) passed"
    fi
    grep -q "test_hash has no component 'sha1'" "$out-unknown.log" ||
      fail "$(printf 'the refusal of component sha1 does not name it:\n%s' "$(cat "$out-unknown.log")")"
    ;;
  absolute_libdir)
    # The .pc file finds the prefix from its own folder, so an absolute
    # libdir or includedir must be refused at configure, not installed wrong.
    for dir in LIBDIR INCLUDEDIR; do
      if "$cmake" -S "$source" -B "$out-$dir" -DCMAKE_INSTALL_$dir=/opt/abs -DTEST_HASH_BUILD_TESTS=OFF \
        -DTEST_HASH_BUILD_BENCHMARKS=OFF >"$out.log" 2>&1; then
        fail "a configure with CMAKE_INSTALL_$dir=/opt/abs passed"
      fi
      grep -q "must be relative to the" "$out.log" || fail "$(printf 'configure failed for another reason:\n%s' "$(cat "$out.log")")"
    done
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
