#!/usr/bin/env bash
# A newcomer's first hour on a fresh Debian machine that has only g++, CMake,
# make and git: a minimal root made by mmdebstrap, a clone of HEAD in it, and
# the README's two commands run there exactly as the README prints them;
# then its package commands, which install the tool's and the libraries'
# Debian packages, and programs built against those under /usr.
#   tools/fresh_root.sh SUITE AS [clang]
#     SUITE  bookworm (Debian 12) or trixie (Debian 13), which CI runs; or, by
#            hand, forky (testing) or sid (unstable)
#     AS     root, or user: an ordinary user who has sudo, under umask 002
#     clang  then also install the clang group and run tools/check.sh clang
# Needs root on the host (mmdebstrap, chroot) and Debian's archive. The root's
# tarball is kept in build/fresh/ and reused for a day; the root itself is
# made anew from it each run and removed when the run passes.
# A mirror may serve testing's or unstable's index past its Valid-Until date
# (mmdebstrap: "Release file ... is expired"); FRESH_ROOT_APTOPT is handed to
# mmdebstrap's --aptopt, which the root's own apt then keeps too:
#   FRESH_ROOT_APTOPT='Acquire::Check-Valid-Until "false"' tools/fresh_root.sh forky user
set -euo pipefail
cd "$(dirname "$0")/.."
suite=$1
as=$2
also=${3:-}
case $suite in bookworm | trixie | forky | sid) ;; *) echo "unknown suite: $suite" >&2; exit 2 ;; esac
case $as in root | user) ;; *) echo "AS is root or user, not $as" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "fresh_root.sh needs root (mmdebstrap, chroot, mounts)" >&2; exit 2; }

repo=$PWD
top=$repo/build/fresh
root=$top/$suite-$as
log=$top/$suite-$as.log
mkdir -p "$top"
: >"$log"

fail() {
  echo "FAIL ($suite, as $as): $*" >&2
  echo "--- last lines of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
}
step() { echo "[$suite, as $as] $* ($(date +%T))"; }

# The machine: exactly the packages a newcomer has, and sudo for one who is
# not root.
include=g++,cmake,make,git,ca-certificates
tarball=$top/$suite.tar
if [ "$as" = user ]; then
  include=$include,sudo
  tarball=$top/$suite-sudo.tar
fi
if [ -z "$(find "$tarball" -mmin -1440 2>/dev/null)" ]; then
  step "mmdebstrap --variant=minbase --include=$include $suite"
  aptopt=()
  if [ -n "${FRESH_ROOT_APTOPT:-}" ]; then aptopt=(--aptopt="$FRESH_ROOT_APTOPT"); fi
  mmdebstrap --quiet --format=tar --variant=minbase --include="$include" "${aptopt[@]}" "$suite" "$tarball.part" >>"$log" 2>&1 ||
    fail "mmdebstrap"
  mv "$tarball.part" "$tarball"
fi
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$tarball"

