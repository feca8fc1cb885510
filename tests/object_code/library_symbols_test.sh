#!/bin/sh
# A digest library defines no global symbol but its public functions and its
# module's internal namespace (NAME_internal::, the white-box tests' way in):
# any other global name can collide with a consumer's own. clang 14 made the
# resolver of a file-local target_clones function global
# (sm3_compress.resolver), so two objects with such a function of one name
# failed to link.
# Usage: library_symbols_test.sh NM LIBRARY INTERNAL_NAMESPACE PUBLIC_FUNCTION...
set -u
nm=$1 lib=$2 internal=$3
shift 3
syms=$("$nm" --defined-only --extern-only "$lib") || exit 1
# A shared library's version nodes are absolute symbols of their own
# names: the names its exported calls carry after @@.
nodes=$("$nm" -D --defined-only "$lib" 2>/dev/null | sed -n 's/.*@@//p' | sort -u)
# Lines "ADDRESS TYPE NAME", the name mangled; demangled, a function's name
# ends at its parameter list.
found=0
fail=0
while read -r _ type raw; do
  [ -n "$raw" ] || continue
  found=1
  # A weak instance of a standard library template (std::rotl, where an
  # unoptimised build does not inline it) is the one every object that uses
  # it holds; the linker keeps one copy, so it cannot collide.
  case $type:$raw in
    [WV]:_ZSt* | [WV]:_ZNSt* | [WV]:_ZNKSt*) continue ;;
  esac
  if [ "$type" = A ] && [ -n "$nodes" ] && printf '%s\n' "$nodes" | grep -qxF "$raw"; then continue; fi
  symbol=$(printf '%s\n' "$raw" | c++filt)
  name=${symbol%%(*}
  # Names that start with __ are reserved to the tool chain: a sanitizer's
  # (__odr_asan.*) are its own, in an instrumented build.
  case $name in
    "$internal"::* | __*) continue ;;
  esac
  known=0
  for public in "$@"; do
    [ "$name" = "$public" ] && known=1
  done
  case $symbol in
    *'[clone'*) known=0 ;;
  esac
  [ "$known" = 1 ] || { echo "FAIL: $lib: global symbol $symbol"; fail=1; }
done <<END
$syms
END
[ "$found" = 1 ] || { echo "FAIL: $lib: no global symbol at all"; exit 1; }
exit "$fail"
