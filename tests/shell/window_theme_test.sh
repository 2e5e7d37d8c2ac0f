#!/usr/bin/env bash
# The window's first frames in the chosen appearance. The app runs under Xvfb while
# frame_probe (tests/shell/frame_probe.cpp) reads the middle of its window; from the first
# frame that shows the window until the page has booted, every frame must be dark when
# "dark" is stored, or "system" on a dark GTK desktop, and never dark when "light" is
# stored on a dark desktop. Xvfb's root window is black, so black means "no window yet".
set -uo pipefail
app=$1
probe=$2
source "$(dirname "$0")/window_setup.sh"
begin_window_test theme
start_display || exit 1

# run_with_theme NAME THEME [NAME=VALUE...]: one start with THEME stored in config.json;
# the colours seen go to $work/NAME.frames, one "r g b luma" per line.
run_with_theme() {
  local name=$1 theme=$2
  shift 2
  mkdir -p "$work/$name/config/quillbox" "$work/$name/data" "$work/$name/cache"
  printf '{"edit_mode": false, "tour_dismissed": true, "saved_queries": [], "connections": [],\n  "ai": {"active_provider": "openai", "providers": {}}, "theme": "%s"}\n' "$theme" \
    >"$work/$name/config/quillbox/config.json"
  "$probe" 200 440 280 400 300 >"$work/$name.frames" &
  local probe_pid=$!
  run_app 180 "$work/$name.out" "$work/$name.err" "$@" \
    XDG_CONFIG_HOME="$work/$name/config" XDG_DATA_HOME="$work/$name/data" XDG_CACHE_HOME="$work/$name/cache" \
    QUILLBOX_SELFTEST_EXIT_AFTER=connection_status NO_AT_BRIDGE=1 "$app"
  local status=$?
  kill "$probe_pid" 2>/dev/null
  wait "$probe_pid" 2>/dev/null
  check "$name: the app exits 0 by itself (got $status)" '[ "$status" -eq 0 ]'
  check "$name: the page booted" 'grep -q "^QUILLBOX_SELFTEST_REACHED connection_status$" "$work/$name.out"'
  check "$name: the window was seen" 'grep -qv "^0 0 0 0$" "$work/$name.frames"'
}

# Frames by lightness (Rec. 709 luma, 0-255), leaving out black: "light" when the mean is above
# 128; "dark" when even the lightest pixel is below 64 (a frame caught half drawn over black is
# dark on average, but its drawn part is not).
frames_of() {
  awk -v kind="$2" '!($1 == 0 && $2 == 0 && $3 == 0 && $4 == 0) { luma = 0.2126 * $1 + 0.7152 * $2 + 0.0722 * $3;
    if ((kind == "light" && luma > 128) || (kind == "dark" && $4 < 64)) print }' "$work/$1.frames"
}

run_with_theme stored-dark dark GTK_THEME=Adwaita
check "stored-dark: no light frame (saw: $(frames_of stored-dark light | head -3 | tr '\n' ','))" '[ -z "$(frames_of stored-dark light)" ]'

run_with_theme system-on-dark-desktop system GTK_THEME=Adwaita:dark
check "system-on-dark-desktop: no light frame (saw: $(frames_of system-on-dark-desktop light | head -3 | tr '\n' ','))" \
  '[ -z "$(frames_of system-on-dark-desktop light)" ]'

run_with_theme stored-light light GTK_THEME=Adwaita:dark
check "stored-light: no dark frame (saw: $(frames_of stored-light dark | head -3 | tr '\n' ','))" '[ -z "$(frames_of stored-light dark)" ]'

[ "$failures" -eq 0 ] && echo "window theme test: all passed" || { cat "$work"/*.err; exit 1; }
