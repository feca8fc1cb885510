#!/bin/sh
# Prints the README's two commands exactly as it shows them, one a line: the
# indented lines of its "Build and run" section, build-and-start first, then
# the suite. CI and tools/fresh_root.sh run what this prints, so what they
# run cannot drift from what a newcomer reads.
cd "$(dirname "$0")/.." &&
  awk '/^## /{inside = ($0 == "## Build and run")} inside && /^    [^ ]/{sub(/^    /, ""); print}' README.md
