#!/usr/bin/env bash
# Builds tests/install/consumer, a program of another project's, against the digest
# libraries, and requires its digests of "" and "abc" to be the standards'.
#   consumer_test.sh MODE SOURCE BUILD WORK CXX
# MODE:
#   install       the dev component of BUILD installed into WORK/prefix, which
#                 then moves to WORK/moved: what the next two use
#   subdirectory  the consumer adds SOURCE with add_subdirectory, hardening off,
#                 and with no build type: the digests still get -O2, unless
#                 the consumer's flags name a level
#   fetchcontent  the consumer takes SOURCE with FetchContent, and asks for
#                 the tool too
#   package       find_package(test_hash 1.0 CONFIG) from WORK/moved, on the
#                 shared forms and on the static ones, also with COMPONENTS
#                 of each digest, all, and an unknown one
#   pkgconfig     CXX with `pkg-config --cflags --libs test_hash` from WORK/moved,
#                 and with --static and -static a static program
#   absolute_libdir  a configure of SOURCE with an absolute CMAKE_INSTALL_LIBDIR
#                 or CMAKE_INSTALL_INCLUDEDIR fails, saying why
#   shared        BUILD_SHARED_LIBS=ON: a build of SOURCE in WORK/shared, its tool
#                 on none of our shared libraries, its SONAME'd libraries
#                 exporting the public calls alone, in one version node, its
#                 dev component, and the package and pkgconfig consumers on
#                 it, which must load ours
#   meson         a Meson project takes the package from WORK/moved, through
#                 CMake and through pkg-config
#   old_cmake     the package consumer in a Debian 11 root (CMake 3.18, before
#                 header sets), on the static forms (our shared ones need a
#                 newer C library), made by mmdebstrap into WORK/bullseye.tar
#                 and kept for a day; root only
#   system        the Debian packages installed (tools/fresh_root.sh installs
#                 them, and runs this): find_package with no path given, on
#                 the shared and the static forms, and pkg-config, against
#                 /usr; their digests must be libcrypto's (openssl dgst);
#                 skips where libtest-hash-dev is not installed
# Each takes the folders of the libraries and headers from where the
# install put them. DIGESTS, the digest modules the build made ("md5 sm3"),
# and CALLS_NAME, each one's public functions, say what the installed files
# and the libraries' exports must be. CONSUMER_LDFLAGS, when set, goes to the
# consumer's links (the sanitizers' runtime, for libraries built with them);
# CMAKE, the cmake to run (the suite's own); SM3_DISPATCH_TEST, the check of
# an SM3 library's load-time pick (tests/object_code/sm3_dispatch_test.sh).
# Exit 77: skipped, with the reason.
set -euo pipefail
mode=$1 source=$2 build=$3 work=$4 cxx=$5
# The system mode reads what the installed packages hold, not a build.
read -r -a digests <<<"${DIGESTS:-}"
[ ${#digests[@]} -gt 0 ] || [ "$mode" = system ] || { echo "FAIL: DIGESTS: the digests the build made" >&2; exit 1; }
cmake=${CMAKE:-cmake}
libdir='' includedir=''
consumer=$source/tests/install/consumer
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
  got=$("$@") || fail "$* failed"
  [ "$got" = "$expected" ] || fail "$(printf 'digests differ from the standards'"'"'\nexpected:\n%s\ngot:\n%s' "$expected" "$got")"
}

# The files under a folder, one a line, as paths relative to it.
files_in() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }

# Where the dev component installed into PREFIX put the libraries (libdir,
# the folder of the CMake package's folder) and the headers (includedir,
# the folder of md5/md5.h), relative to PREFIX.
install_dirs() {
  local found
  found=$(cd "$1" && find . -path '*/cmake/test_hash/test_hashConfig.cmake' -printf '%P\n')
  if [ -z "$found" ] || [ "$(wc -l <<<"$found")" -ne 1 ]; then fail "$1 holds no one test_hashConfig.cmake: $found"; fi
  libdir=${found%/cmake/test_hash/test_hashConfig.cmake}
  found=$(cd "$1" && find . -path '*/md5/md5.h' -printf '%P\n')
  if [ -z "$found" ] || [ "$(wc -l <<<"$found")" -ne 1 ]; then fail "$1 holds no one md5/md5.h: $found"; fi
  includedir=${found%/md5/md5.h}
}

