#!/bin/sh
# The README's table of packages is tools/install-deps.sh --table, so that
# it names exactly the packages the script installs.
#   readme_test.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$src/tools/install-deps.sh" --table >"$work/script"
sed -n '/^<!-- tools\/install-deps.sh --table -->$/,/^<!-- end of table -->$/p' "$src/README.md" |
  sed '1d;$d' >"$work/readme"
if ! diff -u "$work/readme" "$work/script"; then
  echo "FAIL: the README's table is not tools/install-deps.sh --table (above: README, then the script)" >&2
  exit 1
fi
echo "the README's table is the script's list"
