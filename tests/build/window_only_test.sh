#!/usr/bin/env bash
# ./scripts/run builds the window target alone; that must stay small: none of
# its inputs may come from the tests, the fuzzers or the benchmarks, so that a
# first start does not wait for them.
set -uo pipefail
build_dir=$1
inputs=$(ninja -C "$build_dir" -t inputs quillbox) || { echo "FAIL - ninja could not list the inputs of quillbox"; exit 1; }
extra=$(printf '%s\n' "$inputs" | grep -E '(^|/)(tests|bench)/|fuzz' || true)
if [ -n "$extra" ]; then
  printf '%s\n' "$extra" | head -20
  echo "FAIL - the window target needs test, fuzzer or benchmark inputs"
  exit 1
fi
echo "window target: no test, fuzzer or benchmark inputs"
