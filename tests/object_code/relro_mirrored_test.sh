#!/usr/bin/env bash
# The loader writes the tool's RELRO span (and the dynamic section in it)
# before it makes it read-only, so those pages are the process's own copies
# and the comparison with memory passes over them. Their bytes are compared
# all the same where a read-only segment's last page maps the same file
# page unwritten (the read-only data segment's, or on most architectures,
# which keep read-only data in the code, the code segment's), as GNU ld lays
# the tool out today. A layout that put any byte of either span past such a
# page would leave it uncompared, unseen: each span must lie within the file
# pages of a PT_LOAD that is not writable, as the runtime's page size rounds
# them.
#   relro_mirrored_test.sh READELF PROGRAM PAGE_SIZE
set -euo pipefail
readelf=$1 program=$2 page=$3
headers=$("$readelf" -lW "$program")
lows=() highs=() spans=()
# Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align; the flags are
# "R", "RW", "R E" (two words) or "RWE".
while read -r type offset _ _ filesz _ flags rest; do
  case $type in
    LOAD)
      case "$flags $rest" in "R 0x"* | "R E 0x"*) ;; *) continue ;; esac
      start=$((offset)) end=$((offset + filesz))
      lows+=($((start - start % page)))
      highs+=($(((end + page - 1) / page * page)))
      ;;
    GNU_RELRO | DYNAMIC) spans+=("$type:$((offset)):$((offset + filesz))") ;;
  esac
done <<<"$headers"
[ ${#spans[@]} -gt 0 ] || { echo "FAIL: $program has no RELRO span"; exit 1; }
status=0
for span in "${spans[@]}"; do
  IFS=: read -r name from to <<<"$span"
  held=0
  for i in "${!lows[@]}"; do
    if [ "${lows[$i]}" -le "$from" ] && [ "$to" -le "${highs[$i]}" ]; then held=1; fi
  done
  if [ "$held" = 0 ]; then
    printf "FAIL: %s: its %s span, file bytes 0x%x-0x%x, lies outside every read-only segment's pages\n" \
      "$program" "$name" "$from" "$to"
    status=1
  fi
done
exit "$status"
