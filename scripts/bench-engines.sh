#!/usr/bin/env bash
# Builds Quillbox, starts throwaway MariaDB and PostgreSQL servers
# (scripts/db_servers.sh), loads a 1,000,000-row table on each with the
# servers' own clients and runs the server benchmarks, which print our
# times beside those of the mariadb and psql clients and the ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null

if [ "${1:-}" != "--inner" ]; then
  exec ./scripts/db_servers.sh "$0" --inner
fi

load_mariadb() {
  MYSQL_PWD=$QB_MYSQL_PASSWORD mariadb --no-defaults -h "$QB_MYSQL_HOST" -P "$QB_MYSQL_PORT" -u "$QB_MYSQL_USER" \
    -D "$QB_MYSQL_DATABASE" <<'SQL'
DROP TABLE IF EXISTS bench_items;
CREATE TABLE bench_items (id INT PRIMARY KEY, name VARCHAR(40), amount DOUBLE, note VARCHAR(40));
INSERT INTO bench_items
  SELECT seq, CONCAT('item ', seq), seq * 0.25, IF(seq % 10 = 0, NULL, CONCAT('note ', LPAD(seq, 8, '0')))
  FROM seq_1_to_1000000;
ANALYZE TABLE bench_items;
SQL
}

load_postgres() {
  PGPASSWORD=$QB_PG_PASSWORD psql -X -q -v ON_ERROR_STOP=1 -h "$QB_PG_HOST" -p "$QB_PG_PORT" -U "$QB_PG_USER" \
    -d "$QB_PG_DATABASE" <<'SQL'
DROP TABLE IF EXISTS bench_items;
CREATE TABLE bench_items (id INTEGER PRIMARY KEY, name VARCHAR(40), amount DOUBLE PRECISION, note VARCHAR(40));
INSERT INTO bench_items
  SELECT i, 'item ' || i, i * 0.25, CASE WHEN i % 10 = 0 THEN NULL ELSE 'note ' || lpad(i::text, 8, '0') END
  FROM generate_series(1, 1000000) AS i;
VACUUM ANALYZE bench_items;
SQL
}

[ -n "${QB_MYSQL_HOST:-}" ] && { echo "loading 1,000,000 rows into MariaDB"; load_mariadb >/dev/null; }
[ -n "${QB_PG_HOST:-}" ] && { echo "loading 1,000,000 rows into PostgreSQL"; load_postgres; }

status=0
./build/bench/engine_table_browse_bench || status=1
./build/bench/engine_sql_export_bench || status=1
exit "$status"
