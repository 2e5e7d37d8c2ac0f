#!/usr/bin/env bash
# The window stays up under bursts of host calls: the page keeps 40 calls in
# flight for 60 rounds (2,400 calls, replies from about 50 bytes to 5 MiB; see
# tests/shell/window_burst.js) and checks every answer. A window whose reply
# path mixes threads or JavaScript engines ends within seconds of this.
set -uo pipefail
app=$1
source "$(dirname "$0")/window_setup.sh"
begin_window_test burst sqlite3 "build the database"

sqlite3 "$work/burst.db" "CREATE TABLE t (id INTEGER PRIMARY KEY, txt TEXT);
  WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 5000)
  INSERT INTO t SELECT i, hex(randomblob(300)) FROM c;"
sed -e "s|__DATABASE__|$work/burst.db|" "$QB_SHELL_DIR/window_burst.js" >"$work/script.js"

mkdir -p "$work/config" "$work/data" "$work/cache"
start_display || exit 1
run_app 300 "$work/app.out" "$work/app.err" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  QUILLBOX_SELFTEST_EXIT_AFTER=connection_status QUILLBOX_SELFTEST_SCREENSHOT="$work/boot.png" \
  QUILLBOX_SELFTEST_SCRIPT="$work/script.js" NO_AT_BRIDGE=1 "$app"
status=$?
check "the app exits 0 by itself (got $status)" '[ "$status" -eq 0 ]'
check "the page got every answer right" 'grep -q "^QUILLBOX_SELFTEST_DONE$" "$work/app.out"'

[ "$failures" -eq 0 ] && echo "window burst test: all passed" || { tail -c 4000 "$work/app.out" "$work/app.err"; exit 1; }
