#!/usr/bin/env bash
# Builds Quillbox and runs the window benchmark (bench/window_start_bench.cpp)
# on a private display and session bus: the app's first paint and idle memory
# against a bare WebKitGTK window.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec ./scripts/keyring_run.sh bash -c 'source tests/shell/display.sh
  trap stop_display EXIT
  start_display
  ./build/bench/window_start_bench "$@"' window-bench "$@"
