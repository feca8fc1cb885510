#!/usr/bin/env bash
# Checks what users install: `cmake --install` into a fresh prefix, the
# manual page's rendering, and the Debian package unpacked with dpkg-deb.
# Each installed binary must print a correct report (TEST_HASH_CHECK_REPORT,
# tools/check_report.sh).
#   install      the install tree: the tool's four files and nothing more, and
#                the installed tool's report
#   man          the manual page renders without a warning
#   pack         packages the build, under a login's umask 002, into
#                BUILD_DIR/package-test for the three below (CTest's fixture:
#                one packaging, one build)
#   deb          the package's fields, files and modes, and its tool's report
#   lintian      Debian's lintian finds no tag at all in the package, the
#                informational and pedantic ones included
#   hardening    hardening-check on the built and the packaged tool; neither
#                imports a way to run a shell
#   reproducible two packagings with one SOURCE_DATE_EPOCH, under umask 022
#                and 002, are byte-identical
#   tgz          another CPack generator (TGZ) packages the same files, and
#                runs no strip-nondeterminism
#   normaliser   cpack fails when strip-nondeterminism, which normalises the
#                .deb's ar members, fails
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

# Packages the build into DIR and prints the .deb's path.
make_deb() {
  rm -rf "$1"
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$1" >/dev/null
  packed "$1"
}

# The one .deb in DIR.
packed() {
  local debs=("$1"/*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one .deb in $1, got: ${debs[*]}"; fi
  echo "${debs[0]}"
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
    dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no computed dependency on libc6"
    dpkg-deb -x "$deb" "$work/root"
    for f in usr/share/man/man1/test_hash.1.gz usr/share/doc/test-hash/copyright usr/share/doc/test-hash/changelog.gz; do
      [ -f "$work/root/$f" ] || fail "the package has no $f"
    done
    grep -qx "License: Expat" "$work/root/usr/share/doc/test-hash/copyright" || fail "copyright names no Expat licence"
    # Debian's modes: 0755 for directories and the tool, 0644 for the rest;
    # and the ar members' as umask 022 makes them.
    modes=$(dpkg-deb -c "$deb" | awk '{
        want = $1 ~ /^d/ ? "drwxr-xr-x" : $6 == "./usr/bin/test_hash" ? "-rwxr-xr-x" : "-rw-r--r--"
        if ($1 != want) print $6 " is " $1 ", not " want }')
    [ -z "$modes" ] || fail "modes in the package: $modes"
    modes=$(ar tv "$deb" | awk '$1 != "rw-r--r--" { print $NF " is " $1 ", not rw-r--r--" }')
    [ -z "$modes" ] || fail "modes of the ar members: $modes"
    check_files "$work/root/usr"
    "${TEST_HASH_CHECK_REPORT:?}" "$work/root/usr/bin/test_hash"
    ;;
  lintian)
    command -v lintian >/dev/null || fail "no lintian: apt-get install lintian"
    deb=$(packed "$fixture")
    # A clang++ build's C++ gets no fortified calls from glibc's headers
    # (see hardening): that one informational tag is expected there, and
    # the hardening tags in a build without hardening (the sanitizers').
    allowed='running with root privileges'
    [ "${TEST_HASH_FORTIFIED:-1}" = 1 ] || allowed="$allowed|^I: test-hash: hardening-no-fortify-functions "
    [ "${TEST_HASH_HARDENED:-1}" = 1 ] || allowed="$allowed|^I: test-hash: hardening-"
    tags=$(lintian --display-info --pedantic "$deb" 2>&1 | grep -Ev "$allowed" || true)
    [ -z "$tags" ] || fail "$(printf 'lintian -I --pedantic:\n%s' "$tags")"
    echo "lintian -I --pedantic: no tags"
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
    first=$(umask 022 && make_deb "$work/one")
    sleep 1 # a second apart, so a time stamp that is not the epoch shows
    second=$(umask 002 && make_deb "$work/two")
    cmp "$first" "$second" || fail "two packagings with SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, under umask 022 and 002, differ"
    echo "two packagings are byte-identical: $(sha256sum <"$first" | cut -d' ' -f1)"
    # ...and every ar member carries that time, as CPack stamped it.
    when=$(LC_ALL=C TZ=UTC date -d "@$SOURCE_DATE_EPOCH" '+%b %e %H:%M %Y' | tr -s ' ')
    stamps=$(LC_ALL=C TZ=UTC ar tv "$first" | tr -s ' ' | awk -v when="$when" '{
        t = $4 " " $5 " " $6 " " $7; if (t != when) print $NF " is dated " t ", not " when }')
    [ -z "$stamps" ] || fail "ar members: $stamps"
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
  *)
    fail "unknown mode $mode"
    ;;
esac
