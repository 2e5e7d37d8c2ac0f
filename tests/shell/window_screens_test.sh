#!/usr/bin/env bash
# The main screens in the real window under Xvfb: the app boots with a page
# script that connects to a fixture SQLite database from the dialog and opens a
# table; the app writes window-{connection-dialog,overview,browse-grid}.png and
# prints a marker for each screen the page reached. The run uses a desktop
# locale whose decimal mark is a comma (when one can be built here), and the app
# must still keep the decimal point for numbers.
set -uo pipefail
app=$1
shot_dir=$2
source "$(dirname "$0")/window_setup.sh"
begin_window_test screens node "build the fixture"

build_fixture "$work/fixture.db"
sed "s|__FIXTURE_DB__|$work/fixture.db|" "$QB_SHELL_DIR/window_screens.js" >"$work/screens.js"

# A German desktop: built into a private folder so that nothing on the machine changes.
locale_env=()
mkdir -p "$work/locales"
# localedef may end with status 1 over harmless warnings; the built locale decides.
localedef -i de_DE -f UTF-8 "$work/locales/de_DE.UTF-8" >/dev/null 2>&1
if [ "$(LOCPATH="$work/locales" LC_ALL=de_DE.UTF-8 locale decimal_point 2>/dev/null)" = "," ]; then
  locale_env=(LOCPATH="$work/locales" LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8)
fi

screens=(connection-dialog overview browse-grid)
mkdir -p "$work/config" "$work/data" "$work/cache" "$shot_dir"
for screen in "${screens[@]}"; do rm -f "$shot_dir/window-$screen.png"; done
start_display || exit 1
run_app 300 "$work/app.out" "$work/app.err" "${locale_env[@]}" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  QUILLBOX_SELFTEST_EXIT_AFTER=connection_status QUILLBOX_SELFTEST_SCREENSHOT="$shot_dir/window-boot.png" \
  QUILLBOX_SELFTEST_SCRIPT="$work/screens.js" NO_AT_BRIDGE=1 "$app"
status=$?
check "the app exits 0 by itself (got $status)" '[ "$status" -eq 0 ]'
for screen in "${screens[@]}"; do
  check "the page reached $screen" 'grep -q "^QUILLBOX_SELFTEST_REACHED $screen$" "$work/app.out"'
  check "window-$screen.png was written" '[ -s "$shot_dir/window-$screen.png" ]'
done
check "the page script finished" 'grep -q "^QUILLBOX_SELFTEST_DONE$" "$work/app.out"'
check "nothing was loaded from outside the app" '! grep -q "^QUILLBOX_SELFTEST_OUTSIDE_REQUEST" "$work/app.out"'
if [ "${#locale_env[@]}" -gt 0 ]; then
  check "the desktop locale reached the app" 'grep -q "^QUILLBOX_SELFTEST_LOCALE ctype=de_DE.UTF-8 " "$work/app.out"'
  check "numbers keep the decimal point" 'grep -q "^QUILLBOX_SELFTEST_LOCALE .* decimal=\.$" "$work/app.out"'
else
  echo "note - no comma locale could be built here; the locale check did not run"
fi

[ "$failures" -eq 0 ] && echo "window screens test: all passed" || { cat "$work/app.out" "$work/app.err"; exit 1; }
