# Sourced by the window tests (through tests/shell/window_setup.sh): a private
# X display and the app run on it, both gone when the test ends, however it
# ends.
#
# start_display starts Xvfb on a display number the server picks itself
# (-displayfd, so two tests started together never share one), kept up
# between the app runs of one test (-noreset), and exports
# DISPLAY. run_app LIMIT OUT ERR [NAME=VALUE...] APP runs the app there with
# that environment for at most LIMIT seconds. Both processes get TERM when the
# test script dies, even by SIGKILL (setpriv --pdeathsig); end_test_on_signals
# makes INT, TERM and HUP end the script at once, running its EXIT trap, which
# calls stop_display.
QB_XVFB_PID=""
QB_APP_PID=""
QB_DISPLAY_DIR=""

start_display() {
  QB_DISPLAY_DIR=$(mktemp -d /tmp/qb-display.XXXXXX)
  setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 1400x950x24 -nolisten tcp -noreset \
    3>"$QB_DISPLAY_DIR/number" >"$QB_DISPLAY_DIR/xvfb.log" 2>&1 &
  QB_XVFB_PID=$!
  # A busy machine may take its time; a server that has not said its
  # number within a minute is not coming.
  local deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    if grep -q '^[0-9][0-9]*$' "$QB_DISPLAY_DIR/number" 2>/dev/null; then
      export DISPLAY=":$(head -1 "$QB_DISPLAY_DIR/number")"
      return 0
    fi
    kill -0 "$QB_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "Xvfb did not start: $(tail -3 "$QB_DISPLAY_DIR/xvfb.log")"
  return 1
}

run_app() {
  local limit=$1 out=$2 err=$3
  shift 3
  setpriv --pdeathsig TERM timeout "$limit" env "$@" >"$out" 2>"$err" &
  QB_APP_PID=$!
  local status=0
  wait "$QB_APP_PID" || status=$?
  QB_APP_PID=""
  return "$status"
}

stop_display() {
  [ -n "$QB_APP_PID" ] && kill "$QB_APP_PID" 2>/dev/null
  if [ -n "$QB_XVFB_PID" ]; then
    kill "$QB_XVFB_PID" 2>/dev/null
    wait "$QB_XVFB_PID" 2>/dev/null
  fi
  QB_XVFB_PID=""
  [ -n "$QB_DISPLAY_DIR" ] && rm -rf "$QB_DISPLAY_DIR"
}

end_test_on_signals() {
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}
