# Sourced by the window tests: what each of them sets up before its first app
# run, on top of the private display of tests/shell/display.sh.
#
# begin_window_test NAME [TOOL PURPOSE] skips the test (status 77) while the
# page is not built, or when TOOL is missing, then makes the test's work folder
# $work (/tmp/qb-NAME.XXXXXX); the folder and the display are removed when the
# script ends, however it ends. check TEXT CONDITION prints "ok - TEXT" or
# "FAIL - TEXT" and counts the failures in $failures. build_fixture PATH writes
# the page tests' fixture database to PATH. $QB_SHELL_DIR is this folder, where
# the scripts run in the page live.
QB_SHELL_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$QB_SHELL_DIR/display.sh"
failures=0

begin_window_test() {
  if [ ! -f "$QB_SHELL_DIR/../../ui/index.html" ]; then
    echo "SKIP: ui/index.html is not there yet"; exit 77
  fi
  if [ $# -ge 3 ] && ! command -v "$2" >/dev/null; then
    echo "SKIP: $2 is needed to $3"; exit 77
  fi
  work=$(mktemp -d "/tmp/qb-$1.XXXXXX")
  trap 'stop_display; rm -rf "$work"' EXIT
  end_test_on_signals
}

check() { if eval "$2"; then echo "ok - $1"; else echo "FAIL - $1"; failures=$((failures + 1)); fi; }

build_fixture() {
  node --input-type=module -e \
    "import { buildFixture } from '$QB_SHELL_DIR/../page/fixture.mjs'; buildFixture(process.argv[1]);" "$1"
}
