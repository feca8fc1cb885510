#!/bin/sh
# The tool links the C library alone: no C++ runtime, libm or libgcc_s,
# each loaded at every start, which a virtual call (its type information),
# an exception table (the unwinder) or a call into the C++ library pulls in
# unseen. Its dynamic section's NEEDED entries say what the loader loads.
#   libc_alone_test.sh READELF PROGRAM
set -u
readelf=$1 program=$2
dynamic=$("$readelf" -d "$program") || exit 1
needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
status=0
found=0
for library in $needed; do
  case $library in
    libc.so.*) found=1 ;;
    *) echo "FAIL: $program needs $library" && status=1 ;;
  esac
done
[ "$found" = 1 ] || { echo "FAIL: $program does not name the C library among: $needed"; status=1; }
exit "$status"
