#!/usr/bin/env bash
# The real window under Xvfb: with empty settings folders the app starts, the
# page boots as far as connection_status, the default config.json appears and
# a screenshot is written; a config.json that is not JSON ends start-up with
# status 101 and the setup message, leaving the file as it was. Each of the
# start page's scripts and style sheets is fetched once, and the desktop sees
# the window's icons.
set -uo pipefail
app=$1
shot_dir=$2
source "$(dirname "$0")/window_setup.sh"
begin_window_test window
start_display || exit 1

start_app() {
  run_app 240 "$work/$1.out" "$work/$1.err" \
    XDG_CONFIG_HOME="$work/$1/config" XDG_DATA_HOME="$work/$1/data" XDG_CACHE_HOME="$work/$1/cache" \
    QUILLBOX_SELFTEST_EXIT_AFTER=connection_status QUILLBOX_SELFTEST_SCREENSHOT="$shot_dir/window-test.png" \
    NO_AT_BRIDGE=1 "$app"
}

mkdir -p "$work/fresh" "$shot_dir"
rm -f "$shot_dir/window-test.png"
start_app fresh; status=$?
check "fresh start exits 0 by itself (got $status)" '[ "$status" -eq 0 ]'
check "the page reached connection_status" 'grep -q "^QUILLBOX_SELFTEST_REACHED connection_status$" "$work/fresh.out"'
check "the default config.json exists" '[ -s "$work/fresh/config/quillbox/config.json" ]'
check "the screenshot was written" '[ -s "$shot_dir/window-test.png" ]'
check "the desktop sees the window's three icons" \
  'grep -q "^QUILLBOX_SELFTEST_WINDOW_ICONS 32x32 128x128 256x256$" "$work/fresh.out"'
check "nothing was loaded from outside the app" '! grep -q "^QUILLBOX_SELFTEST_OUTSIDE_REQUEST" "$work/fresh.out"'
# A script or style sheet fetched ahead while the parser waits is kept for
# it, not fetched a second time when the parser reaches it.
check "the start page's scripts and style sheets were each fetched once" \
  '[ -z "$(grep "^QUILLBOX_SELFTEST_LOAD .*\.\(js\|css\)$" "$work/fresh.out" | sort | uniq -d)" ] &&
   grep -q "^QUILLBOX_SELFTEST_LOAD quillbox://app/js/quillbox-admin.js$" "$work/fresh.out"'

mkdir -p "$work/broken/config/quillbox"
printf '{ this is not json' >"$work/broken/config/quillbox/config.json"
cp "$work/broken/config/quillbox/config.json" "$work/broken.before"
start_app broken; status=$?
check "a broken config.json exits 101 (got $status)" '[ "$status" -eq 101 ]'
check "the setup message names the load error" \
  'grep -q "^Failed to setup app: error encountered during setup hook: ." "$work/broken.err"'
check "the broken file is unchanged" 'cmp -s "$work/broken.before" "$work/broken/config/quillbox/config.json"'

[ "$failures" -eq 0 ] && echo "window test: all passed" || { cat "$work"/*.err; exit 1; }
