#!/usr/bin/env bash
# Checks what users install: `cmake --install` into a fresh prefix, the
# manual page's rendering, and the Debian package unpacked with dpkg-deb.
# Each installed binary must print a correct report (TEST_HASH_CHECK_REPORT,
# tools/check_report.sh).
#   install      the install tree: the tool's four files and nothing more, and
#                the installed tool's report
#   man          the manual page renders without a warning
#   pack         packages the build, under a login's umask 002, into
#                BUILD_DIR/package-test for the four below (CTest's fixture:
#                one packaging, one build)
#   deb          the tool's package's fields, files and modes, and its tool's
#                report
#   libraries    the libraries' packages (TEST_HASH_DIGESTS names the
#                digests): each runtime package named after its library's
#                SONAME, with its shlibs, symbols and ldconfig trigger, the
#                development package with the rest, their fields, files,
#                modes and copyright files
#   lintian      Debian's lintian finds no tag at all in any package, the
#                informational and pedantic ones included
#   hardening    hardening-check on the built and the packaged tool; neither
#                imports a way to run a shell
#   reproducible two packagings with one SOURCE_DATE_EPOCH, under umask 022
#                and 002, are byte-identical, package for package
#   tgz          another CPack generator (TGZ) packages the same files, and
#                runs no strip-nondeterminism
#   normaliser   cpack fails when strip-nondeterminism, which normalises the
#                .deb's ar members, fails
#   tool_alone   a build without the libraries' install rules
#                (TEST_HASH_INSTALL_LIBRARIES=OFF), with BUILD_DIR's compiler,
#                packages the tool alone
# The package that deb, lintian and hardening read is made by pack under
# umask 002, a Debian 13 login's, so that a mode taken from the umask shows.
#   package_test.sh BUILD_DIR MODE
set -euo pipefail
build=$1
mode=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# What users get, and nothing more: the files under a prefix (or the
# package's root, usr), relative to it. The digest libraries' dev component
# stays out of both.
tool_files='bin/test_hash
share/doc/test-hash/changelog.gz
share/doc/test-hash/copyright
share/man/man1/test_hash.1.gz'
check_files() {
  local found
  found=$(cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort)
  [ "$found" = "$tool_files" ] || fail "$(printf '%s holds:\n%s\nnot:\n%s' "$1" "$found" "$tool_files")"
}

# Packages the build into DIR and prints the tool's .deb's path.
make_deb() {
  rm -rf "$1"
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$1" >/dev/null
  packed "$1"
}

