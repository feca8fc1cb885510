#!/usr/bin/env bash
# Checks what users install: `cmake --install` into a fresh prefix, the
# manual page's rendering, and the Debian package unpacked with dpkg-deb.
# Each installed binary must print a correct report (tools/check_report.sh).
#   install      the install tree: the tool's four files and nothing more, and
#                the installed tool's report
#   man          the manual page renders without a warning
#   pack         packages the build, under a login's umask 002, into
#                BUILD_DIR/package-test for the three below (CTest's fixture:
#                one packaging, one build)
#   deb          the package's fields, files and modes, and its tool's report
#   lintian      Debian's lintian finds no error and no warning in the package
#   hardening    hardening-check on the built and the packaged tool; neither
#                imports a way to run a shell
#   reproducible two packagings with one SOURCE_DATE_EPOCH, under umask 022
#                and 002, are byte-identical
# The package that deb, lintian and hardening read is made by pack under
# umask 002, a Debian 13 login's, so that a mode taken from the umask shows.
#   package_test.sh BUILD_DIR MODE
set -euo pipefail
build=$1
mode=$2
here=$(cd "$(dirname "$0")" && pwd)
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

case $mode in
  install)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    page="$work/prefix/share/man/man1/test_hash.1.gz"
    [ -f "$page" ] || fail "no compressed manual page under share/man/man1"
    gzip -t "$page" || fail "the manual page is not gzip data"
    check_files "$work/prefix"
    "$here/../tools/check_report.sh" "$work/prefix/bin/test_hash"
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
    "$here/../tools/check_report.sh" "$work/root/usr/bin/test_hash"
    ;;
  lintian)
    command -v lintian >/dev/null || fail "no lintian: apt-get install lintian"
    deb=$(packed "$fixture")
    # Informational tags are shown but do not fail.
    tags=$(lintian --info "$deb" 2>&1 | grep -v 'running with root privileges' || true)
    echo "${tags:-lintian: no tags}"
    if grep -E '^[EW]: ' <<<"$tags"; then fail "lintian reports errors or warnings"; fi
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
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
