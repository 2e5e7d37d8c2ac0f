#!/usr/bin/env bash
# db_servers.sh CMD...: runs CMD with a throwaway MariaDB and PostgreSQL
# server on 127.0.0.1, each with a test database and a password user, and
# stops both and removes their data when CMD ends, however it ends: after a
# failure, Ctrl+C, TERM or HUP, CMD is ended first, then the servers.
#
# The coordinates reach CMD as QB_MYSQL_{HOST,PORT,USER,PASSWORD,DATABASE}
# and QB_PG_{HOST,PORT,USER,PASSWORD,DATABASE}, and QB_MYSQL_ADMIN_SOCKET and
# QB_PG_ADMIN_SOCKET (the superusers' local sockets). The user may also create
# databases (on MariaDB those named qbt_...), so that tests running in
# parallel each work in a database of their own. A server that cannot be
# started is reported as QB_MYSQL_UNAVAILABLE / QB_PG_UNAVAILABLE (the reason)
# instead; its tests then skip, or fail when CI=true, and in CI this script
# exits non-zero as well. Only the servers started here are ever addressed:
# every command names this run's own socket, data folder or process id.
#
# With QB_DB_SERVERS_RESTARTABLE=1, CMD also gets QB_MYSQL_RESTART and
# QB_PG_RESTART: commands that restart this run's server on the same port
# and data, for tests of a server that goes away under a live session. Only
# a run of its own should offer them, never one that parallel tests share.
set -uo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: $0 CMD..." >&2
  exit 2
fi

ROOT=$(mktemp -d /tmp/qb-dbservers.XXXXXX)
chmod 755 "$ROOT"
MARIA_DIR=$ROOT/maria
PG_DIR=$ROOT/pg
MARIA_PID=""
PG_STARTED=""
CHILD=""
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)