# The one .deb of PACKAGE (by default the tool's, test-hash) in DIR.
packed() {
  local debs=("$1/${2:-test-hash}"_*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one ${2:-test-hash} .deb in $1, got: ${debs[*]}"; fi
  echo "${debs[0]}"
}

# Debian's modes: 0755 for directories and for the files named, 0644 for
# the rest; and the ar members' as umask 022 makes them.
#   check_modes DEB [EXECUTABLE...]
check_modes() {
  local deb=$1 modes
  shift
  modes=$(dpkg-deb -c "$deb" | awk -v executables=" $* " '{
      want = $1 ~ /^d/ ? "drwxr-xr-x" : $1 ~ /^l/ ? "lrwxrwxrwx" : index(executables, " " $6 " ") ? "-rwxr-xr-x" : "-rw-r--r--"
      if ($1 != want) print $6 " is " $1 ", not " want }')
  [ -z "$modes" ] || fail "modes in $deb: $modes"
  modes=$(ar tv "$deb" | awk '$1 != "rw-r--r--" { print $NF " is " $1 ", not rw-r--r--" }')
  [ -z "$modes" ] || fail "modes of the ar members of $deb: $modes"
}

# A package's copyright file in Debian's machine-readable form, and its
# changelog.
#   check_docs ROOT PACKAGE
check_docs() {
  local copyright=$1/usr/share/doc/$2/copyright
  [ -f "$copyright" ] || fail "$2 has no copyright file"
  [ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "$2's copyright file is not in the DEP-5 format"
  grep -qx "License: Expat" "$copyright" || fail "$2's copyright file names no Expat licence"
  gzip -t "$1/usr/share/doc/$2/changelog.gz" || fail "$2 has no changelog.gz"
}

# A field of a package, or nothing.
field() { dpkg-deb -f "$1" "$2"; }
# That each FIELD of package DEB (called NAME in a failure) has its VALUE.
#   check_fields DEB NAME FIELD:VALUE...
check_fields() {
  local deb=$1 name=$2 want
  shift 2
  for want; do
    [ "$(field "$deb" "${want%%:*}")" = "${want#*:}" ] || fail "$name's ${want%%:*} is '$(field "$deb" "${want%%:*}")', not ${want#*:}"
  done
}
fixture=$build/package-test

# hardening-check must say yes to each protection Debian's hardening=+all
# gives every architecture (stack clash protection shows only in functions
# with large frames, and the control-flow property needs start files that
# carry it).
check_hardening() {
  local bin=$1 report
  report=$(hardening-check "$bin" 2>/dev/null || true)
  echo "$report"
  local wanted=("Position Independent Executable" "Stack protected" "Read-only relocations" "Immediate binding")
  # glibc 2.36 fortifies the printf family in C++ only through GCC's
  # __va_arg_pack; with clang++ the tool calls no fortifiable function.
  if [ "${TEST_HASH_FORTIFIED:-1}" = 1 ]; then
    wanted+=("Fortify Source functions")
  else
    echo "(fortified calls not required: this compiler's C++ gets none from glibc's headers)"
  fi
  local want
  for want in "${wanted[@]}"; do
    grep -q "^ $want: yes" <<<"$report" || fail "$bin: $want is not yes"
  done
  # Code that no path of the tool reaches is not linked in.
  if nm -D --undefined-only "$bin" | grep -wE 'popen|pclose|system|execv?[elp]*|posix_spawnp?'; then
    fail "$bin imports a way to run a command"
  fi
}

# A stand-in strip-nondeterminism that fails, in WORK/failing.
failing_normaliser() {
  mkdir -p "$work/failing"
  printf '#!/bin/sh\nexit 3\n' >"$work/failing/strip-nondeterminism"
  chmod +x "$work/failing/strip-nondeterminism"
}

case $mode in
  install)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    page="$work/prefix/share/man/man1/test_hash.1.gz"
    [ -f "$page" ] || fail "no compressed manual page under share/man/man1"
    gzip -t "$page" || fail "the manual page is not gzip data"
    check_files "$work/prefix"
    "${TEST_HASH_CHECK_REPORT:?}" "$work/prefix/bin/test_hash"
    ;;
  man)
    page="$build/test_hash.1"
    warnings=$(groff -man -ww -z "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff: $warnings"
    if command -v man >/dev/null; then
      warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
      [ -z "$warnings" ] || fail "man: $warnings"
    fi
    echo "manual page renders without warnings"
    ;;
  pack)
    # A Debian 13 login's umask: what the package holds must not depend on it.
    umask 002
    make_deb "$fixture"
    ;;
  deb)
    deb=$(packed "$fixture")
    dpkg-deb -I "$deb"
    field "$deb" Depends | grep -q libc6 || fail "no computed dependency on libc6"
    check_fields "$deb" "the tool" Section:utils
    dpkg-deb -x "$deb" "$work/root"
    [ -f "$work/root/usr/share/man/man1/test_hash.1.gz" ] || fail "the package has no manual page"
    check_docs "$work/root" test-hash
    check_modes "$deb" ./usr/bin/test_hash
    check_files "$work/root/usr"
    "${TEST_HASH_CHECK_REPORT:?}" "$work/root/usr/bin/test_hash"
    ;;
  libraries)
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    libdir=usr/lib/$multiarch
    version=$(field "$(packed "$fixture")" Version)
    dev_package=libtest-hash-dev
    dev=$(packed "$fixture" $dev_package)
    dpkg-deb -x "$dev" "$work/dev"
    dev_want="usr/share/doc/$dev_package/changelog.gz
