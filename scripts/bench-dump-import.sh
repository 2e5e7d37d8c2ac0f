#!/usr/bin/env bash
# Builds Quillbox, starts a throwaway MariaDB (scripts/db_servers.sh) and runs
# the dump import benchmark: on a real multi-table dump, the monitoring
# schema, images and data that Debian's zabbix-server-mysql package ships
# (scripts/deps.sh --bench downloads the package into the benchmarks'
# folder), and on two dumps of one table of about 50 MB and 200 MB made with
# mariadb-dump. Usage: bench-dump-import.sh [--table-rows], the option passed
# on to the benchmark. scripts/bench, which has built and started the
# servers already, calls it with --inner first.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inner" ]; then
  ./scripts/build.sh >/dev/null
  exec ./scripts/db_servers.sh "$0" --inner "$@"
fi
shift

work=$(mktemp -d /tmp/qb-dump-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0

# The three files as the package's instructions load them into a new
# database, one after the other: the schema, then the images, then the data.
zabbix="${QB_BENCH_DIR:-/tmp/quillbox-bench}/zabbix-server-mysql/usr/share/zabbix-server-mysql"
if [ -f "$zabbix/schema.sql.gz" ] && [ -f "$zabbix/images.sql.gz" ] && [ -f "$zabbix/data.sql.gz" ]; then
  zcat "$zabbix/schema.sql.gz" "$zabbix/images.sql.gz" "$zabbix/data.sql.gz" >"$work/zabbix.sql"
  ./build/bench/dump_import_bench "$@" --goal 1.0 --case "zabbix-server-mysql: 173 tables, 36 MB" \
    "$work/zabbix.sql" || status=1
  rm -f "$work/zabbix.sql"
else
  echo "Dump import: no zabbix-server-mysql files in $zabbix (scripts/deps.sh --bench downloads them)" >&2
  status=1
fi

[ -n "${QB_MYSQL_HOST:-}" ] || { echo "no MariaDB test server" >&2; exit 1; }
export MYSQL_PWD=$QB_MYSQL_PASSWORD
client=(--no-defaults -h "$QB_MYSQL_HOST" -P "$QB_MYSQL_PORT" -u "$QB_MYSQL_USER")

# Rows of about 100 bytes in the dump: text with quotes and escapes, numbers,
# dates and a small blob.
make_dump() {
  local database=$1 rows=$2
  mariadb "${client[@]}" -e "CREATE DATABASE $database CHARACTER SET utf8mb4"
  mariadb "${client[@]}" "$database" <<SQL
CREATE TABLE items (
  id int unsigned NOT NULL PRIMARY KEY,
  name varchar(40) NOT NULL,
  kind enum('a','b','c') DEFAULT 'a',
  amount decimal(12,2),
  created datetime,
  note varchar(60) DEFAULT NULL,
  data varbinary(16),
  KEY ikind (kind)
) ENGINE=InnoDB;
INSERT INTO items SELECT seq, CONCAT('item ', seq), ELT(1 + seq % 3, 'a', 'b', 'c'), seq * 0.25,
  '2024-01-01 00:00:00' + INTERVAL seq SECOND,
  IF(seq % 10 = 0, NULL, CONCAT('it''s note "', seq, '"\\\\ line\nend')), UNHEX(LPAD(HEX(seq), 16, '0'))
  FROM seq_1_to_$rows;
SQL
  mariadb-dump "${client[@]}" "$database" >"$work/$database.sql"
}

echo "Dump import: making dumps of about 50 MB and 200 MB with mariadb-dump ..." >&2
make_dump qbt_bench50 470000
make_dump qbt_bench200 1880000
./build/bench/dump_import_bench "$@" "$work/qbt_bench50.sql" "$work/qbt_bench200.sql" || status=1
exit $status
