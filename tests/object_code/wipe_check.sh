#!/bin/sh
# Checks in a built binary's object code that each named function reaches
# explicit_bzero, itself or through the functions it calls or jumps to. A
# wipe written as a plain memset of a context that dies can be deleted by
# the optimiser, and no test of the wiped bytes would see it: a test that
# looks at the context keeps it alive.
#   wipe_check.sh OBJDUMP BINARY SYMBOL...   (GNU objdump; SYMBOL: the mangled name)
set -eu
objdump=$1
binary=$2
shift 2

listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
"$objdump" -d --no-show-raw-insn "$binary" >"$listing"

status=0
for symbol in "$@"; do
  # The calls and jumps of each function by name (offsets dropped), then a
  # walk from SYMBOL through them. Fortified builds call __explicit_bzero_chk.
  # Direct calls only: a -fno-plt build's indirect calls through the GOT
  # would fail here, on the safe side.
  path=$(awk -v start="$symbol" '
    /^[0-9a-f]+ <.*>:$/ { fn = $2; gsub(/[<>:]/, "", fn); next }
    fn != "" && /\t(call|jmp)[a-z]* +[0-9a-f]+ </ {
      t = $0; sub(/.*</, "", t); sub(/>.*/, "", t); sub(/\+0x[0-9a-f]+$/, "", t)
      if (t != fn) edges[fn] = edges[fn] " " t
    }
    END {
      queue[1] = start; via[start] = start; n = 1
      for (i = 1; i <= n; i++) {
        f = queue[i]
        if (f ~ /explicit_bzero/) { print via[f]; exit }
        k = split(edges[f], to, " ")
        for (j = 1; j <= k; j++) if (!(to[j] in via)) { via[to[j]] = via[f] " -> " to[j]; queue[++n] = to[j] }
      }
    }' "$listing")
  if [ -n "$path" ]; then
    echo "$symbol wipes: $path"
  elif ! grep -q "<$symbol>:" "$listing"; then
    echo "FAIL: no function $symbol in $binary" >&2
    status=1
  else
    echo "FAIL: $symbol never reaches explicit_bzero in $binary: its wipe is gone" >&2
    status=1
  fi
done
exit $status
