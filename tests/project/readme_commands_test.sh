#!/bin/sh
# What CI runs of the README (tools/readme_commands.sh) is its two tagged
# blocks and nothing else: the tool's build-and-start line, then the suite's;
# an example added anywhere else (an indented line, an untagged block), or a
# comment in a tagged block, changes nothing, and a block whose tag is gone
# is no longer run.
#   readme_commands_test.sh SOURCE_DIR
set -eu
src=$1
script=$src/tools/readme_commands.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$script" >"$work/commands"
[ "$(wc -l <"$work/commands")" -eq 2 ] || fail "the README shows $(wc -l <"$work/commands") commands, not 2: $(cat "$work/commands")"
first=$(sed -n 1p "$work/commands")
second=$(sed -n 2p "$work/commands")
case $first in cmake\ -S\ .\ -B\ build*'&& ./build/test_hash') ;; *) fail "the first command does not build and start the tool: $first" ;; esac
case $second in tools/install-deps.sh*ctest\ *--no-tests=error*) ;; *) fail "the second command does not install and run the suite: $second" ;; esac

# Each fixture is the README with one change; the first tagged block's
# fence is where the examples go.
fence=$(grep -n '^```.*ci-command' "$src/README.md" | head -n 1 | cut -d: -f1)
[ -n "$fence" ] || fail "no block tagged ci-command in the README"
variant() { # NAME AWK-PROGRAM: the README through the program, then what the script reads of it
  awk -v fence="$fence" "$2" "$src/README.md" >"$work/$1.md"
  "$script" "$work/$1.md" >"$work/$1.out"
}
same() { cmp -s "$work/commands" "$work/$1.out" || fail "$2 changed what CI runs: $(cat "$work/$1.out")"; }

variant indented 'NR == fence { print "An example:"; print ""; print "    ./build/test_hash | head -n 2"; print "" } { print }'
same indented "an indented example line before the block"
# shellcheck disable=SC2016 # Markdown fences, in an awk program
variant untagged 'NR == fence { print "```sh"; print "md5sum build/test_hash"; print "```"; print "```"; print "plain"; print "```" } { print }'
same untagged "untagged fenced blocks"
variant commented '{ print } NR == fence { print "# builds, then starts the tool"; print "" }'
same commented "a comment and a blank line in a tagged block"
variant untag 'NR == fence { sub(/ci-command/, "") } { print }'
[ "$(cat "$work/untag.out")" = "$second" ] || fail "a block whose tag was removed is still run: $(cat "$work/untag.out")"

# The package commands, which tools/fresh_root.sh runs as root and as a
# user with sudo: they install the packages, and call sudo only through
# $sudo, which is empty for root (who on a fresh root has no sudo).
"$script" "$src/README.md" package-command >"$work/package"
grep -q 'dpkg -i build/test-hash_' "$work/package" || fail "the package commands install no test-hash: $(cat "$work/package")"
grep -q 'dpkg -i build/libtest-hash-dev_' "$work/package" ||
  fail "the package commands install no libtest-hash-dev: $(cat "$work/package")"
if grep -E '(^|[;&|(] *)sudo ' "$work/package"; then fail "a package command calls sudo, which root may not have"; fi

[ "$failures" -eq 0 ] || exit 1
echo "CI runs the README's two tagged commands, and only those; the package commands run as root or through sudo"
