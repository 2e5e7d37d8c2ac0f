// Builds the SQLite database the page tests browse: tables sharing a prefix, a wide
// table, a large table, a composite key, a table without a key, NULLs, long texts,
// and names and values that carry markup, quotes and emoji.
import { execFileSync } from 'node:child_process';

export const XSS = '<img src=x onerror="window.__xss=1">';

export function buildFixture(file) {
  const wide = Array.from({ length: 45 }, (_, i) => `c${String(i + 1).padStart(2, '0')} TEXT`).join(', ');
  const wideValues = Array.from({ length: 45 }, (_, i) => `'w${i + 1}'`).join(', ');
  const script = `
    PRAGMA journal_mode=DELETE;
    CREATE TABLE app_users (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT, created_at INTEGER, bio TEXT);
    INSERT INTO app_users VALUES
      (1, 'Ada', 'ada@example.com', 1783641770, NULL),
      (2, 'Grace "Amazing" O''Hara', NULL, 1700000000, '${'long text '.repeat(40)}'),
      (3, '${XSS.replace(/'/g, "''")}', 'x@example.com', NULL, 'emoji 🦆🎉');
    CREATE TABLE app_orders (id INTEGER PRIMARY KEY, user_id INTEGER, total REAL);
    INSERT INTO app_orders VALUES (1, 1, 9.5), (2, 2, 120.25);
    CREATE TABLE app_logs (line TEXT, level TEXT);
    INSERT INTO app_logs VALUES ('started', 'info'), ('${XSS.replace(/'/g, "''")}', 'warn');
    CREATE TABLE big_events (id INTEGER PRIMARY KEY, label TEXT, amount INTEGER);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
      INSERT INTO big_events SELECT i, 'event ' || i, (i * 37) % 1000 FROM n;
    CREATE TABLE wide_table (id INTEGER PRIMARY KEY, ${wide});
    INSERT INTO wide_table VALUES (1, ${wideValues});
    CREATE TABLE pair_key (a INTEGER, b TEXT, note TEXT, PRIMARY KEY (a, b));
    INSERT INTO pair_key VALUES (1, 'x', 'first'), (1, 'y', 'second'), (2, 'x', 'third');
    CREATE TABLE "odd<b>name" (v TEXT);
    INSERT INTO "odd<b>name" VALUES ('hidden');
  `;
  execFileSync('sqlite3', [file], { input: script });
}

export function querySqlite(file, text) {
  const out = execFileSync('sqlite3', ['-json', file, text], { encoding: 'utf8' });
  return out.trim() ? JSON.parse(out) : [];
}
