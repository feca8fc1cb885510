#!/bin/sh
# Prints the README's two commands exactly as it shows them, one a line: the
# lines of its fenced blocks tagged ci-command (```sh ci-command), in the
# README's order, build-and-start first, then the suite; blank lines and
# comments in them are not commands. CI and tools/fresh_root.sh run what this
# prints, so what they run cannot drift from what a newcomer reads, and any
# other example in the README is free to change.
#   tools/readme_commands.sh [README]   (default: the clone's README.md)
awk '/^```/ {
       if (inside) { inside = 0; next }
       n = split(substr($0, 4), words, " ")
       for (i = 1; i <= n; i++) if (words[i] == "ci-command") inside = 1
       next
     }
     inside && !/^[[:space:]]*(#|$)/ { print }' "${1:-$(dirname "$0")/../README.md}"
