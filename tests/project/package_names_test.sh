#!/usr/bin/env bash
# Every Debian package that the project's files tell someone to install
# (written as `apt-get install NAME...`: a configure message, a test's skip,
# a script's error, the docs) is one of tools/install-deps.sh's catalogue,
# the one package list, so that a hint cannot name a package that the
# script does not install or that Debian does not have. The catalogue itself
# and its test's stand-ins are the list, not hints.
#   package_names_test.sh SOURCE_DIR
set -euo pipefail
src=$1
mapfile -t known < <("$src/tools/install-deps.sh" --list suite clang ci)
[ ${#known[@]} -gt 0 ] || { echo "FAIL: tools/install-deps.sh --list names no package" >&2; exit 1; }
# The sanitizer runtime is named after the clang installed.
is_known() {
  local k
  for k in "${known[@]}"; do [ "$k" = "$1" ] && return 0; done
  [[ $1 =~ ^libclang-rt-[0-9]+-dev$ ]]
}
checked=0 failures=0
while IFS= read -r hit; do
  where=${hit%%:apt-get install*}
  for word in ${hit#*:apt-get install}; do
    case $word in -*) continue ;; esac
    word=${word%.}
    checked=$((checked + 1))
    is_known "$word" || { echo "FAIL: $where: apt-get install $word: not in tools/install-deps.sh's catalogue" >&2; failures=$((failures + 1)); }
  done
done < <(cd "$src" && grep -rIno --exclude-dir='build*' --exclude-dir=.git --exclude-dir=.cache \
  --exclude=install-deps.sh --exclude=install_deps_test.sh --exclude=package_names_test.sh \
  -E 'apt-get install( +-[-a-z]+)*( +[a-z0-9][a-z0-9+.-]+)+' .)
[ "$checked" -gt 0 ] || { echo "FAIL: no apt-get install hint found under $src" >&2; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "$checked package names in apt-get install hints, each in the catalogue"
