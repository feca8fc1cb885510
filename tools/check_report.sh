#!/usr/bin/env bash
# Checks the first four lines of test_hash's report against md5sum and
# openssl dgst -sm3 of the same file: the lines BIN prints when run here
# (under $TEST_HASH_EMULATOR if that is set: a cross-built test_hash under
# qemu, or valgrind), or those it printed into OUTPUT elsewhere, from its
# PID line on, after any other text.
#   tools/check_report.sh BIN [OUTPUT]
# Exits 0 with one line saying so when the report is right; otherwise 1,
# with the line that is wrong.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then echo "usage: check_report.sh BIN [OUTPUT]" >&2; exit 2; fi
bin=$1 out=${2:-} err=/dev/null
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$bin" ] || fail "$bin is not an executable"
if [ -z "$out" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  out=$work/out err=$work/err
  # Ended by first_lines.sh's signal, which this shell would report on
  # its own standard error.
  # shellcheck disable=SC2086 # the emulator is a command with arguments
  { "$here/first_lines.sh" 4 30 ${TEST_HASH_EMULATOR:-} "$bin" >"$out" 2>"$err"; } 2>/dev/null || true
fi
lines=()
mapfile -t lines < <(sed -n '/^process PID: /,$p' "$out" | head -n 4)
[ ${#lines[@]} -eq 4 ] || fail "$bin printed ${#lines[@]} lines. $(cat "$err")"
[[ ${lines[0]} =~ ^process\ PID:\ ([0-9]+)$ ]] || fail "first line: ${lines[0]}"
pid=${BASH_REMATCH[1]}
md5=$(md5sum <"$bin" | cut -d' ' -f1)
sm3=$(openssl dgst -sm3 -r "$bin" | cut -d' ' -f1 | sed 's/../ & /g')
[ "${lines[1]}" = "md5sum result: $md5" ] || fail "MD5 line: ${lines[1]}"
[ "${lines[2]}" = "Hash value of process, /proc/$pid/exe: " ] || fail "heading: ${lines[2]}"
[ "${lines[3]}" = "$sm3" ] || fail "SM3 line: ${lines[3]}"
echo "report of $bin is right"
