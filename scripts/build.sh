#!/usr/bin/env bash
# Configures and builds Quillbox in build/: every target, or only the targets
# named as arguments (./scripts/build.sh quillbox builds the window alone).
# The job count follows the free memory as well as the cores: one compile of a
# large test file takes about 600 MB, and a busy machine must not swap or kill.
# ccache is used when it is installed; paths are kept relative so checkouts in
# different folders share the cache.
set -euo pipefail
cd "$(dirname "$0")/.."

launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja "${launcher[@]}" >/dev/null

cores=$(nproc)
avail_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo 2>/dev/null || echo 0)
jobs=$(( avail_mb / 700 ))
[ "$jobs" -lt 1 ] && jobs=1
[ "$jobs" -gt "$cores" ] && jobs=$cores
ninja -C build -j "$jobs" "$@"
