#!/usr/bin/env bash
# The manual page's EXAMPLES, run as the page prints them: each .EX block of
# the section, its groff escapes undone, in bash, with the built test_hash
# first on PATH. What each prints is checked against md5sum and openssl of
# the same file, in the order the page gives them:
#   1  the MD5 line taken with timeout
#   2  the report read as it comes, the process then ended by its PID
#   3  the running copy checked against the file on PATH
#   4  the running copy checked against dpkg's record of the package: run
#      on the tool of the package in DEB_DIR, unpacked, with its md5sums
#      in place of /var/lib/dpkg/info's, it says so; on the built tool,
#      which is not stripped as the packaged one is, it says nothing
#   man_examples_test.sh PAGE TEST_HASH DEB_DIR
set -euo pipefail
page=$1
tool=$2
debs=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

sed -n '/^\.SH EXAMPLES$/,/^\.SH /p' "$page" | awk -v dir="$work" '
  /^\.EX$/ { n++; inside = 1; next }
  /^\.EE$/ { inside = 0; next }
  inside { gsub(/\\-/, "-"); gsub(/\\\(aq/, "\047"); print > (dir "/example" n) }'
count=$(find "$work" -name 'example*' | wc -l)
[ "$count" -eq 4 ] || fail "the EXAMPLES section of $page has $count examples, not 4"

md5=$(md5sum <"$tool" | cut -d' ' -f1)
sm3=$(openssl dgst -sm3 -r "$tool" | cut -d' ' -f1 | sed 's/../& /g; s/ $//')
# Standard error into a file: a tool left running would hold a pipe open,
# and the $(...) that reads the example would wait for it to end.
run() { PATH=$(dirname "${2:-$tool}"):$PATH bash "$work/example$1" 2>"$work/err$1" || cat "$work/err$1" >&2; }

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
# The package's tool and its list of digests, which dpkg keeps as
# /var/lib/dpkg/info/test-hash.md5sums once it is installed.
deb=("$debs"/test-hash_*.deb)
[ -f "${deb[0]}" ] || fail "no test-hash package in $debs"
dpkg-deb -x "${deb[0]}" "$work/root"
dpkg-deb -e "${deb[0]}" "$work/control"
packaged=$work/root/usr/bin/test_hash
[ "$(sed -n 's/  usr\/bin\/test_hash$//p' "$work/control/md5sums")" = "$(md5sum <"$packaged" | cut -d' ' -f1)" ] ||
  fail "the package's md5sums does not list its test_hash's digest"
grep -q ' /var/lib/dpkg/info/test-hash.md5sums ' "$work/example4" || fail "example 4 reads no /var/lib/dpkg/info/test-hash.md5sums"
sed -i "s| /var/lib/dpkg/info/test-hash.md5sums | $work/control/md5sums |" "$work/example4"
got=$(run 4 "$packaged")
[ "$got" = "runs what dpkg installed" ] || fail "example 4 printed '$got' for the packaged tool, not 'runs what dpkg installed'"
got=$(run 4)
[ -z "$got" ] || fail "example 4 printed '$got' for the built tool, which is not the packaged one"
echo "the manual page's four examples print what they say"