cmake_consumer() {
  local how=$1
  shift
  # (The default form unless asked otherwise, also where the build folder
  # is configured again.)
  "$cmake" -S "$consumer" -B "$out" -DCONSUMER_MODE="$how" -DTEST_HASH_SOURCE="$source" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXE_LINKER_FLAGS="${CONSUMER_LDFLAGS:-}" \
    -DCMAKE_SHARED_LINKER_FLAGS="${CONSUMER_LDFLAGS:-}" -DCONSUMER_FORM= "$@" >"$out.log" 2>&1 ||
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

# A digest's public calls, and every digest's.
calls_of() {
  local calls=CALLS_$1
  echo "${!calls:?no CALLS_$1}"
}
public_calls=$(for digest in "${digests[@]}"; do calls_of "$digest"; done | tr '\n' ' ')

# The calls a shared library exports: none of the digest modules' internals
# (namespaces NAME_internal) and each name given; with "only", nothing else
# either (for our own libraries: a consumer's carries the C++ library's
# inline code too).
#   check_exports LIB only|also NAME...
check_exports() {
  local lib=$1 how=$2 found name
  shift 2
  # (An absolute symbol is a version node's, no call.)
  found=$(nm -D --defined-only "$lib" | awk '$2 != "A" { print $3 }' | sed 's/@.*//' | c++filt |
    sed 's/(.*//; s/\[abi:[^]]*\]//g' | LC_ALL=C sort -u)
  if grep -E "($(tr ' ' '|' <<<"${digests[*]}"))_internal" <<<"$found"; then fail "$lib exports the digest modules' internals"; fi
  # Nor any other symbol our static libraries define but the public calls
  # (a compiler's helper, such as clang's ifunc resolver).
  local archives=("$work/moved/$libdir"/libtest_hash_*.a) ours leaked
  if [ -f "${archives[0]}" ]; then
    ours=$(nm -g --defined-only "${archives[@]}" 2>/dev/null | awk 'NF == 3 { print $3 }' | c++filt |
      sed 's/(.*//' | grep -Evx "$(tr -s ' ' '|' <<<"${public_calls% }")" | LC_ALL=C sort -u)
    leaked=$(LC_ALL=C comm -12 <(printf '%s\n' "$found") <(printf '%s\n' "$ours"))
    [ -z "$leaked" ] || fail "$(printf '%s exports what our libraries hide:\n%s' "$lib" "$leaked")"
  fi
  for name; do
    grep -qx "$name" <<<"$found" || fail "$(printf '%s does not export %s; it exports:\n%s' "$lib" "$name" "$found")"
  done
  if [ "$how" = only ] && [ "$(wc -l <<<"$found")" -ne $# ]; then
    fail "$(printf '%s exports more than %s:\n%s' "$lib" "$*" "$found")"
  fi
}

# Whether a program or library loads our shared libraries: both (ours) or
# neither (none).
#   check_needs FILE ours|none
check_needs() {
  local needed
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(libtest_hash_.*\)\]/\1/p' | LC_ALL=C sort | tr '\n' ' ')
  if [ "$2" = ours ]; then
    [ "$needed" = "libtest_hash_md5.so.1 libtest_hash_sm3.so.1 " ] || fail "$1 needs '$needed', not both of ours"
  else
    [ -z "$needed" ] || fail "$1 needs $needed"
  fi
}

case $mode in
  install)
    rm -rf "$work/prefix" "$work/moved"
    "$cmake" --install "$build" --component dev --prefix "$work/prefix" >/dev/null
    mv "$work/prefix" "$work/moved"
    install_dirs "$work/moved"
    # The folders the build was configured with (on Debian, the multiarch
    # lib/x86_64-linux-gnu by default, or as dh's cmake build passes it).
    for dir in LIBDIR:"$libdir" INCLUDEDIR:"$includedir"; do
      configured=$(sed -n "s/^CMAKE_INSTALL_${dir%%:*}:PATH=//p" "$build/CMakeCache.txt")
      [ "$configured" = "${dir#*:}" ] ||
        fail "the dev component put into ${dir#*:} what CMAKE_INSTALL_${dir%%:*} puts into '$configured'"
    done
    found=$(files_in "$work/moved" | sed 's/^\(.*\/cmake\/test_hash\/test_hashTargets-\)[a-z]*\.cmake$/\1CONFIG.cmake/')
    # Both forms of each library, the shared one with its links.
    libs=() headers=()
    for lib in "${digests[@]}"; do
      headers+=("$includedir/$lib/$lib.h")
      libs+=("$libdir/libtest_hash_$lib.a" "$libdir/libtest_hash_$lib.so.1.0.0")
      for link in so:so.1 so.1:so.1.0.0; do
        [ "$(readlink "$work/moved/$libdir/libtest_hash_$lib.${link%%:*}")" = "libtest_hash_$lib.${link#*:}" ] ||
          fail "libtest_hash_$lib.${link%%:*} is no link to libtest_hash_$lib.${link#*:}"
      done
    done
    want=$(printf '%s\n' "${headers[@]}" \
      "$libdir"/cmake/test_hash/test_hashConfig.cmake "$libdir"/cmake/test_hash/test_hashConfigVersion.cmake \
      "$libdir"/cmake/test_hash/test_hashTargets-CONFIG.cmake "$libdir"/cmake/test_hash/test_hashTargets.cmake \
      "${libs[@]}" "$libdir"/pkgconfig/test_hash.pc \
      share/doc/libtest-hash-dev/changelog.gz share/doc/libtest-hash-dev/copyright | LC_ALL=C sort)
    [ "$found" = "$want" ] || fail "$(printf 'the dev component holds:\n%s\nnot:\n%s' "$found" "$want")"
    for lib in "${digests[@]}"; do cmp "$source/src/$lib/$lib.h" "$work/moved/$includedir/$lib/$lib.h"; done
    cmp "$source/packaging/copyright" "$work/moved/share/doc/libtest-hash-dev/copyright"
    # A CMake before 3.23 skips the header sets (the targets file guards
    # them by version): each target's include folder must be set outside
    # that guard, or such a consumer compiles without our headers.
    targets=$work/moved/$libdir/cmake/test_hash/test_hashTargets.cmake
    for lib in "${digests[@]}" "${digests[@]/%/_static}"; do
      awk -v lib="$lib" '
        /^if\(NOT CMAKE_VERSION VERSION_LESS "3\.23/ { guarded = 1 }
        /^endif\(\)/ { guarded = 0 }
        /^set_target_properties\(test_hash::/ { target = $0; sub(/^set_target_properties\(/, "", target); sub(/ .*/, "", target) }
        /^\)/ { target = "" }
        !guarded && target == "test_hash::" lib && index($0, "INTERFACE_INCLUDE_DIRECTORIES \"${_IMPORT_PREFIX}/" dir "\"") { found = 1 }
        END { exit !found }' dir="$includedir" "$targets" ||
        fail "$targets sets no include folder of test_hash::$lib for a CMake before 3.23"
    done
    # The pkg-config file, exactly: its prefix the way up from its folder
    # (one ".." for each component of lib/pkgconfig or of a multiarch libdir).
    up=$(printf '%s\n' "$libdir/pkgconfig" | sed 's|[^/][^/]*|..|g')
    names=$(printf '%s, ' "${digests[@]}")
    pc_want="prefix=\${pcfiledir}/$up
libdir=\${prefix}/$libdir
includedir=\${prefix}/$includedir

Name: test_hash
Description: Streaming digests over caller-owned contexts (${names%, }); include \"NAME/NAME.h\" for each
Version: 1.0.0
Cflags: -I\${includedir}
Libs: -L\${libdir} $(printf -- '-ltest_hash_%s ' "${digests[@]}" | sed 's/ $//')"
    pc=$(cat "$work/moved/$libdir/pkgconfig/test_hash.pc")
    [ "$pc" = "$pc_want" ] || fail "$(printf 'test_hash.pc:\n%s\nnot:\n%s' "$pc" "$pc_want")"
    ;;
  subdirectory)
    # Hardening off: the libraries must still link into a shared library.
    cmake_consumer subdirectory -DTEST_HASH_HARDEN=OFF
    check_subproject
    # The consumer names no build type, so CMake gives no -O; with no
    # CXXFLAGS either, the digests' objects get the Release build's -O2 all
    # the same, and the consumer's own files stay as it compiles them.
    # Flags that name a level keep it. (Configured only, each.)
    # "FILE LEVELS" for each object of a configured build: its source
    # below SOURCE or the consumer, and the -O options of its command.
    levels() {
      local command file
      awk -F'"' '$2 == "command" { print $4 }' "$1/compile_commands.json" | while read -r command; do
        file=${command##* }
        file=${file#"$source"/}
        echo "${file#"$consumer"/} $(grep -o -- ' -O[^ ]*' <<<"$command" | tr -d ' \n' || true)"
      done
    }
    check_levels() {
      local found
      found=$(levels "$1")
      grep -q '^src/' <<<"$found" || fail "$(printf 'no object of the digests in %s:\n%s' "$1" "$found")"
      if awk -v want="$2" -v own="$3" '{ level = $2 == "" ? "none" : $2 }
          /^src\// && level != want || !/^src\// && level != own { bad = 1 } END { exit !bad }' <<<"$found"; then
        fail "$(printf 'the digests must be compiled with %s and the consumer with %s:\n%s' "$2" "$3" "$found")"
      fi
    }
    for flags in "" -O1; do
      rm -rf "$out-flags"
      CXXFLAGS=$flags "$cmake" -S "$consumer" -B "$out-flags" -DCONSUMER_MODE=subdirectory \
        -DTEST_HASH_SOURCE="$source" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$out-flags.log" 2>&1 ||
        { cat "$out-flags.log"; fail "configure with CXXFLAGS='$flags' failed"; }
      if [ -z "$flags" ]; then check_levels "$out-flags" -O2 none; else check_levels "$out-flags" "$flags" "$flags"; fi
    done
    ;;
  fetchcontent)
    cmake_consumer fetchcontent -DTEST_HASH_BUILD_TOOL=ON
    check_subproject tool
    ;;
  package)
    install_dirs "$work/moved"
    # Built with hidden visibility, the consumer's shared library exports its
    # own calls and nothing of ours: on test_hash::NAME, the shared forms, it
    # loads ours; on test_hash::NAME_static it holds our code, and exports
    # our public calls, which their header declares visible.
    cmake_consumer package -DCMAKE_PREFIX_PATH="$work/moved" -DCMAKE_CXX_VISIBILITY_PRESET=hidden
    check_exports "$out/libconsumer_digests.so" also md5_hex sm3_hex
    check_needs "$out/libconsumer_digests.so" ours
    cmake_consumer package -DCMAKE_PREFIX_PATH="$work/moved" -DCMAKE_CXX_VISIBILITY_PRESET=hidden -DCONSUMER_FORM=static
    # shellcheck disable=SC2086 # the lists are words
    check_exports "$out/libconsumer_digests.so" also md5_hex sm3_hex $public_calls
    check_needs "$out/libconsumer_digests.so" none
    # Each component alone, or all, is found; an unknown one is refused by
    # name.
    for components in "${digests[@]}" "$(IFS=';' && echo "${digests[*]}")"; do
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
    command -v pkg-config >/dev/null || { echo "skipped: no pkg-config (apt-get install pkgconf, or tools/install-deps.sh)"; exit 77; }
    mkdir -p "$out"
    install_dirs "$work/moved"
    flags=$(PKG_CONFIG_PATH=$work/moved/$libdir/pkgconfig pkg-config --cflags --libs test_hash) || fail "pkg-config found no test_hash"
    # pkg-config escapes a space in a path with a backslash, for a shell to
    # read; read without -r honours the escape, as a Makefile's shell would.
    # shellcheck disable=SC2162
    read -a words <<<"$flags"
    # shellcheck disable=SC2086 # the linker flags are words
    "$cxx" -std=c++20 -I"$consumer" "$consumer/consumer.cpp" "$consumer/digests.cpp" "${words[@]}" \
      ${CONSUMER_LDFLAGS:-} -o "$out/consumer" || fail "the build with $flags failed"
    # pkg-config gives no run path: the shared form is found as installed
    # libraries are.
    check_needs "$out/consumer" ours
    LD_LIBRARY_PATH=$work/moved/$libdir check_digests "$out/consumer"
    # With --static, and -static for the link, a program of no shared
    # library at all. (The sanitizers' runtime links into no such program.)
    if [ -n "${CONSUMER_LDFLAGS:-}" ]; then
      echo "(the static program left out: it cannot link $CONSUMER_LDFLAGS)"
    else
      flags=$(PKG_CONFIG_PATH=$work/moved/$libdir/pkgconfig pkg-config --static --cflags --libs test_hash)
      # shellcheck disable=SC2162
      read -a words <<<"$flags"
      "$cxx" -std=c++20 -static -I"$consumer" "$consumer/consumer.cpp" "$consumer/digests.cpp" "${words[@]}" \
        -o "$out/consumer-static" || fail "the static build with $flags failed"
      # Read whole first: with pipefail, a readelf killed by SIGPIPE once
      # grep -q has its match would hide the match.
      if grep -q NEEDED <<<"$(readelf -d "$out/consumer-static")"; then
        fail "$(printf 'the program linked with -static %s needs:\n%s' "$flags" "$(readelf -d "$out/consumer-static")")"
      fi
      check_digests "$out/consumer-static"
    fi
    ;;
  shared)
    rm -rf "$out"
    "$cmake" -S "$source" -B "$out/build" -DBUILD_SHARED_LIBS=ON -DTEST_HASH_BUILD_TESTS=OFF \
      -DTEST_HASH_BUILD_BENCHMARKS=OFF -DCMAKE_CXX_COMPILER="$cxx" >"$out.log" 2>&1 ||
      { cat "$out.log"; fail "configure of a shared build failed"; }
    "$cmake" --build "$out/build" -j2 >>"$out.log" 2>&1 || { cat "$out.log"; fail "shared build failed"; }
    # The tool, installed alone (and packaged), holds the static form.
    if grep -q 'NEEDED.*libtest_hash_' <<<"$(readelf -d "$out/build/test_hash")"; then
      fail "$(printf 'the tool of a shared build needs our shared libraries:\n%s' "$(readelf -d "$out/build/test_hash")")"
    fi
    for lib in "${digests[@]}"; do
      so=$out/build/src/$lib/libtest_hash_$lib.so.1.0.0
      soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
      [ "$soname" = "libtest_hash_$lib.so.1" ] || fail "$so has SONAME '$soname'"
      calls=$(calls_of "$lib")
      # shellcheck disable=SC2086 # the list is words
      check_exports "$so" only $calls
      # Each call in the one version node, which is the only one defined.
      versions=$(nm -D --defined-only "$so" | awk '$2 == "A" { print "node", $3; next } { sub(/^[^@]*/, "", $3); print "call", $3 }' |
        LC_ALL=C sort | uniq -c | awk '{ print $2, $3, $1 }')
      count=$(wc -w <<<"$calls")
      [ "$versions" = "$(printf 'call @@TEST_HASH_1.0 %s\nnode TEST_HASH_1.0 1' "$count")" ] ||
        fail "$(printf '%s: its calls are not the %s of one version node TEST_HASH_1.0:\n%s' "$so" "$count" "$(nm -D --defined-only "$so")")"
    done
    # SM3's load-time pick (an ifunc) in a shared library: the pick and
    # every variant there, as the object code check of the build's own SM3
    # library requires them, and the consumers' digests below right with
    # whichever it took.
    if [ "$(uname -m)" = x86_64 ]; then
      "${SM3_DISPATCH_TEST:?}" "$out/build/src/sm3/libtest_hash_sm3.so.1.0.0" ||
        fail "the shared SM3 library lacks the load-time pick or one of its variants"
    fi
    for step in install package pkgconfig; do
      "$0" "$step" "$source" "$out/build" "$out/work" "$cxx" >>"$out.log" 2>&1 ||
        { cat "$out.log"; fail "$step on the shared libraries failed"; }
    done
    install_dirs "$out/work/moved"
    prefix=$out/work/moved/$libdir
    for program in "$out/work/package/consumer" "$out/work/pkgconfig/consumer"; do
      loaded=$(LD_LIBRARY_PATH=$prefix ldd "$program")
      # The two libraries the consumer's program links.
      for lib in md5 sm3; do
        grep -q "libtest_hash_${lib}[.]so[.]1 => $prefix/libtest_hash_${lib}[.]so[.]1 " <<<"$loaded" ||
          fail "$(printf '%s does not load libtest_hash_%s.so.1 from %s:\n%s' "$program" "$lib" "$prefix" "$loaded")"
      done
      LD_LIBRARY_PATH=$prefix check_digests "$program"
    done
    ;;
  meson)
    if ! command -v meson >/dev/null || ! command -v ninja >/dev/null; then
      echo "skipped: no meson or ninja (apt-get install meson ninja-build, or tools/install-deps.sh ci)"
      exit 77
    fi
    install_dirs "$work/moved"
    for method in cmake pkg-config; do
      rm -rf "$out-$method"
      PKG_CONFIG_PATH=$work/moved/$libdir/pkgconfig CXX=$cxx LDFLAGS=${CONSUMER_LDFLAGS:-} \
        meson setup "$out-$method" "$consumer" \
        -Dmethod="$method" --cmake-prefix-path="$work/moved" >"$out.log" 2>&1 ||
        { cat "$out.log"; fail "meson setup with method $method failed"; }
      meson compile -C "$out-$method" >>"$out.log" 2>&1 || { cat "$out.log"; fail "meson compile ($method) failed"; }
      # Meson gives no run path to the libraries of an external dependency.
      LD_LIBRARY_PATH=$work/moved/$libdir check_digests "$out-$method/consumer"
    done
    ;;
  old_cmake)
    [ "$(id -u)" -eq 0 ] || { echo "skipped: the Debian 11 root needs root (mmdebstrap, chroot)"; exit 77; }
    command -v mmdebstrap >/dev/null || { echo "skipped: no mmdebstrap (apt-get install mmdebstrap, or tools/install-deps.sh ci)"; exit 77; }
    tarball=$work/bullseye.tar
    if [ -z "$(find "$tarball" -mmin -1440 2>/dev/null)" ]; then
      # Debian moves a release out of its mirrors some time after its support
      # ends (Debian 11's ended in August 2026): a suite that has gone is no
      # fault of ours, only a mirror to change, and a skip says which.
      mirror=${TEST_HASH_BULLSEYE_MIRROR:-http://deb.debian.org/debian}
      if ! /usr/lib/apt/apt-helper download-file "$mirror/dists/bullseye/Release" "$out.release" >"$out.log" 2>&1 &&
        grep -q ' 404 ' "$out.log"; then
        echo "skipped: Debian 11 is no longer on $mirror; TEST_HASH_BULLSEYE_MIRROR=http://archive.debian.org/debian takes it from Debian's archive"
        exit 77
      fi
      mmdebstrap --quiet --format=tar --variant=minbase --include=g++,cmake,make \
        --aptopt='Acquire::Check-Valid-Until "false"' bullseye "$tarball.part" "$mirror" >"$out.log" 2>&1 ||
        { cat "$out.log"; fail "mmdebstrap bullseye failed"; }
      mv "$tarball.part" "$tarball"
    fi
    root=$out/root
    rm -rf "$root"
    mkdir -p "$root"
    tar -C "$root" -xf "$tarball"
    cp -a "$work/moved" "$root/opt/test_hash"
    cp -a "$consumer" "$root/opt/consumer"
    # shellcheck disable=SC2016 # the inner shell expands its own arguments
    got=$(unshare --mount --pid --fork --kill-child sh -c '
        mount --rbind /dev "$1/dev" && mount -t proc proc "$1/proc" &&
        chroot "$1" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root sh -c "
          cmake --version | head -n 1 >&2 &&
          cmake -S /opt/consumer -B /tmp/build -DCONSUMER_MODE=package -DCMAKE_PREFIX_PATH=/opt/test_hash \
            -DCONSUMER_COMPONENTS=\"md5;sm3\" -DCONSUMER_FORM=static >/tmp/log 2>&1 && make -C /tmp/build >>/tmp/log 2>&1 &&
          /tmp/build/consumer || { cat /tmp/log >&2; exit 1; }"' sh "$root" 2>"$out.err") ||
      { cat "$out.err"; fail "the consumer in the Debian 11 root failed"; }
    grep -q '^cmake version 3\.18\.' "$out.err" || fail "the Debian 11 root runs $(head -n 1 "$out.err")"
    [ "$got" = "$expected" ] || fail "$(printf 'digests in the Debian 11 root:\n%s\nnot:\n%s' "$got" "$expected")"
    rm -rf "$root"
    ;;
  system)
    dpkg-query -W -f='${Status}' libtest-hash-dev 2>/dev/null | grep -q 'install ok installed' ||
      { echo "skipped: libtest-hash-dev is not installed"; exit 77; }
    # libcrypto's digests, in the program's lines, and the standards' too.
    got=$(for message in "" abc; do
      for digest in md5 sm3; do
        printf '%s "%s" %s\n' $digest "$message" "$(printf %s "$message" | openssl dgst -$digest -r | cut -d' ' -f1)"
      done
    done)
    [ "$got" = "$expected" ] || fail "$(printf "openssl's digests:\n%s\nnot the standards':\n%s" "$got" "$expected")"
    system_libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    cmake_consumer package
    check_needs "$out/libconsumer_digests.so" ours
    # (By the loader's path, which on a merged /usr may be /lib's.)
    for lib in md5 sm3; do
      loaded=$(ldd "$out/consumer" | awk -v lib="libtest_hash_$lib.so.1" '$1 == lib { print $3 }')
      [ "$(readlink -f "${loaded:-/nonexistent}")" = "$(readlink -f "$system_libdir/libtest_hash_$lib.so.1")" ] ||
        fail "$(printf '%s does not load %s/libtest_hash_%s.so.1:\n%s' "$out/consumer" "$system_libdir" "$lib" "$(ldd "$out/consumer")")"
    done
    cmake_consumer package -DCONSUMER_FORM=static
    check_needs "$out/libconsumer_digests.so" none
    # shellcheck disable=SC2046 # pkg-config's flags are words
    "$cxx" -std=c++20 -I"$consumer" "$consumer/consumer.cpp" "$consumer/digests.cpp" $(pkg-config --cflags --libs test_hash) \
      -o "$out/consumer-pc" || fail "the build with pkg-config's flags for test_hash failed"
    check_needs "$out/consumer-pc" ours
    check_digests "$out/consumer-pc"
    ;;
  *) fail "unknown mode" ;;
esac
echo "consumer_test $mode: passed"