# A fresh random password per run, with a space, quotes, a backslash and an
# equals sign in it so the clients are shown to pass passwords through as typed.
random_hex() { head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
TRICKY_SUFFIX=" q'\\x=y"

# A port that nothing on 127.0.0.1 answers on right now.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

stop_servers() {
  if [ -n "$CHILD" ]; then
    kill -TERM -- "-$CHILD" 2>/dev/null
    wait "$CHILD" 2>/dev/null
  fi
  # A restarted server runs under a new process id, which its pid file holds.
  if [ -s "$MARIA_DIR/pid" ]; then MARIA_PID=$(cat "$MARIA_DIR/pid" 2>/dev/null || echo "$MARIA_PID"); fi
  if [ -n "$MARIA_PID" ] && kill -0 "$MARIA_PID" 2>/dev/null; then
    mariadb-admin --no-defaults --socket="$MARIA_DIR/sock" -uroot shutdown >/dev/null 2>&1 \
      || kill "$MARIA_PID" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$MARIA_PID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$MARIA_PID" 2>/dev/null
  fi
  if [ -n "$PG_STARTED" ]; then
    runuser -u postgres -- "$PGBIN/pg_ctl" -D "$PG_DIR/data" -m fast -w stop >/dev/null 2>&1
  fi
  rm -rf "$ROOT"
}
trap stop_servers EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

start_mariadb() {
  command -v mariadbd >/dev/null || { echo "mariadbd is not installed"; return 1; }
  local port password
  port=$(free_port) || { echo "no free port"; return 1; }
  password="$(random_hex)$TRICKY_SUFFIX"
  mkdir -p "$MARIA_DIR"
  # MariaDB runs as root only with --user=root; --no-defaults ignores /etc/mysql.
  mariadb-install-db --no-defaults --user=root --datadir="$MARIA_DIR/data" \
    --auth-root-authentication-method=socket --skip-test-db >"$MARIA_DIR/install.log" 2>&1 \
    || { echo "mariadb-install-db failed: $(tail -3 "$MARIA_DIR/install.log")"; return 1; }
  # A temporary folder of its own: the servers of parallel test runs would
  # otherwise share /tmp for their internal temporary tables.
  mkdir -p "$MARIA_DIR/tmp"
  local up="" attempt
  for attempt in 1 2 3 4 5; do
    mariadbd --no-defaults --user=root --datadir="$MARIA_DIR/data" --socket="$MARIA_DIR/sock" \
      --pid-file="$MARIA_DIR/pid" --log-error="$MARIA_DIR/err.log" --tmpdir="$MARIA_DIR/tmp" \
      --bind-address=127.0.0.1 --port="$port" --skip-name-resolve \
      --innodb-flush-log-at-trx-commit=0 >"$MARIA_DIR/stdout.log" 2>&1 &
    MARIA_PID=$!
    # A busy machine may take its time to start a server; two minutes is
    # more than any start takes.
    local deadline=$((SECONDS + 120))
    while [ "$SECONDS" -lt "$deadline" ]; do
      if mariadb-admin --no-defaults --socket="$MARIA_DIR/sock" -uroot ping >/dev/null 2>&1; then up=1; break; fi
      kill -0 "$MARIA_PID" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$up" ] && break
    # The port may have been taken meanwhile (see start_postgres): try another.
    kill "$MARIA_PID" 2>/dev/null || true
    wait "$MARIA_PID" 2>/dev/null || true
    port=$(free_port) || { echo "no free port"; return 1; }
  done
  [ -n "$up" ] || { echo "mariadbd did not start: $(tail -3 "$MARIA_DIR/err.log" 2>/dev/null)"; return 1; }
  local sql_password=${password//\\/\\\\}
  sql_password=${sql_password//\'/\'\'}
  mariadb --no-defaults --socket="$MARIA_DIR/sock" -uroot <<SQL || { echo "could not create the test user"; return 1; }
CREATE DATABASE quilltest CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'quill'@'127.0.0.1' IDENTIFIED BY '$sql_password';
GRANT ALL ON quilltest.* TO 'quill'@'127.0.0.1';
GRANT ALL ON \`qbt\\_%\`.* TO 'quill'@'127.0.0.1';
SQL
  export QB_MYSQL_HOST=127.0.0.1 QB_MYSQL_PORT=$port QB_MYSQL_USER=quill
  export QB_MYSQL_PASSWORD=$password QB_MYSQL_DATABASE=quilltest
  # The root account's socket (socket authentication, no password), for
  # tests that need what the test user may not do: routines made by another
  # account, a second account with other rights.
  export QB_MYSQL_ADMIN_SOCKET=$MARIA_DIR/sock
}

start_postgres() {
  [ -n "$PGBIN" ] && [ -x "$PGBIN/initdb" ] || { echo "PostgreSQL server binaries are not installed"; return 1; }
  local port password
  port=$(free_port) || { echo "no free port"; return 1; }
  password="$(random_hex)$TRICKY_SUFFIX"
  # initdb and postgres refuse to run as root, so they run as 'postgres'.
  install -d -o postgres -g postgres "$PG_DIR"
  runuser -u postgres -- "$PGBIN/initdb" -D "$PG_DIR/data" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 >"$PG_DIR/initdb.log" 2>&1 \
    || { echo "initdb failed: $(tail -3 "$PG_DIR/initdb.log")"; return 1; }
  # A port that was free a moment ago can be taken by another process on a
  # busy machine before the server binds it: try a few.
  local attempt
  for attempt in 1 2 3 4 5; do
    if runuser -u postgres -- "$PGBIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/log" -w \
        -o "-c listen_addresses=127.0.0.1 -p $port -k $PG_DIR -c fsync=off" start >/dev/null 2>&1; then
      PG_STARTED=1
      break
    fi
    port=$(free_port) || { echo "no free port"; return 1; }
  done
  [ -n "${PG_STARTED:-}" ] || { echo "postgres did not start: $(tail -3 "$PG_DIR/log" 2>/dev/null)"; return 1; }
  local sql_password=${password//\'/\'\'}
  psql -X -q -h "$PG_DIR" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 \
    -c "CREATE ROLE quill LOGIN CREATEDB PASSWORD '$sql_password'" \
    -c "CREATE DATABASE quilltest OWNER quill" >/dev/null \
    || { echo "could not create the test user"; return 1; }
  export QB_PG_HOST=127.0.0.1 QB_PG_PORT=$port QB_PG_USER=quill
  export QB_PG_PASSWORD=$password QB_PG_DATABASE=quilltest
  # The superuser's socket folder (local trust), for tests that install an
  # extension such as dblink into their own scratch database.
  export QB_PG_ADMIN_SOCKET=$PG_DIR
}

# Restart commands for this run's servers (see the top of this file).
write_restart_commands() {
  cat >"$ROOT/restart-mariadb" <<EOF
#!/usr/bin/env bash
mariadb-admin --no-defaults --socket="$MARIA_DIR/sock" -uroot --shutdown-timeout=120 shutdown >/dev/null 2>&1 || exit 1
mariadbd --no-defaults --user=root --datadir="$MARIA_DIR/data" --socket="$MARIA_DIR/sock" \\
  --pid-file="$MARIA_DIR/pid" --log-error="$MARIA_DIR/err.log" --tmpdir="$MARIA_DIR/tmp" \\
  --bind-address=127.0.0.1 --port="${QB_MYSQL_PORT:-}" --skip-name-resolve \\
  --innodb-flush-log-at-trx-commit=0 >>"$MARIA_DIR/stdout.log" 2>&1 &
deadline=\$((SECONDS + 120))
while [ "\$SECONDS" -lt "\$deadline" ]; do
  mariadb-admin --no-defaults --socket="$MARIA_DIR/sock" -uroot ping >/dev/null 2>&1 && exit 0
  sleep 0.1
done
exit 1
EOF
  cat >"$ROOT/restart-postgres" <<EOF
#!/usr/bin/env bash
exec runuser -u postgres -- "$PGBIN/pg_ctl" -D "$PG_DIR/data" -l "$PG_DIR/log" -m fast -w restart >/dev/null 2>&1
EOF
  chmod 755 "$ROOT/restart-mariadb" "$ROOT/restart-postgres"
  [ -n "${QB_MYSQL_PORT:-}" ] && export QB_MYSQL_RESTART="$ROOT/restart-mariadb"
  [ -n "$PG_STARTED" ] && export QB_PG_RESTART="$ROOT/restart-postgres"
  return 0
}

unavailable=0
if start_mariadb >"$ROOT/maria.reason" 2>&1; then
  echo "db_servers: MariaDB test server on 127.0.0.1:$QB_MYSQL_PORT"
else
  export QB_MYSQL_UNAVAILABLE="MariaDB test server could not be started: $(tr '\n' ' ' <"$ROOT/maria.reason")"
  echo "db_servers: WARNING: $QB_MYSQL_UNAVAILABLE" >&2
  unavailable=1
fi
if start_postgres >"$ROOT/pg.reason" 2>&1; then
  echo "db_servers: PostgreSQL test server on 127.0.0.1:$QB_PG_PORT"
else
  export QB_PG_UNAVAILABLE="PostgreSQL test server could not be started: $(tr '\n' ' ' <"$ROOT/pg.reason")"
  echo "db_servers: WARNING: $QB_PG_UNAVAILABLE" >&2
  unavailable=1
fi

[ "${QB_DB_SERVERS_RESTARTABLE:-}" = "1" ] && write_restart_commands

# CMD in a process group of its own, so that a signal to this script reaches
# all of it.
rc=0
set -m
"$@" &
CHILD=$!
set +m
wait "$CHILD" || rc=$?
CHILD=""
if [ "$unavailable" -ne 0 ] && [ "${CI:-}" = "true" ] && [ "$rc" -eq 0 ]; then
  echo "db_servers: FAILED: a database test server could not be started in CI" >&2
  rc=1
fi
exit "$rc"
