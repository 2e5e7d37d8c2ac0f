#!/usr/bin/env bash
# The window stays responsive while a command runs: under Xvfb the page starts
# a query that keeps SQLite busy until the page stops it
# (tests/shell/window_responsive.js); meanwhile the page's timer keeps
# ticking, the app takes two screenshots of a marker painted in two colours,
# which must differ, and the replies arrive in the order the calls were sent.
set -uo pipefail
app=$1
shot_dir=$2
source "$(dirname "$0")/window_setup.sh"
begin_window_test responsive sqlite3 "build the database"

sqlite3 "$work/busy.db" "CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);"
sed -e "s|__DATABASE__|$work/busy.db|" "$QB_SHELL_DIR/window_responsive.js" >"$work/script.js"

mkdir -p "$work/config" "$work/data" "$work/cache" "$shot_dir"
rm -f "$shot_dir/window-busy-red.png" "$shot_dir/window-busy-blue.png"
start_display || exit 1
run_app 300 "$work/app.out" "$work/app.err" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  QUILLBOX_SELFTEST_EXIT_AFTER=connection_status QUILLBOX_SELFTEST_SCREENSHOT="$shot_dir/window-responsive.png" \
  QUILLBOX_SELFTEST_SCRIPT="$work/script.js" NO_AT_BRIDGE=1 "$app"
status=$?
check "the app exits 0 by itself (got $status)" '[ "$status" -eq 0 ]'
check "the page found the window responsive" 'grep -q "^QUILLBOX_SELFTEST_DONE$" "$work/app.out"'
check "the screenshots taken while the query ran show the marker's two colours" \
  '[ -s "$shot_dir/window-busy-red.png" ] && [ -s "$shot_dir/window-busy-blue.png" ] &&
   ! cmp -s "$shot_dir/window-busy-red.png" "$shot_dir/window-busy-blue.png"'

[ "$failures" -eq 0 ] && echo "window responsive test: all passed" || { cat "$work/app.out" "$work/app.err"; exit 1; }
