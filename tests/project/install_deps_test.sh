#!/usr/bin/env bash
# tools/install-deps.sh against stand-ins for apt-get, dpkg-query, sudo and
# id, which record what they are asked and keep a list of what is
# "installed": nothing is installed for real.
#   install_deps_test.sh SOURCE_DIR
set -euo pipefail
script=$1/tools/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

stubs=$work/stubs
mkdir -p "$stubs"
# dpkg-query -W -f='${Status}' PACKAGE
cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/sh
for last; do :; done
grep -qx -- "$last" "$STATE/installed" || exit 1
printf 'install ok installed'
EOF
# apt-get [options] update | install PACKAGE...; installs nothing when
# STUB_APT_BROKEN is set. An install prints what apt-get -q prints: lines
# of its own, and for each package a line as it is fetched and one as it is
# set up.
cat >"$stubs/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $* as $(id -u) DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}" >>"$STATE/calls"
install=no n=0
for a; do
  case $a in
    install) install=yes; echo "Reading package lists..."; echo "The following NEW packages will be installed:" ;;
    -*) ;;
    *) if [ $install = yes ] && [ -z "${STUB_APT_BROKEN:-}" ]; then
         n=$((n + 1))
         echo "Get:$n http://deb.debian.org/debian bookworm/main amd64 $a all 1.0 [10 kB]"
         echo "Unpacking $a (1.0) ..."
         echo "Setting up $a (1.0) ..."
         echo "$a" >>"$STATE/installed"
       fi ;;
  esac
done
EOF
cat >"$stubs/sudo" <<'EOF'
#!/bin/sh
echo "sudo $*" >>"$STATE/calls"
STUB_UID=0 exec "$@"
EOF
cat >"$stubs/id" <<'EOF'
#!/bin/sh
echo "$STUB_UID"
EOF
cat >"$stubs/clang" <<'EOF'
#!/bin/sh
echo "Debian clang version 17.0.6"
EOF
chmod +x "$stubs"/*
# The same without sudo, and without apt-get or dpkg-query at all; with
# the ordinary tools the script uses beside them.
for dir in nosudo noapt; do
  mkdir -p "$work/$dir"
  for tool in bash sh env grep sed awk head cat; do ln -s "$(command -v "$tool")" "$work/$dir/$tool"; done
  cp "$stubs/id" "$work/$dir/"
done
cp "$stubs/apt-get" "$stubs/dpkg-query" "$stubs/clang" "$work/nosudo/"

# run NAME PATH UID ARGS...: runs the script, sets $out and $rc.
run() {
  local name=$1 path=$2 uid=$3
  shift 3
  STATE=$work/$name
  mkdir -p "$STATE"
  touch "$STATE/installed" "$STATE/calls"
  # shellcheck disable=SC2086 # a list of package names, split into lines
  [ -z "${INSTALLED:-}" ] || printf '%s\n' $INSTALLED >"$STATE/installed"
  rc=0
  out=$(env -i PATH="$path" STATE="$STATE" STUB_UID="$uid" STUB_APT_BROKEN="${BROKEN:-}" \
    bash "$script" "$@" 2>&1) || rc=$?
}
expect() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAIL: $what"
    echo "  output: $out"
    echo "  calls: $(tr '\n' ';' <"$STATE/calls")"
    failures=$((failures + 1))
  fi
}
calls() { cat "$STATE/calls"; }

mapfile -t suite < <(bash "$script" --list suite)
all_but_two=$(printf '%s\n' "${suite[@]}" | grep -vx -e lintian -e devscripts)

INSTALLED="${suite[*]}" run present "$stubs:/usr/bin:/bin" 1000
expect "all present: nothing run, and it says so" \
  test "$rc" = 0 -a ! -s "$STATE/calls" -a "$out" = "install-deps: everything the groups 'suite' need is installed already"

INSTALLED=$all_but_two run root "$stubs:/usr/bin:/bin" 0
expect "as root, two missing: one update, one install of both, no sudo" \
  test "$rc" = 0 -a "$(calls)" = "$(printf '%s\n' \
    'apt-get update -qq as 0 DEBIAN_FRONTEND=noninteractive' \
    'apt-get install -y -q --no-install-recommends lintian devscripts as 0 DEBIAN_FRONTEND=noninteractive')"
expect "as root: apt's progress, a line for each package fetched and one for each set up, and nothing else of apt's" \
  test "$(grep -v '^install-deps: ' <<<"$out")" = "$(printf '%s\n' \
    'Get:1 http://deb.debian.org/debian bookworm/main amd64 lintian all 1.0 [10 kB]' 'Setting up lintian (1.0) ...' \
    'Get:2 http://deb.debian.org/debian bookworm/main amd64 devscripts all 1.0 [10 kB]' 'Setting up devscripts (1.0) ...')"

INSTALLED=$all_but_two run user "$stubs:/usr/bin:/bin" 1000
expect "as a user: apt-get through sudo" \
  test "$rc" = 0 -a "$(grep -c '^sudo env DEBIAN_FRONTEND=noninteractive apt-get ' "$STATE/calls")" = 2 \
  -a "$(grep -c '^apt-get .* as 0 ' "$STATE/calls")" = 2

INSTALLED=$all_but_two run nosudo "$work/nosudo" 1000
expect "as a user without sudo: fails, naming the packages, and runs nothing" \
  test "$rc" != 0 -a ! -s "$STATE/calls" -a "${out#*apt-get install lintian devscripts}" != "$out"

INSTALLED=$all_but_two BROKEN=1 run broken "$stubs:/usr/bin:/bin" 0
expect "an install that leaves a package out fails" \
  test "$rc" != 0 -a "${out#*did not install lintian devscripts}" != "$out"

run noapt "$work/noapt" 1000
expect "no apt-get: fails and lists every package" \
  test "$rc" = 1 -a "$(grep -c '^  ' <<<"$out")" = "${#suite[@]}"

INSTALLED="${suite[*]}" run ci "$stubs:/usr/bin:/bin" 0 ci
expect "ci brings the clang group and the runtime of the clang installed, with one update" \
  test "$rc" = 0 -a "${out#*clang clang-format clang-tidy}" != "$out" -a "${out#*libclang-rt-17-dev}" != "$out" \
  -a "$(grep -c 'apt-get update' "$STATE/calls")" = 1

run bogus "$stubs:/usr/bin:/bin" 0 bogus
expect "an unknown group fails before anything runs" \
  test "$rc" != 0 -a ! -s "$STATE/calls" -a "${out#*unknown group \'bogus\'}" != "$out"

[ "$failures" -eq 0 ] || exit 1
