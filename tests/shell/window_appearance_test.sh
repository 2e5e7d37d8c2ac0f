#!/usr/bin/env bash
# Languages and appearance in the real window under Xvfb, in two runs sharing one
# settings folder. The first runs on a dark GTK desktop (GTK_THEME=Adwaita:dark): the
# page must report the dark preference and paint dark on "System", then walks the main
# screens in Japanese and German; the second runs on a light desktop and must start in
# the Hindi the first one stored. Screenshots: window-<step>.png in the given folder.
set -uo pipefail
app=$1
shot_dir=$2
source "$(dirname "$0")/window_setup.sh"
begin_window_test appearance node "build the fixture"

build_fixture "$work/fixture.db"
mkdir -p "$work/config" "$work/data" "$work/cache" "$shot_dir"

run_phase() {
  local phase=$1; shift
  sed -e "s|__FIXTURE_DB__|$work/fixture.db|" -e "s|__PHASE__|$phase|" "$QB_SHELL_DIR/window_appearance.js" >"$work/$phase.js"
  env "$@" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    QUILLBOX_SELFTEST_EXIT_AFTER=connection_status QUILLBOX_SELFTEST_SCREENSHOT="$shot_dir/window-appearance-boot.png" \
    QUILLBOX_SELFTEST_SCRIPT="$work/$phase.js" NO_AT_BRIDGE=1 \
    timeout 300 xvfb-run -a -s "-screen 0 1400x950x24" "$app" >"$work/$phase.out" 2>"$work/$phase.err"
}

run_phase first GTK_THEME=Adwaita:dark
status=$?
check "the dark-desktop run exits 0 (got $status)" '[ "$status" -eq 0 ]'
# Few steps: the app gives its self-test 90 s in all, also on a busy machine.
for step in system-dark-connection-dialog ja-dark-connection-dialog ja-dark-overview de-light-structure; do
  check "the page reached $step" 'grep -q "^QUILLBOX_SELFTEST_REACHED $step$" "$work/first.out"'
done
check "the dark-desktop script finished" 'grep -q "^QUILLBOX_SELFTEST_DONE$" "$work/first.out"'

run_phase second GTK_THEME=Adwaita
status=$?
check "the light-desktop run exits 0 (got $status)" '[ "$status" -eq 0 ]'
check "the page started in the stored language, light" 'grep -q "^QUILLBOX_SELFTEST_REACHED hi-light-connection-dialog$" "$work/second.out"'
check "the light-desktop script finished" 'grep -q "^QUILLBOX_SELFTEST_DONE$" "$work/second.out"'

[ "$failures" -eq 0 ] && echo "window appearance test: all passed" || { cat "$work"/*.out "$work"/*.err; exit 1; }
