#!/usr/bin/env bash
# Installs, with apt-get, the Debian (or Ubuntu) packages that a group of the
# project's work needs; does nothing, quickly, when they are all there.
#   tools/install-deps.sh [GROUP...]   install (default group: suite)
#   tools/install-deps.sh --list [GROUP...]   print the packages, one a line
#   tools/install-deps.sh --table      the README's table of packages, from this list
# Groups:
#   suite  build the tool, the tests and the benchmark, and run the whole suite
#   clang  clang++, clang-format, clang-tidy and shellcheck: tools/check.sh clang
#   ci     what the rest of tools/check.sh needs, with the clang group: the
#          sanitizer and fuzzer runtime of the installed clang, valgrind,
#          Meson and Ninja for the Meson consumer, the cross compilers and
#          qemu-user, matplotlib and the benchmark's other peers, libabigail's
#          ABI tools, debhelper, mmdebstrap, reprotest and what its variations
#          use
# As root it runs apt-get itself, otherwise through sudo; `apt-get update`
# runs only when something is missing. Where there is no apt-get it prints
# what it would install and fails.
set -euo pipefail

# group|package|CTest label or use|what it is for. The suite group names only
# packages that Debian 12 and 13 (and Ubuntu) both have, by the same name.
catalogue='
suite|g++|building|the C++20 compiler (or clang++)
suite|cmake|building|CMake 3.25 or later, CTest and CPack
suite|make|building|what CMake generates for
suite|libgtest-dev|unit|GoogleTest
suite|libssl-dev|unit|OpenSSL 3 libcrypto, the independent oracle of the digests
suite|libbenchmark-dev|bench|Google Benchmark, for bench/
suite|openssl|e2e|openssl dgst -sm3, the oracle of the SM3 line
suite|coreutils|e2e|md5sum, the oracle of the MD5 line
suite|strace|e2e|injects read, seek and write errors into the tool
suite|util-linux|e2e|setpriv: the unreadable-image run as root
suite|fuse-overlayfs|e2e|a FUSE file system to run the tool from
suite|bindfs|e2e|another, which passes each file through
suite|gdb|e2e|breakpoints in the running tool
suite|libfuse3-dev|e2e|libfuse3, for the two-faced FUSE file system of the own-image runs (one set of bytes for the exec, another for later opens)
suite|groff-base|package|renders the manual page
suite|man-db|package|man, to read the installed manual page
suite|dpkg-dev|package|dpkg-shlibdeps for the package dependencies
suite|file|package|how CPack finds the binaries to hand dpkg-shlibdeps (cpack -G DEB fails without it)
suite|lintian|package|Debian package checks: no tag at all, informational and pedantic ones included
suite|devscripts|package|hardening-check on the built and packaged tool
suite|strip-nondeterminism|package|the modes of the ar members of the .deb, whatever the umask
suite|pkgconf|consumer|pkg-config, for a program built against the installed package
clang|clang|clang|clang++
clang|clang-format|clang|the committed formatting
clang|clang-tidy|clang|the checks in .clang-tidy, run-clang-tidy
clang|shellcheck|clang|the checks of the shell scripts
ci|valgrind|valgrind|memcheck
ci|meson|consumer|a Meson project build against the installed package
ci|ninja-build|consumer|what Meson generates for
ci|g++-s390x-linux-gnu|s390x|big-endian cross compiler
ci|g++-aarch64-linux-gnu|aarch64|64-bit Arm cross compiler
ci|g++-i686-linux-gnu|i686|32-bit x86 cross compiler
ci|g++-arm-linux-gnueabi|armel|32-bit Arm cross compiler, soft float
ci|g++-arm-linux-gnueabihf|armhf|32-bit Arm cross compiler, hard float
ci|g++-mipsel-linux-gnu|mipsel|32-bit MIPS cross compiler, little-endian
ci|g++-mips64el-linux-gnuabi64|mips64el|64-bit MIPS cross compiler, little-endian
ci|g++-powerpc64le-linux-gnu|ppc64el|64-bit POWER cross compiler, little-endian
ci|g++-riscv64-linux-gnu|riscv64|64-bit RISC-V cross compiler
ci|qemu-user|s390x|runs the cross-built tests, and the x86-64 ones on older CPUs (cpus)
ci|python3-matplotlib|bench|the chart of tools/bench_chart.py
ci|libgcrypt20-dev|bench|libgcrypt, a peer in bench/
ci|libbotan-2-dev|bench|Botan 2, a peer in bench/
ci|libcrypto++-dev|bench|Crypto++, a peer in bench/
ci|abigail-tools|abi|abidw and abidiff: the ABI of the shared libraries against its baseline
ci|debhelper|debian|dh_auto_configure, dh_auto_build, dh_auto_test: the build as Debian builds a package
ci|mmdebstrap|fresh|minimal Debian 12 and 13 roots
ci|reprotest|reproducible|builds twice or more, varying the environment, and compares
ci|disorderfs|reproducible|its file-ordering variation (FUSE)
ci|faketime|reproducible|its time variation
ci|locales-all|reproducible|its locale variation (et_EE.UTF-8)
ci|sudo|reproducible|its build-user variation
ci|diffoscope-minimal|reproducible|shows what differs, when anything does
'

