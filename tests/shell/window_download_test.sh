#!/usr/bin/env bash
# The window's save dialog for downloads, answered through the self-test hook
# QUILLBOX_SELFTEST_SAVE_AS: an export saved to a chosen path replaces the
# file there and the page says where it went; a cancelled dialog writes
# nothing anywhere and the page says so; a bulk export of two tables asks
# once for a folder and saves both files there, next to a file it keeps.
set -uo pipefail
app=$1
source "$(dirname "$0")/window_setup.sh"
begin_window_test download node "build the fixture"

build_fixture "$work/fixture.db"

# run_case NAME SAVE_AS EXPECTED_TOAST [BULK]
run_case() {
  local home=$work/$1
  mkdir -p "$home/config" "$home/data" "$home/cache" "$home/Downloads"
  sed -e "s|__FIXTURE_DB__|$work/fixture.db|" -e "s|__EXPECTED_TOAST__|$3|g" -e "s|__BULK__|${4:-false}|" \
    "$QB_SHELL_DIR/window_download.js" >"$work/$1.js"
  HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  XDG_DOWNLOAD_DIR=$home/Downloads QUILLBOX_SELFTEST_EXIT_AFTER=connection_status QUILLBOX_SELFTEST_SAVE_AS="$2" \
  QUILLBOX_SELFTEST_SCRIPT="$work/$1.js" NO_AT_BRIDGE=1 \
  timeout 300 xvfb-run -a -s "-screen 0 1400x950x24" "$app" >"$work/$1.out" 2>"$work/$1.err"
}

target=$work/chosen/orders.csv
mkdir -p "$work/chosen"
printf 'an older file that the user agreed to replace' >"$target"
run_case saved "$target" "Saved to $target"; status=$?
check "the save run exits 0 by itself (got $status)" '[ "$status" -eq 0 ]'
check "the page said where the file went" 'grep -q "^QUILLBOX_SELFTEST_DONE$" "$work/saved.out"'
check "the export replaced the chosen file" \
  '[ "$(cat "$target")" = "$(printf "id,user_id,total\n1,1,9.5\n2,2,120.25")" ]'
check "nothing else was written" '[ -z "$(find "$work/saved" -name "quillbox-*")" ]'

run_case cancelled "" "Nothing was saved."; status=$?
check "the cancel run exits 0 by itself (got $status)" '[ "$status" -eq 0 ]'
check "the page said nothing was saved" 'grep -q "^QUILLBOX_SELFTEST_DONE$" "$work/cancelled.out"'
check "a cancelled dialog wrote no file" '[ -z "$(find "$work/cancelled" -name "quillbox-*" -o -name "*.csv*")" ]'

folder=$work/bulk-folder
mkdir -p "$folder"
printf 'kept' >"$folder/quillbox-app_logs.csv"
run_case bulk "$folder" "Exported 2 tables." true; status=$?
check "the bulk run exits 0 by itself (got $status)" '[ "$status" -eq 0 ]'
check "the page said both tables were exported" 'grep -q "^QUILLBOX_SELFTEST_DONE$" "$work/bulk.out"'
check "both files are in the one folder asked for" \
  '[ -f "$folder/quillbox-app_orders.csv" ] && [ -f "$folder/quillbox-app_logs (2).csv" ]'
check "a file already there is kept" '[ "$(cat "$folder/quillbox-app_logs.csv")" = "kept" ]'
check "the second file holds its table" '[ "$(head -1 "$folder/quillbox-app_logs (2).csv")" = "line,level" ]'

[ "$failures" -eq 0 ] && echo "window download test: all passed" || { cat "$work"/*.out "$work"/*.err; exit 1; }