# Runs a command line in the root, in mount and PID namespaces of its own:
# their end unmounts everything and kills whatever the command left running.
# The namespace's first process, the shell, stays root and waits: it dies
# with unshare (--kill-child), which ends the namespace. Had it become the
# newcomer by exec, the change of user would have cleared that death signal.
#   "${in_root[@]}" WHO LINE
# shellcheck disable=SC2016 # the inner shell expands its own arguments
in_root=(unshare --mount --pid --fork --kill-child /bin/sh -c '
    root=$1 who=$2 line=$3
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount -t sysfs sys "$root/sys"
    cp --remove-destination /etc/resolv.conf "$root/etc/resolv.conf"
    if [ "$who" = root ]; then
      chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        /bin/bash -c "cd /root/test_hash && $line"
      exit
    fi
    # A Debian 13 login gets umask 002 (pam_umask, and USERGROUPS_ENAB for
    # a user of a group of their own), not the 022 this shell inherited.
    chroot --userspec=newcomer:newcomer "$root" /usr/bin/env -i HOME=/home/newcomer \
      PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 USER=newcomer /bin/bash -c "umask 002 && cd ~/test_hash && $line"
  ' sh "$root")

home=$root/root
if [ "$as" = user ]; then
  chroot "$root" useradd --create-home --shell /bin/bash newcomer
  echo 'newcomer ALL=(ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/newcomer"
  chmod 0440 "$root/etc/sudoers.d/newcomer"
  home=$root/home/newcomer
fi
git clone --quiet --no-hardlinks "$repo" "$home/test_hash"
if [ "$as" = user ]; then chroot "$root" chown -R newcomer:newcomer /home/newcomer/test_hash; fi
clone=$home/test_hash

# The README's two commands, as it prints them.
mapfile -t commands < <("$clone/tools/readme_commands.sh")
[ ${#commands[@]} -eq 2 ] || fail "the README's blocks tagged ci-command hold ${#commands[@]} commands, not 2"

step "first command: ${commands[0]}"
# The build's output, then the report's four lines. unshare blocks SIGTERM
# while it waits, so KILL: its death ends the namespace and the tool in it
# (and this shell would say "Killed" on its standard error).
{ tools/first_lines.sh -f '^process PID: ' -s KILL 4 900 "${in_root[@]}" "$as" "${commands[0]}" \
  >"$top/$suite-$as.first" 2>>"$log"; } 2>/dev/null || true
cat "$top/$suite-$as.first" >>"$log"
tools/check_report.sh "$clone/build/test_hash" "$top/$suite-$as.first" >>"$log" 2>&1 ||
  fail "the first command's report: $(tail -n 1 "$log")"
grep -q '^-- Tests left out: GoogleTest' "$top/$suite-$as.first" || fail "configure did not say the tests were left out"
step "report right; configure said: $(grep -- '-- .* left out' "$top/$suite-$as.first" | tr '\n' ' ')"

step "tests asked for without GoogleTest"
if "${in_root[@]}" "$as" 'cmake -S . -B build-tests-on -DTEST_HASH_BUILD_TESTS=ON' >"$top/$suite-$as.tests-on" 2>&1; then
  fail "configure with tests on passed without GoogleTest"
fi
cat "$top/$suite-$as.tests-on" >>"$log"
grep -q 'libgtest-dev' "$top/$suite-$as.tests-on" || fail "the configure error does not name libgtest-dev"

step "second command: ${commands[1]}"
second=$top/$suite-$as.second
"${in_root[@]}" "$as" "${commands[1]}" >"$second" 2>&1 || { cat "$second" >>"$log"; fail "the second command failed"; }
cat "$second" >>"$log"
grep -q '^install-deps: installing ' "$second" || fail "install-deps installed nothing"
summary=$(grep -E '^100% tests passed, 0 tests failed out of [1-9][0-9]*$' "$second") || fail "no passing ctest summary"
# A test that skips here lacks something that the script should have
# installed, or a right that a newcomer has. The runs in namespaces of their
# own are the exception: the kernel refuses a new user namespace in a
# chroot, and an ordinary user any other (the raced mount runs in such
# namespaces too, as root and in a user namespace, and skips only when both
# are refused). An ordinary user may also lack /dev/fuse, which the
# two-faced FUSE runs open, and may set no uprobe; and the unit tests that
# make a mount namespace of their own (root makes one alone, a user only in
# a user namespace) skip too.
namespaced='\(InNamespaces\|TwoFacedFuse\|CopyUpWhileHeld\)'
may_skip="/${namespaced}[.].*_in_user_namespace[ _]"
if [ "$as" = user ]; then
  may_skip="/${namespaced}[.]\\| OwnImageRun[.]\\(AMountRacedInDuringTheStartIsRefused\\|ReportsUnderAUprobeAtItsEntry\\) "
  may_skip+="\\| OwnImage[.]\\(ADescriptorThatReadsAsTheNameIsRefusedByItsIdentity\\|ProcUnchangedOnlyWhileTheSameDirectoryIsAtThePath\\) "
fi
not_run=$(sed -n '/^The following tests did not run:/,/^$/p' "$second" | sed '1d;/^$/d')
skipped=$(grep -v "$may_skip" <<<"$not_run" || true)
if [ -n "$skipped" ]; then
  fail "tests skipped: $(tr '\n\t' '  ' <<<"$skipped")"
fi
# ...and each test that skipped says why, under ctest's list.
skips=$(grep -c ' (Skipped)$' <<<"$not_run" || true)
reasons=$(sed -n '/^Why the tests that skipped did:$/,/^$/p' "$second" | grep -c '^'$'\t' || true)
[ "$skips" = "$reasons" ] || fail "$skips tests skipped, and ctest gave the reasons of $reasons"
step "suite: $summary ($skips skipped, each saying why)"

step "install-deps again: nothing to do"
again=$("${in_root[@]}" "$as" 'time tools/install-deps.sh' 2>&1) || fail "install-deps failed the second time: $again"
echo "$again" >>"$log"
grep -q 'installed already' <<<"$again" || fail "install-deps did not say all was there: $again"

# The README's package commands, as one script (a line sets $sudo for
# those after it), then programs built against the installed packages.
mapfile -t package_commands < <("$clone/tools/readme_commands.sh" "$clone/README.md" package-command)
[ ${#package_commands[@]} -gt 0 ] || fail "the README's blocks tagged package-command hold no command"
step "the README's package commands: $(printf '%s; ' "${package_commands[@]}")"
"${in_root[@]}" "$as" "set -e
$(printf '%s\n' "${package_commands[@]}")" >>"$log" 2>&1 || fail "the README's package commands"
# shellcheck disable=SC2016 # dpkg-query's format, not the shell's
installed=$(chroot "$root" dpkg-query -W -f='${Package} ${Version}\n' test-hash libtest-hash-dev 'libtest-hash-*-1' 2>>"$log") ||
  fail "the packages are not installed"
step "installed: $(tr '\n' ' ' <<<"$installed")"
# shellcheck disable=SC2016 # the root's shell expands it
"${in_root[@]}" "$as" 'tests/install/consumer_test.sh system "$PWD" build /tmp/consumer c++' >>"$log" 2>&1 ||
  fail "the consumers of the installed packages"
grep -q '^consumer_test system: passed$' "$log" || fail "the consumers of the installed packages did not run"

if [ "$also" = clang ]; then
  step "tools/install-deps.sh clang && tools/check.sh clang"
  "${in_root[@]}" "$as" 'tools/install-deps.sh clang && tools/check.sh clang' >>"$log" 2>&1 || fail "tools/check.sh clang"
fi

rm -rf "$root"
step "passed"
