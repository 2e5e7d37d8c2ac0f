#!/usr/bin/env bash
# The shipped window reads no environment variable of its own and holds no
# test hook: none of the hooks' names is in its binary. The window's test
# build, made from the same sources, holds every one of them, which shows
# that the names looked for are the ones the hooks use.
set -uo pipefail
shipped=$1
test_build=$2
failures=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; failures=$((failures + 1)); fi; }

for name in QUILLBOX_SELFTEST_SCRIPT QUILLBOX_SELFTEST_SCREENSHOT QUILLBOX_SELFTEST_EXIT_AFTER \
  QUILLBOX_SELFTEST_SAVE_AS QUILLBOX_BENCH_MARKS quillboxSelftest; do
  check "the shipped window does not know $name" '! grep -aqF "$name" "$shipped"'
  check "the test build knows $name" 'grep -aqF "$name" "$test_build"'
done

[ "$failures" -eq 0 ] && echo "no test hooks test: all passed" || exit 1
