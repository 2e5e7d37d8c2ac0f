#!/usr/bin/env bash
# keyring_run.sh CMD...: runs CMD on a private D-Bus session bus with an
# unlocked throwaway keyring, so credential-store tests never touch the
# user's own keyring. The bus, the keyring daemon and the services the bus
# started are gone when CMD ends, also after a failure, Ctrl+C, TERM or HUP,
# and the keyring's folder is removed.
set -uo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: $0 CMD..." >&2
  exit 2
fi

QB_KEYRING_HOME=$(mktemp -d /tmp/qb-keyring.XXXXXX)
export QB_KEYRING_HOME
BUS_PID=""
KEYRING_PID=""
CHILD=""

stop_all() {
  # CMD runs in a process group of its own (job control below): all of it goes.
  [ -n "$CHILD" ] && kill -TERM -- "-$CHILD" 2>/dev/null
  [ -n "$KEYRING_PID" ] && kill "$KEYRING_PID" 2>/dev/null
  # Services the bus started (the accessibility bus, its registry) leave
  # once the bus is gone.
  [ -n "$BUS_PID" ] && kill "$BUS_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$QB_KEYRING_HOME"
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

export XDG_DATA_HOME=$QB_KEYRING_HOME/data
export XDG_RUNTIME_DIR=$QB_KEYRING_HOME/run
mkdir -p -m 700 "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"

# The session bus, on a socket in the throwaway folder.
dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" --print-address=3 \
  3>"$QB_KEYRING_HOME/bus-address" >"$QB_KEYRING_HOME/bus.log" 2>&1 &
BUS_PID=$!
for _ in $(seq 100); do [ -s "$QB_KEYRING_HOME/bus-address" ] && break; sleep 0.05; done
[ -s "$QB_KEYRING_HOME/bus-address" ] || { echo "keyring_run: the session bus did not start" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$QB_KEYRING_HOME/bus-address")
export DBUS_SESSION_BUS_ADDRESS

# The keyring daemon in the foreground of its own process, so that it has a
# process id of ours; it reads the password that unlocks it from stdin and
# listens on the control socket in XDG_RUNTIME_DIR.
printf '%s' 'ci-keyring-pass' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$QB_KEYRING_HOME/keyring.log" 2>&1 &
KEYRING_PID=$!
export GNOME_KEYRING_CONTROL=$XDG_RUNTIME_DIR/keyring
for _ in $(seq 100); do [ -S "$GNOME_KEYRING_CONTROL/control" ] && break; sleep 0.05; done
[ -S "$GNOME_KEYRING_CONTROL/control" ] \
  || { echo "keyring_run: the keyring did not start: $(cat "$QB_KEYRING_HOME/keyring.log")" >&2; exit 1; }

# Tests that need the throwaway keyring look for this mark.
export QB_KEYRING_INNER=1

# CMD in a process group of its own, so that a signal to this script reaches
# all of it; Ctrl+C in a terminal reaches this script, which passes it on.
set -m
"$@" &
CHILD=$!
set +m
rc=0
wait "$CHILD" || rc=$?
CHILD=""
exit "$rc"