usr/share/doc/$dev_package/copyright
$libdir/cmake/test_hash/test_hashConfig.cmake
$libdir/cmake/test_hash/test_hashConfigVersion.cmake
$libdir/cmake/test_hash/test_hashTargets-CONFIG.cmake
$libdir/cmake/test_hash/test_hashTargets.cmake
$libdir/pkgconfig/test_hash.pc"
    runtimes=()
    for digest in ${TEST_HASH_DIGESTS:?}; do
      # The runtime package, named after the library's SONAME: Debian's
      # name of the library (no underscore), a hyphen where that ends in a
      # digit, and the SONAME's version.
      lib=libtest_hash_$digest
      soname=$(readelf -d "$build/src/$digest/$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
      [ "${soname%.so.*}" = "$lib" ] || fail "$lib.so has SONAME '$soname'"
      package=$(tr _ - <<<"$lib")
      case $package in *[0-9]) package=$package- ;; esac
      package=$package${soname##*.so.}
      deb=$(packed "$fixture" "$package")
      runtimes+=("$package (= $version)")
      check_fields "$deb" "$package" Section:libs Priority:optional Multi-Arch:same
      field "$deb" Depends | grep -Eq '(^|, )libc6 \(>= [0-9.]+\)(,|$)' || fail "$package depends on '$(field "$deb" Depends)', not libc6"
      dpkg-deb -x "$deb" "$work/$package"
      # The C library is all it needs (a sanitizer build's runtimes aside),
      # so that the package depends on no C++ library.
      if readelf -d "$work/$package/$libdir/$lib.so.$version" | grep -E 'NEEDED.*(libstdc\+\+|libm|libgcc_s)\.so'; then
        fail "$lib.so.$version needs more than the C library"
      fi
      dpkg-deb -e "$deb" "$work/$package.control"
      check_docs "$work/$package" "$package"
      check_modes "$deb"
      found=$(cd "$work/$package" && find . ! -type d -printf '%P %l\n' | LC_ALL=C sort)
      want=$(printf '%s\n' "$libdir/$soname $lib.so.$version" "$libdir/$lib.so.$version " \
        "usr/share/doc/$package/changelog.gz " "usr/share/doc/$package/copyright " | LC_ALL=C sort)
      [ "$found" = "$want" ] || fail "$(printf '%s holds:\n%s\nnot:\n%s' "$package" "$found" "$want")"
      # dpkg's ldconfig trigger and no maintainer script; the shlibs and
      # symbols that dpkg-shlibdeps reads, the symbols exactly those that
      # the library defines, each of its first version.
      found=$(cd "$work/$package.control" && ls)
      [ "$found" = "$(printf '%s\n' control md5sums shlibs symbols triggers)" ] ||
        fail "$(printf "%s's control files:\n%s" "$package" "$found")"
      [ "$(cat "$work/$package.control/triggers")" = "activate-noawait ldconfig" ] || fail "$package's triggers file"
      [ "$(cat "$work/$package.control/shlibs")" = "$lib ${soname##*.so.} $package (>= $version)" ] ||
        fail "$package's shlibs file: $(cat "$work/$package.control/shlibs")"
      found=$(nm -D --defined-only "$work/$package/$libdir/$lib.so.$version" |
        awk '{ n = $3; sub(/@@/, "@", n); if ($2 == "A") n = n "@" n; print " " n " " }' | LC_ALL=C sort)
      want=$(sed -n 's/^\( [^ ]*@[^ ]* \)[0-9.]*$/\1/p' "$work/$package.control/symbols" | LC_ALL=C sort)
      [ "$found" = "$want" ] || fail "$(printf "%s's symbols file lists:\n%s\nits library defines:\n%s" "$package" "$want" "$found")"
      [ "$(head -n 1 "$work/$package.control/symbols")" = "$soname $package #MINVER#" ] ||
        fail "$package's symbols file is not of $soname"
      dev_want=$(printf '%s\n' "$dev_want" "usr/include/$digest/$digest.h" "$libdir/$lib.a" "$libdir/$lib.so")
    done
    # The development package: both forms' development files, the shared
    # library's link to the runtime package's SONAME, and a dependency on
    # each runtime package of this version.
    check_fields "$dev" "$dev_package" Section:libdevel Priority:optional Multi-Arch:same
    found=$(field "$dev" Depends | sed 's/, /\n/g' | LC_ALL=C sort)
    [ "$found" = "$(printf '%s\n' "${runtimes[@]}" | LC_ALL=C sort)" ] || fail "$dev_package depends on: $found"
    check_docs "$work/dev" $dev_package
    check_modes "$dev"
    found=$(cd "$work/dev" && find . ! -type d -printf '%P\n' | sed 's/\(test_hashTargets-\)[a-z]*\.cmake$/\1CONFIG.cmake/' | LC_ALL=C sort)
    dev_want=$(LC_ALL=C sort <<<"$dev_want")
    [ "$found" = "$dev_want" ] || fail "$(printf '%s holds:\n%s\nnot:\n%s' "$dev_package" "$found" "$dev_want")"
    for digest in $TEST_HASH_DIGESTS; do
      [ "$(readlink "$work/dev/$libdir/libtest_hash_$digest.so")" = "libtest_hash_$digest.so.1" ] ||
        fail "libtest_hash_$digest.so in $dev_package is no link to the SONAME"
    done
    echo "the libraries' packages: $dev_package and ${runtimes[*]}"
    ;;
  lintian)
    command -v lintian >/dev/null || fail "no lintian: apt-get install lintian"
    debs=("$fixture"/*.deb)
    [ -f "${debs[0]}" ] || fail "no .deb in $fixture"
    # A clang++ build's C++ gets no fortified calls from glibc's headers
    # (see hardening): that one informational tag is expected there, and
    # the hardening tags in a build without hardening (the sanitizers').
    allowed='running with root privileges'
    [ "${TEST_HASH_FORTIFIED:-1}" = 1 ] || allowed="$allowed|^I: [^:]*: hardening-no-fortify-functions "
    [ "${TEST_HASH_HARDENED:-1}" = 1 ] || allowed="$allowed|^I: [^:]*: hardening-"
    for deb in "${debs[@]}"; do
      tags=$(lintian --display-info --pedantic "$deb" 2>&1 | grep -Ev "$allowed" || true)
      [ -z "$tags" ] || fail "$(printf 'lintian -I --pedantic %s:\n%s' "${deb##*/}" "$tags")"
      echo "lintian -I --pedantic ${deb##*/}: no tags"
    done
    ;;
  hardening)
    command -v hardening-check >/dev/null || fail "no hardening-check: apt-get install devscripts"
    check_hardening "$build/test_hash"
    deb=$(packed "$fixture")
    dpkg-deb -x "$deb" "$work/root"
    check_hardening "$work/root/usr/bin/test_hash"
    ;;
  reproducible)
    export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1766404800}
    # Root's umask, then a login's.
    (umask 022 && make_deb "$work/one" >/dev/null)
    sleep 1 # a second apart, so a time stamp that is not the epoch shows
    (umask 002 && make_deb "$work/two" >/dev/null)
    [ "$(cd "$work/one" && ls ./*.deb)" = "$(cd "$work/two" && ls ./*.deb)" ] || fail "two packagings made other packages"
    when=$(LC_ALL=C TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%b %e %H:%M %Y' | tr -s ' ')
    for first in "$work"/one/*.deb; do
      second=$work/two/${first##*/}
      cmp "$first" "$second" ||
        fail "two packagings of ${first##*/} with SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, under umask 022 and 002, differ"
      echo "two packagings are byte-identical: ${first##*/} $(sha256sum <"$first" | cut -d' ' -f1)"
      # ...and every ar member carries that time, as CPack stamped it.
      stamps=$(LC_ALL=C TZ=UTC ar tv "$first" | tr -s ' ' | awk -v when="$when" '{
          t = $4 " " $5 " " $6 " " $7; if (t != when) print $NF " is dated " t ", not " when }')
      [ -z "$stamps" ] || fail "ar members of ${first##*/}: $stamps"
    done
    ;;
  tgz)
    # The .deb's ar normalising is the .deb's alone: a strip-nondeterminism
    # that fails, first on PATH, must not be run for a tarball.
    failing_normaliser
    PATH=$work/failing:$PATH cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$work/tgz" >"$work/log" 2>&1 ||
      fail "$(printf 'cpack -G TGZ failed:\n%s' "$(cat "$work/log")")"
    tgz=("$work"/tgz/*.tar.gz)
    [ -f "${tgz[0]}" ] || fail "cpack -G TGZ made no .tar.gz"
    mkdir "$work/root"
    tar -C "$work/root" -xzf "${tgz[0]}"
    check_files "$work/root"/*/usr
    echo "cpack -G TGZ packages the tool's files"
    ;;
  normaliser)
    failing_normaliser
    if PATH=$work/failing:$PATH cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >"$work/log" 2>&1; then
      fail "cpack passed with a strip-nondeterminism that fails"
    fi
    grep -q "strip-nondeterminism failed" "$work/log" || fail "cpack failed, not naming strip-nondeterminism: $(cat "$work/log")"
    echo "cpack fails when strip-nondeterminism fails"
    ;;
  tool_alone)
    cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
    if ! { cmake -S "$(cached CMAKE_HOME_DIRECTORY)" -B "$work/build" -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)" \
      -DTEST_HASH_INSTALL_LIBRARIES=OFF -DTEST_HASH_BUILD_TESTS=OFF -DTEST_HASH_BUILD_BENCHMARKS=OFF &&
      cpack --config "$work/build/CPackConfig.cmake" -G DEB -B "$work/deb"; } >"$work/log" 2>&1; then
      fail "$(printf 'cpack without the libraries'"'"' install rules failed:\n%s' "$(tail -n 20 "$work/log")")"
    fi
    deb=$(packed "$work/deb")
    made=$(cd "$work/deb" && ls -- *.deb)
    [ "$made" = "${deb##*/}" ] || fail "the packages without the libraries' install rules are: $made"
    dpkg-deb -x "$deb" "$work/root"
    check_files "$work/root/usr"
    echo "without the libraries' install rules, cpack packages the tool alone: ${deb##*/}"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
