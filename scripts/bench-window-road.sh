#!/usr/bin/env bash
# Builds Quillbox and runs the window road benchmark (bench/window_road.mjs)
# on a private display and session bus: page -> host -> page through the real
# window against loopback HTTP to the test host, and a large export against
# sqlite3 -json. With --grid first it runs the grid's benchmark in the window
# instead (bench/window_grid.mjs). Other options go to the benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
bench=bench/window_road.mjs
if [ "${1:-}" = "--grid" ]; then
  bench=bench/window_grid.mjs
  shift
fi
exec ./scripts/keyring_run.sh bash -c 'source tests/shell/display.sh
  trap stop_display EXIT
  start_display
  node "$0" "$@"' "$bench" "$@"
