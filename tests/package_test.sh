#!/usr/bin/env bash
# Checks what users install: `cmake --install` into a fresh prefix, the
# manual page's rendering, and the Debian package unpacked with dpkg-deb.
# Each installed binary must print a correct report. `report BIN` checks one
# binary's report alone, run under $TEST_HASH_EMULATOR if that is set (a
# cross-built test_hash under qemu).
#   package_test.sh BUILD_DIR install|man|deb
#   package_test.sh BUILD_DIR report BIN
set -euo pipefail
build=$1
mode=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# The first four lines of BIN's report against md5sum and openssl dgst -sm3
# of the same file.
check_report() {
  local bin=$1
  [ -x "$bin" ] || fail "$bin is not an executable"
  # Runs until the timeout's signal.
  # shellcheck disable=SC2086 # the emulator is a command with arguments
  timeout 5 ${TEST_HASH_EMULATOR:-} "$bin" >"$work/out" || true
  local lines=()
  mapfile -t lines < <(head -n 4 "$work/out")
  [ ${#lines[@]} -eq 4 ] || fail "$bin printed ${#lines[@]} lines"
  [[ ${lines[0]} =~ ^process\ PID:\ ([0-9]+)$ ]] || fail "first line: ${lines[0]}"
  local pid=${BASH_REMATCH[1]}
  local md5 sm3
  md5=$(md5sum <"$bin" | cut -d' ' -f1)
  sm3=$(openssl dgst -sm3 -r "$bin" | cut -d' ' -f1 | sed 's/../ & /g')
  [ "${lines[1]}" = "md5sum result: $md5" ] || fail "MD5 line: ${lines[1]}"
  [ "${lines[2]}" = "Hash value of process, /proc/$pid/exe: " ] || fail "heading: ${lines[2]}"
  [ "${lines[3]}" = "$sm3" ] || fail "SM3 line: ${lines[3]}"
  echo "report of $bin is right"
}

case $mode in
  install)
    cmake --install "$build" --prefix "$work/prefix" >/dev/null
    [ -f "$work/prefix/share/man/man1/test_hash.1" ] || fail "no manual page under share/man/man1"
    check_report "$work/prefix/bin/test_hash"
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
  deb)
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" >/dev/null
    debs=("$work"/pkg/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
    dpkg-deb -I "${debs[0]}"
    dpkg-deb -f "${debs[0]}" Depends | grep -q libc6 || fail "no computed dependency on libc6"
    dpkg-deb -x "${debs[0]}" "$work/root"
    [ -f "$work/root/usr/share/man/man1/test_hash.1" ] || fail "the package has no manual page"
    check_report "$work/root/usr/bin/test_hash"
    ;;
  report)
    check_report "$3"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
