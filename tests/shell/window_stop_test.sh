#!/usr/bin/env bash
# Stop in the real window (tests/shell/window_stop.js): command_stop is
# answered on the window's main thread beside the query it stops, and closing
# the window stops a running dump import, which then leaves no file behind.
set -uo pipefail
app=$1
source "$(dirname "$0")/window_setup.sh"
begin_window_test stop node "build the fixture"

build_fixture "$work/fixture.db"
printf 'CREATE TABLE t (x INTEGER);\nINSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c;\n' \
  >"$work/endless.sql"
sed -e "s|__FIXTURE_DB__|$work/fixture.db|" -e "s|__DUMP__|$work/endless.sql|" "$QB_SHELL_DIR/window_stop.js" >"$work/script.js"

mkdir -p "$work/config" "$work/data" "$work/cache"
start_display || exit 1
run_app 300 "$work/app.out" "$work/app.err" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  QUILLBOX_SELFTEST_EXIT_AFTER=connection_status QUILLBOX_SELFTEST_SCRIPT="$work/script.js" NO_AT_BRIDGE=1 "$app"
status=$?
check "the app exits 0 by itself (got $status)" '[ "$status" -eq 0 ]'
check "the stopped query answered Stopped. and the next one ran" 'grep -q "^QUILLBOX_SELFTEST_REACHED stopped$" "$work/app.out"'
check "the page script finished" 'grep -q "^QUILLBOX_SELFTEST_DONE$" "$work/app.out"'
check "the import stopped by the closed window left no file" \
  '[ -z "$(find "$work/data/quillbox/imports" -type f 2>/dev/null)" ]'

[ "$failures" -eq 0 ] && echo "window stop test: all passed" || { cat "$work/app.out" "$work/app.err"; exit 1; }
