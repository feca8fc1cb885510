#!/bin/sh
# Prints the README's two commands exactly as it shows them, one a line: the
# lines of its fenced blocks tagged ci-command (```sh ci-command), in the
# README's order, build-and-start first, then the suite; blank lines and
# comments in them are not commands. CI and tools/fresh_root.sh run what this
# prints, so what they run cannot drift from what a newcomer reads, and any
# other example in the README is free to change.
# With TAG package-command, the lines of the blocks so tagged instead: the
# Debian package's commands, which tools/fresh_root.sh runs after the two.
#   tools/readme_commands.sh [README [TAG]]   (default: the clone's
#                                             README.md, ci-command)
awk -v tag="${2:-ci-command}" '/^```/ {
       if (inside) { inside = 0; next }
       n = split(substr($0, 4), words, " ")
       for (i = 1; i <= n; i++) if (words[i] == tag) inside = 1
       next
     }
     inside && !/^[[:space:]]*(#|$)/ { print }' "${1:-$(dirname "$0")/../README.md}"
