#!/usr/bin/env bash
# Runs the benchmarks by hand (never part of `make test`): prints figures, asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
for script in bench/*.mjs; do
  echo "== $script =="
  xvfb-run -a -s "-screen 0 1600x1000x24" node "$script" "$BUILD_DIR" || echo "(failed: $script)"
done
if [ -d "$BUILD_DIR/bench" ]; then
  for exe in "$BUILD_DIR"/bench/*; do
    if [ -x "$exe" ] && [ -f "$exe" ]; then
      echo "== $exe =="
      "$exe" || echo "(failed: $exe)"
    fi
  done
fi
