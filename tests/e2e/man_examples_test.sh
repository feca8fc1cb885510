#!/usr/bin/env bash
# The manual page's EXAMPLES, run as the page prints them: each .EX block of
# the section, its groff escapes undone, in bash, with the built test_hash
# first on PATH. What each prints is checked against md5sum and openssl of
# the same file, in the order the page gives them:
#   1  the MD5 line taken with timeout
#   2  the report read as it comes, the process then ended by its PID
#   3  the running copy checked against the file on PATH
#   man_examples_test.sh PAGE TEST_HASH
set -euo pipefail
page=$1
tool=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

sed -n '/^\.SH EXAMPLES$/,/^\.SH /p' "$page" | awk -v dir="$work" '
  /^\.EX$/ { n++; inside = 1; next }
  /^\.EE$/ { inside = 0; next }
  inside { gsub(/\\-/, "-"); gsub(/\\\(aq/, "\047"); print > (dir "/example" n) }'
count=$(find "$work" -name 'example*' | wc -l)
[ "$count" -eq 3 ] || fail "the EXAMPLES section of $page has $count examples, not 3"

md5=$(md5sum <"$tool" | cut -d' ' -f1)
sm3=$(openssl dgst -sm3 -r "$tool" | cut -d' ' -f1 | sed 's/../& /g; s/ $//')
# Standard error into a file: a tool left running would hold a pipe open,
# and the $(...) that reads the example would wait for it to end.
run() { PATH=$(dirname "$tool"):$PATH bash "$work/example$1" 2>"$work/err$1" || cat "$work/err$1" >&2; }

got=$(run 1)
[ "$got" = "$md5" ] || fail "example 1 printed '$got', not the MD5 digest $md5"

got=$(run 2)
[[ $got =~ ^process\ ([0-9]+):\ MD5\ ([0-9a-f]+),\ SM3\ (.*)$ ]] || fail "example 2 printed '$got'"
pid=${BASH_REMATCH[1]}
[ "${BASH_REMATCH[2]}" = "$md5" ] || fail "example 2's MD5 is ${BASH_REMATCH[2]}, not $md5"
[ "$(tr -s ' ' <<<"${BASH_REMATCH[3]}")" = "$sm3" ] || fail "example 2's SM3 is ${BASH_REMATCH[3]}, not $sm3"
# Its kill ended the process it read from: none is left. (Without the
# kill, the tool would run on until its next line met the closed pipe. The
# exec cannot be shown to matter here: bash 5.2 runs the lone command in the
# subshell's own process even without it.)
sleep 0.2
if kill -0 "$pid" 2>/dev/null && [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$tool")" ]; then
  fail "example 2 left test_hash $pid running"
fi

got=$(run 3)
[ "$got" = "runs $tool" ] || fail "example 3 printed '$got', not 'runs $tool'"
echo "the manual page's three examples print what they say"
