#!/usr/bin/env bash
# The window's own context menu in the real window under Xvfb, driven by XTest (x_input). A
# right click on the connection dialog's backdrop asks for a menu of navigation items only,
# so no menu may open; a right click in the dialog's first field must then open the field's
# editing menu. GTK shows a menu as a window of its own, so the test lists the viewable
# windows of the display: a menu left open by the first click would sit at that click.
set -uo pipefail
app=$1
x_input=$2
source "$(dirname "$0")/window_setup.sh"
begin_window_test menu xwininfo "count the windows on the display"
start_display || exit 1
mkdir -p "$work/config" "$work/data" "$work/cache" "$work/shots"
cp "$QB_SHELL_DIR/window_menu.js" "$work/menu.js"

setpriv --pdeathsig TERM timeout 150 env XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  QUILLBOX_SELFTEST_EXIT_AFTER=connection_status QUILLBOX_SELFTEST_SCREENSHOT="$work/shots/menu.png" \
  QUILLBOX_SELFTEST_SCRIPT="$work/menu.js" NO_AT_BRIDGE=1 GTK_THEME=Adwaita "$app" >"$work/app.out" 2>"$work/app.err" &
QB_APP_PID=$!

# Waits, for at most 120 s, until the app has printed the line; fails the test otherwise.
wait_for_line() {
  for _ in $(seq 1200); do
    grep -q "$1" "$work/app.out" && return 0
    kill -0 "$QB_APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

# The viewable windows at the top of the display that lie on it, one "WIDTHxHEIGHT+X+Y" each
# (GTK keeps a small helper window viewable off the screen, at negative coordinates).
viewable_windows() {
  xwininfo -root -children | awk '/^ +0x/ { print $1 }' | while read -r id; do
    info=$(xwininfo -id "$id" 2>/dev/null) || continue
    grep -q "Map State: IsViewable" <<<"$info" || continue
    awk '/-geometry/ { print $2 }' <<<"$info"
  done | grep -v -- '+-'
}

if wait_for_line "^QUILLBOX_SELFTEST_REACHED menu-ready-at-"; then
  read -r field_x field_y < <(sed -n 's/^QUILLBOX_SELFTEST_REACHED menu-ready-at-\([0-9]*\)-\([0-9]*\)$/\1 \2/p' "$work/app.out")
  "$x_input" click 40 40 3
  check "the page was asked for a menu on the backdrop" 'wait_for_line "^QUILLBOX_SELFTEST_REACHED menu-asked-1-on-"'
  "$x_input" click "$field_x" "$field_y" 3
  check "the right click in the field then reached the page" 'wait_for_line "^QUILLBOX_SELFTEST_REACHED menu-asked-2-on-input$"'
  for _ in $(seq 300); do [ "$(viewable_windows | wc -l)" -ge 2 ] && break; sleep 0.1; done
  windows=$(viewable_windows | tr '\n' ' ')
  check "the field's menu is open beside the window, and only it (windows: $windows)" '[ "$(viewable_windows | wc -l)" -eq 2 ]'
  check "no menu opened at the backdrop's click (windows: $windows)" '! viewable_windows | grep -q "+4[0-9]+4[0-9]$"'
else
  check "the page reached menu-ready-at" false
fi
kill "$QB_APP_PID" 2>/dev/null
wait "$QB_APP_PID" 2>/dev/null
QB_APP_PID=""

[ "$failures" -eq 0 ] && echo "window menu test: all passed" || { cat "$work/app.out" "$work/app.err"; exit 1; }
