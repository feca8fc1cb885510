#!/usr/bin/env bash
# The ABI of a shared digest library against its baseline in the tree,
# BASELINES/SONAME.abi, written by libabigail's abidw from a build with
# debug information. The context records are public, so their layout is ABI
# as much as the calls are; abidw reads both from the debug information. Any
# difference fails: an incompatible one needs a new SONAME (the libraries'
# SOVERSION), a compatible one (a call added) a new baseline, with the new
# calls in a version node of their own and in the symbols files of
# packaging/. A library of a SONAME that has no baseline yet while another
# one does skips, saying so: with the SONAME the ABI may change.
#   abi_test.sh LIBRARY BASELINES           compare
#   abi_test.sh --write LIBRARY BASELINES   write LIBRARY's baseline anew
# Exit 77: skipped, with the reason.
set -euo pipefail
write=no
if [ "${1:-}" = --write ]; then write=yes; shift; fi
lib=$1 baselines=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

# The section list read whole first: grep -q ends at its match, and with
# pipefail a readelf still writing would die of SIGPIPE and pass for a
# library without debug information.
sections=$(readelf -S "$lib")
if ! grep -q ' \.debug_info ' <<<"$sections"; then
  echo "skipped: $lib has no debug information, which abidw reads the ABI from (a build with -g checks it:" \
    "RelWithDebInfo, or configured as dh's cmake build, tools/check.sh debian)"
  exit 77
fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ -n "$soname" ] || fail "$lib has no SONAME"
baseline=$baselines/$soname.abi
# Stable across build folders and machines: no paths, no source lines.
abidw=(abidw --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash)

if [ $write = yes ]; then
  "${abidw[@]}" --out-file "$baseline" "$lib"
  echo "wrote $baseline"
  exit 0
fi
if [ ! -f "$baseline" ]; then
  others=$(cd "$baselines" && ls "${soname%.so.*}".so.*.abi 2>/dev/null) || true
  [ -n "$others" ] || fail "no ABI baseline $baseline: write it with $0 --write $lib $baselines"
  echo "skipped: $soname is a new SONAME (the baselines are of $(echo "$others" | sed 's/\.abi$//' | tr '\n' ' '| sed 's/ $//')):" \
    "its ABI may differ; write its baseline with $0 --write $lib $baselines"
  exit 77
fi
status=0
report=$(abidiff --no-show-locs "$baseline" "$lib") || status=$?
# abidiff's status: bit 1 an error, bit 2 a usage error, bit 4 a change of
# the ABI, bit 8 an incompatible one.
if [ $((status & 3)) -ne 0 ]; then
  fail "$(printf 'abidiff %s %s failed (%d):\n%s' "$baseline" "$lib" "$status" "$report")"
fi
if [ "$status" -ne 0 ]; then
  if [ $((status & 8)) -ne 0 ]; then
    how="an incompatible change: it needs a new SONAME (SOVERSION), and a baseline of that"
  else
    how="a change the baseline does not hold: an incompatible one needs a new SONAME; a compatible one, calls of a new version node, a new baseline ($0 --write $lib $baselines) and the symbols files"
  fi
  fail "$(printf '%s differs from %s, %s:\n%s' "$lib" "$baseline" "$how" "$report")"
fi
echo "$soname: the ABI of $baseline"
