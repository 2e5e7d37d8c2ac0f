#!/usr/bin/env bash
# keyring_run.sh CMD...: runs CMD on a private D-Bus session bus with an
# unlocked throwaway keyring, so credential-store tests never touch the
# user's own keyring.
set -euo pipefail
if [ -z "${QB_KEYRING_INNER:-}" ]; then
  QB_KEYRING_HOME=$(mktemp -d /tmp/qb-keyring.XXXXXX)
  export QB_KEYRING_HOME
  rc=0
  QB_KEYRING_INNER=1 dbus-run-session -- "$0" "$@" || rc=$?
  rm -rf "$QB_KEYRING_HOME"
  exit $rc
fi
export XDG_DATA_HOME=$QB_KEYRING_HOME/data
export XDG_RUNTIME_DIR=$QB_KEYRING_HOME/run
mkdir -p -m 700 "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
eval "$(printf '%s' 'ci-keyring-pass' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
"$@"
