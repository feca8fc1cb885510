#!/usr/bin/env bash
# Runs a command that never ends by itself (test_hash, or a line that
# builds and starts it), passes on its standard output until N lines have
# come from the first one matching REGEX on (from the first line when no
# -f is given), then ends it with SIGNAL (TERM unless -s says otherwise).
# A command that prints fewer lines within SECONDS is ended the same way,
# and a line on standard error says how many came. With -s none, the
# command's output is closed instead, with SIGPIPE ignored: it ends by
# itself at its next write (test_hash with "write error: Broken pipe" and
# status 1), so that a tool such as valgrind sees a normal exit.
#   tools/first_lines.sh [-f REGEX] [-s SIGNAL|none] N SECONDS COMMAND [ARG...]
# The exit status is the command's: killed by SIGNAL (128 + its number) when
# it was still running, its own when it ended first.
#
# This script's process becomes the command (exec), and a reader forked
# before the exec takes its lines and sends the signal. So under
# `valgrind --trace-children=yes` the command is the one instrumented
# process left, and its log is the log of this run; and a caller that waits
# for this script waits for the command itself. Only shell builtins run
# here, so nothing else is exec'd.
set -euo pipefail
from='' signal=TERM
while getopts f:s: option; do
  case $option in
    f) from=$OPTARG ;;
    s) signal=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 3 ] || { echo "usage: first_lines.sh [-f REGEX] [-s SIGNAL|none] N SECONDS COMMAND [ARG...]" >&2; exit 2; }
want=$1 seconds=$2
shift 2

# Microseconds since the epoch into $now, from bash's own clock: no
# subshell, so no fork per line.
tick() { now=${EPOCHREALTIME/[.,]/}; now=$((10#$now)); }

# Reads the command's output on its standard input; $$ is the command's PID.
# When the output ends, the command has ended (or will at its next write),
# so no signal goes to a PID that may no longer be its.
take_lines() {
  local now deadline got=0 counting=0 line left wait ended=0
  tick
  deadline=$((now + seconds * 1000000))
  [ -n "$from" ] || counting=1
  while [ "$got" -lt "$want" ]; do
    tick
    left=$((deadline - now))
    [ "$left" -gt 0 ] || break
    printf -v wait '%d.%06d' $((left / 1000000)) $((left % 1000000))
    IFS= read -r -t "$wait" line || {
      # Past 128: the time ran out. Otherwise the output ended, and a last
      # line without its newline is still shown.
      [ $? -gt 128 ] || ended=1
      [ -z "$line" ] || printf '%s' "$line"
      break
    }
    printf '%s\n' "$line"
    if [ "$counting" = 0 ] && [[ $line =~ $from ]]; then counting=1; fi
    [ "$counting" = 0 ] || got=$((got + 1))
  done
  if [ "$got" -lt "$want" ]; then
    local why="within $seconds s"
    [ "$ended" = 0 ] || why="before its output ended"
    echo "first_lines.sh: $1 printed $got of $want lines $why" >&2
  fi
  [ "$signal" = none ] || [ "$ended" = 1 ] || kill "-$signal" $$ 2>/dev/null || true
}

[ "$signal" != none ] || trap '' PIPE

exec > >(take_lines "$1")
exec "$@"
