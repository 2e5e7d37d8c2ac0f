#!/usr/bin/env bash
# A build with nothing changed must do no work: configures a scratch build of
# this source tree, builds the embedded page bundle and its library, then
# builds them again and expects Ninja to find nothing to do. A generated file
# whose dependency list Ninja cannot use is rebuilt on every run, and with it
# every binary that links it.
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/qb-nochange.XXXXXX)
trap 'rm -rf "$work"' EXIT
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$source_dir" -B "$work" -G Ninja "${launcher[@]}" >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log"; echo "FAIL - configure"; exit 1; }
ninja -C "$work" quillbox_assets >"$work/first.log" 2>&1 || { cat "$work/first.log"; echo "FAIL - first build"; exit 1; }
ninja -C "$work" -d explain quillbox_assets >"$work/second.log" 2>&1
if grep -q "^ninja: no work to do" "$work/second.log"; then
  echo "no-change build: nothing rebuilt"
else
  grep -v "VerifyGlobs\|verify_globs" "$work/second.log"
  echo "FAIL - a second build with nothing changed did work"
  exit 1
fi