die() { echo "install-deps: $*" >&2; exit 1; }

# The packages of the groups named, in catalogue order.
packages_of() {
  local group package _
  while IFS='|' read -r group package _; do
    [ -n "$group" ] || continue
    for want in "$@"; do
      [ "$want" = "$group" ] && echo "$package"
    done
  done <<<"$catalogue"
}

# The groups named, checked; ci brings the clang group with it, since its
# runtime package is named after the clang installed.
groups=()
take_groups() {
  local g ci=no clang=no
  for g in "$@"; do
    case $g in suite | clang | ci) ;; *) die "unknown group '$g' (groups: suite clang ci)" ;; esac
    [ "$g" = ci ] && ci=yes
    [ "$g" = clang ] && clang=yes
  done
  groups=("$@")
  if [ $ci = yes ] && [ $clang = no ]; then groups+=(clang); fi
}

# The ci group needs the sanitizer and fuzzer runtime of the clang it gets,
# whose package carries clang's major version.
clang_runtime() {
  local major
  major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
  [ -n "$major" ] || die "no clang to take the version of its runtime from"
  echo "libclang-rt-$major-dev"
}

# What the groups need, for a person to read: the runtime by its name where
# clang is there to tell it.
listing() {
  packages_of "${groups[@]}"
  for g in "${groups[@]}"; do
    if [ "$g" = ci ]; then
      if command -v clang >/dev/null; then clang_runtime; else echo "libclang-rt-N-dev (N: the major version of clang)"; fi
    fi
  done
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# Installs what of "$@" is missing; prints what it did.
install_missing() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -gt 0 ] || return 0
  local run=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "not root and no sudo: as root, run apt-get install ${missing[*]}"
    run=(sudo)
  fi
  echo "install-deps: installing ${missing[*]}"
  if [ "$updated" = no ]; then
    echo "install-deps: apt-get update"
    "${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    updated=yes
  fi
  # Of apt's output, a line for each package as it is fetched and one as
  # it is set up: the install takes a minute or more, and says how far it
  # is. Its errors go to standard error as they are.
  "${run[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}" | sed -un '/^Get:/p; /^Setting up /p'
  local still=()
  for p in "${missing[@]}"; do installed "$p" || still+=("$p"); done
  [ ${#still[@]} -eq 0 ] || die "apt-get did not install ${still[*]}"
  installed_any=yes
}

case ${1:-} in
  --list)
    shift
    [ $# -gt 0 ] || set -- suite
    take_groups "$@"
    listing
    exit 0
    ;;
  --table)
    # A row for each group and label, its packages together.
    echo '| group | for | Debian packages | what they bring |'
    echo '|---|---|---|---|'
    awk -F'|' 'NF == 4 {
        key = $1 "|" $3
        if (!(key in pkgs)) { order[++n] = key; pkgs[key] = "`" $2 "`"; what[key] = $4 }
        else { pkgs[key] = pkgs[key] ", `" $2 "`"; what[key] = what[key] "; " $4 }
      }
      END { for (i = 1; i <= n; i++) { split(order[i], k, "|")
        printf "| %s | `%s` | %s | %s |\n", k[1], k[2], pkgs[order[i]], what[order[i]] } }' <<<"$catalogue"
    # shellcheck disable=SC2016 # the backquotes are Markdown
    echo '| ci | `sanitize`, `fuzz` | `libclang-rt-N-dev`, N the installed clang'"'"'s major version | the sanitizer and libFuzzer runtime |'
    exit 0
    ;;
  -h | --help)
    sed -n '2,/^set -/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 0
    ;;
esac

[ $# -gt 0 ] || set -- suite
take_groups "$@"

if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
  echo "install-deps: no apt-get here. Install these (Debian's names) with your package manager:" >&2
  listing | while IFS= read -r line; do echo "  $line"; done >&2
  exit 1
fi

updated=no
installed_any=no
mapfile -t wanted < <(packages_of "${groups[@]}")
install_missing "${wanted[@]}"
for g in "${groups[@]}"; do
  if [ "$g" = ci ]; then install_missing "$(clang_runtime)"; fi
done
if [ "$installed_any" = no ]; then
  echo "install-deps: everything the groups '${groups[*]}' need is installed already"
fi
