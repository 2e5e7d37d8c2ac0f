// Every value comes back as it went in, on each engine: a table with a name
// holding a blank and brackets, binary values, NULL and empty texts, large
// integers and texts with quotes, backslashes and line breaks is exported
// through the host (table_export) and the page's own writers, read back by the
// page's own import readers, imported through the host (table_import) into an
// empty copy, and compared value by value with the engine's own client; the
// same for the rows of a join whose two columns share a name. The SQL export
// of each engine is loaded by that engine's client, and on MariaDB a real
// mariadb-dump file (INSERTs without a column list) is imported.
// Usage: node round_trip_test.mjs <quillbox-testhost>, under scripts/db_servers.sh.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { checkRunner, hostCalls, startTesthost } from '../support/testhost.mjs';

const [testhost] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const page = createRequire(import.meta.url)(process.env.QB_ADMIN_SCRIPT || resolve(here, '../../build/ui-gen/js/quillbox-admin.js'));
const home = mkdtempSync(join(tmpdir(), 'qb-round-trip-'));
const { child, url, token } = await startTesthost(testhost, { XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') });
const { check, finish } = checkRunner();
const { invoke, ajax } = hostCalls(url, token);
const suffix = String(process.pid);

// A PNG header, then bytes that are no UTF-8, a NUL and 0xff.
const PNG = '89504e470d0a1a0a0000000d49484452c328ff00fe80';

/* Each engine: how its client runs SQL, and how its DDL and literals are spelled. */
const engines = {
  sqlite: {
    available: () => true,
    setUp() { this.file = join(home, 'round.db'); return { engine: 'sqlite', path: this.file }; },
    client(sql) { return execFileSync('sqlite3', ['-bail', '-json', this.file], { input: sql, encoding: 'utf8' }); },
    q: (name) => '"' + name.replace(/"/g, '""') + '"',
    text: (value) => "'" + value.replace(/'/g, "''") + "'",
    bytes: (hex) => `X'${hex}'`,
    types: { id: 'INTEGER PRIMARY KEY', num: 'REAL', text: 'TEXT', bin: 'BLOB', big: 'INTEGER', short: 'TEXT' },
    shown: (column, type) => type === 'bin' ? `hex(${column})` : `${column}, typeof(${column})`,
    tearDown() {},
  },
  mysql: {
    available: () => !process.env.QB_MYSQL_UNAVAILABLE && !!process.env.QB_MYSQL_PORT,
    env() { return { ...process.env, MYSQL_PWD: process.env.QB_MYSQL_PASSWORD }; },
    args(database) {
      return ['--no-defaults', '-h', process.env.QB_MYSQL_HOST, '-P', process.env.QB_MYSQL_PORT, '-u', process.env.QB_MYSQL_USER,
        '--default-character-set=utf8mb4', ...(database ? [database] : [])];
    },
    setUp() {
      this.database = `qbt_round_${suffix}`;
      execFileSync('mariadb', this.args(''), { input: `CREATE DATABASE ${this.database} CHARACTER SET utf8mb4`, env: this.env() });
      return { engine: 'mysql', host: process.env.QB_MYSQL_HOST, port: Number(process.env.QB_MYSQL_PORT),
        user: process.env.QB_MYSQL_USER, password: process.env.QB_MYSQL_PASSWORD, database: this.database };
    },
    client(sql) { return execFileSync('mariadb', [...this.args(this.database), '-N', '-B'], { input: sql, encoding: 'utf8', env: this.env() }); },
    q: (name) => '`' + name.replace(/`/g, '``') + '`',
    text: (value) => "'" + value.replace(/\\/g, '\\\\').replace(/'/g, "''") + "'",
    bytes: (hex) => `X'${hex}'`,
    types: { id: 'INT PRIMARY KEY', num: 'DECIMAL(5,1)', text: 'TEXT', bin: 'LONGBLOB', big: 'BIGINT', short: 'VARCHAR(10)' },
    shown: (column, type) => type === 'bin' ? `HEX(${column})` : `${column}, ${column} IS NULL`,
    tearDown() { this.client(`DROP DATABASE ${this.database}`); },
  },
  postgres: {
    available: () => !process.env.QB_PG_UNAVAILABLE && !!process.env.QB_PG_PORT,
    env() { return { ...process.env, PGPASSWORD: process.env.QB_PG_PASSWORD }; },
    args(database) {
      return ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-h', process.env.QB_PG_HOST, '-p', process.env.QB_PG_PORT, '-U', process.env.QB_PG_USER,
        '-d', database, '-At', '-P', 'null=<NULL>'];
    },
    setUp() {
      this.database = `qb_round_${suffix}`;
      execFileSync('psql', this.args(process.env.QB_PG_DATABASE), { input: `CREATE DATABASE ${this.database}`, env: this.env() });
      return { engine: 'postgres', host: process.env.QB_PG_HOST, port: Number(process.env.QB_PG_PORT),
        user: process.env.QB_PG_USER, password: process.env.QB_PG_PASSWORD, database: this.database };
    },
    client(sql) { return execFileSync('psql', this.args(this.database), { input: sql, encoding: 'utf8', env: this.env() }); },
    q: (name) => '"' + name.replace(/"/g, '""') + '"',
    text: (value) => "'" + value.replace(/'/g, "''") + "'",
    bytes: (hex) => `'\\x${hex}'::bytea`,
    types: { id: 'INTEGER PRIMARY KEY', num: 'NUMERIC(5,1)', text: 'TEXT', bin: 'BYTEA', big: 'BIGINT', short: 'VARCHAR(10)' },
    shown: (column, type) => type === 'bin' ? `encode(${column}, 'hex')` : `${column}`,
    tearDown() {
      execFileSync('psql', this.args(process.env.QB_PG_DATABASE), { input: `DROP DATABASE ${this.database}`, env: this.env() });
    },
  },
};

const COLUMNS = [['id', 'id'], ['bill_length (mm)', 'num'], ['name', 'text'], ['photo', 'bin'], ['big', 'big'], ['note', 'short']];

function createTable(e, table) {
  e.client(`CREATE TABLE ${e.q(table)} (${COLUMNS.map(([name, type]) => `${e.q(name)} ${e.types[type]}`).join(', ')});`);
}

function fillTable(e, table) {
  const rows = [
    ['1', '39.1', e.text("O'Brien \\ back \"q\" `b`"), e.bytes(PNG), '9223372036854775807', e.text('')],
    ['2', 'NULL', 'NULL', 'NULL', 'NULL', 'NULL'],
    ['3', '0.5', e.text('line1\nline2\ttab \u00fcn\u00ef \ud83e\udd86 -- # /* ;'), e.bytes(''), '-9007199254740993', e.text('x')],
  ];
  e.client(rows.map((values) => `INSERT INTO ${e.q(table)} VALUES (${values.join(', ')});`).join('\n'));
}

/* The table's values as the engine's own client shows them, row by row. */
function shownValues(e, table) {
  const shown = COLUMNS.map(([name, type]) => e.shown(e.q(name), type)).join(', ');
  return e.client(`SELECT ${shown} FROM ${e.q(table)} ORDER BY ${e.q('id')};`);
}

function importParsed(table, parsed) {
  assert.equal(parsed.ok, true, JSON.stringify(parsed));
  return ajax('table_import', { table, columns: JSON.stringify(parsed.columns), rows: JSON.stringify(parsed.rows) });
}

async function imported(table, parsed) {
  const { body } = await importParsed(table, parsed);
  assert.equal(body.success, true, JSON.stringify(body));
  return body.data.inserted;
}

/* What each format's writer makes of a reply, and how the import reads it back. */
function written(format, engine, table, columns, rows) {
  if (format === 'csv') return page.rowsToCsv(columns, rows);
  if (format === 'json') return page.rowsToJson(columns, rows);
  return page.rowsToSqlInserts(table, columns, rows, engine);
}

for (const [name, e] of Object.entries(engines)) {
  if (!e.available()) {
    if (process.env.CI === 'true') await check(`${name}: server`, async () => { throw new Error('the test server is unavailable'); });
    else console.log(`skip ${name}: the test server is unavailable`);
    continue;
  }
  const config = e.setUp();
  await check(`${name}: connect with Edit-Mode on`, async () => {
    const { body } = await invoke('connection_connect', { config, save: false });
    assert.equal(body.connected, true, JSON.stringify(body));
    const on = await ajax('edit_mode_set', { enabled: '1', confirm: 'Edit-Mode' });
    assert.equal(on.body.success, true);
    createTable(e, 'penguins');
    fillTable(e, 'penguins');
  });
  const original = shownValues(e, 'penguins');

  for (const format of ['csv', 'json', 'sql']) {
    await check(`${name}: ${format} export, imported into an empty copy, holds the same values`, async () => {
      const { body } = await ajax('table_export', { table: 'penguins' });
      assert.equal(body.success, true, JSON.stringify(body));
      const text = written(format, name, 'penguins', body.data.columns, body.data.rows);
      const copy = `penguins ${format} (copy)`;
      createTable(e, copy);
      assert.equal(await imported(copy, page.parseImportFile(text, `penguins.${format}`)), 3);
      assert.equal(shownValues(e, copy), original);
    });
  }

  await check(`${name}: the SQL export loads into the engine's own client`, async () => {
    const { body } = await ajax('table_export', { table: 'penguins' });
    createTable(e, 'penguins (client)');
    e.client(page.rowsToSqlInserts('penguins (client)', body.data.columns, body.data.rows, name));
    assert.equal(shownValues(e, 'penguins (client)'), original);
  });

  await check(`${name}: a join's two name columns keep their own values through every format`, async () => {
    e.client(`CREATE TABLE owners (id INTEGER PRIMARY KEY, name VARCHAR(20));
      CREATE TABLE pets (id INTEGER PRIMARY KEY, name VARCHAR(20), owner_id INTEGER);
      INSERT INTO owners VALUES (1, 'Ada'), (2, 'Linus');
      INSERT INTO pets VALUES (10, 'Rex', 1), (11, 'Tux', 2);`);
    const join = 'SELECT o.name, p.name FROM owners o JOIN pets p ON p.owner_id = o.id ORDER BY o.id';
    const { body } = await ajax('sql_run', { sql: join });
    assert.deepEqual(body.data.columns, ['name', 'name (2)']);
    for (const format of ['csv', 'json', 'sql']) {
      const target = `pairs_${format}`;
      e.client(`CREATE TABLE ${target} (${e.q('name')} VARCHAR(20), ${e.q('name (2)')} VARCHAR(20));`);
      const text = written(format, name, target, body.data.columns, body.data.rows);
      assert.equal(await imported(target, page.parseImportFile(text, `pairs.${format}`)), 2);
      assert.equal(e.client(`SELECT ${e.q('name')} AS a, ${e.q('name (2)')} AS b FROM ${target} ORDER BY 1;`),
        e.client(`${join.replace('SELECT o.name, p.name', 'SELECT o.name AS a, p.name AS b')};`), format);
    }
  });

  await check(`${name}: an object {"hex": …} read from JSON is bytes in a binary column and its JSON text elsewhere`, async () => {
    for (const table of ['hex_objects', 'hex_expected']) {
      e.client(`CREATE TABLE ${table} (${e.q('id')} ${e.types.id}, ${e.q('note')} ${e.types.text}, ${e.q('data')} ${e.types.bin});`);
    }
    e.client(`INSERT INTO hex_expected VALUES (1, ${e.text('{"hex":"ff0000"}')}, ${e.bytes('ff0000')});`);
    const parsed = page.parseImportFile(JSON.stringify([{ id: 1, note: { hex: 'ff0000' }, data: { hex: 'ff0000' } }]), 'objects.json');
    assert.deepEqual(page.markedHexColumns(parsed.format, parsed.columns, parsed.rows), []);
    assert.equal(await imported('hex_objects', parsed), 1);
    const shown = (table) => e.client(`SELECT ${e.q('note')}, ${e.shown(e.q('data'), 'bin')} FROM ${table};`);
    assert.equal(shown('hex_objects'), shown('hex_expected').replace(/hex_expected/g, 'hex_objects'));
  });

  if (name === 'sqlite') {
    await check('sqlite: bytes in a text column come back as bytes from a CSV export, whose header marks them', async () => {
      e.client(`CREATE TABLE blob_in_text (id INTEGER PRIMARY KEY, note TEXT); INSERT INTO blob_in_text VALUES (1, X'ff00'), (2, NULL);
        CREATE TABLE blob_in_text_copy (id INTEGER PRIMARY KEY, note TEXT);`);
      const { body } = await ajax('table_export', { table: 'blob_in_text' });
      const parsed = page.parseImportFile(page.rowsToCsv(body.data.columns, body.data.rows), 'blob_in_text.csv');
      const hexColumns = page.markedHexColumns(parsed.format, parsed.columns, parsed.rows);
      assert.deepEqual(hexColumns, ['note']);
      const reply = await ajax('table_import', { table: 'blob_in_text_copy', columns: JSON.stringify(parsed.columns),
        rows: JSON.stringify(parsed.rows), hex_columns: JSON.stringify(hexColumns) });
      assert.equal(reply.body.success, true, JSON.stringify(reply.body));
      const shown = (table) => e.client(`SELECT id, typeof(note) AS kind, hex(note) AS bytes FROM ${table} ORDER BY id;`);
      assert.equal(shown('blob_in_text_copy'), shown('blob_in_text'));
    });
  }

  if (name === 'postgres') {
    await check('postgres: NaN and the infinities show as their texts and come back through every format', async () => {
      e.client(`CREATE TABLE specials (id INTEGER PRIMARY KEY, f DOUBLE PRECISION, r REAL, n NUMERIC);
        INSERT INTO specials VALUES (1, 'NaN', 'NaN', 'NaN'), (2, 'Infinity', 'Infinity', 1.5), (3, '-Infinity', '-Infinity', NULL), (4, 2.5, 0.5, 7);`);
      const expected = [
        { id: 1, f: 'NaN', r: 'NaN', n: 'NaN' },
        { id: 2, f: 'Infinity', r: 'Infinity', n: '1.5' },
        { id: 3, f: '-Infinity', r: '-Infinity', n: null },
        { id: 4, f: 2.5, r: '0.5', n: '7' },
      ];
      const browsed = await ajax('table_browse', { table: 'specials', page: '1', per_page: '50', order_by: 'id', order: 'ASC', search: '' });
      assert.equal(browsed.body.success, true, JSON.stringify(browsed.body));
      assert.deepEqual(browsed.body.data.rows, expected);
      const ran = await ajax('sql_run', { sql: 'SELECT * FROM specials ORDER BY id' });
      assert.deepEqual(ran.body.data.rows, expected);
      const single = await ajax('sql_export', { sql: 'SELECT f FROM specials ORDER BY id' });
      assert.deepEqual(single.body.data.values, ['NaN', 'Infinity', '-Infinity', '2.5']);
      const { body } = await ajax('table_export', { table: 'specials' });
      assert.deepEqual(body.data.rows.slice().sort((a, b) => a.id - b.id), expected);
      const files = {
        csv: page.rowsToCsv(body.data.columns, body.data.rows),
        json: page.rowsToJson(body.data.columns, body.data.rows),
        xml: page.rowsToXml('specials', body.data.columns, body.data.rows),
        sql: page.rowsToSqlInserts('specials', body.data.columns, body.data.rows, 'postgres'),
        md: page.rowsToMarkdown('specials', body.data.columns, body.data.rows, false),
      };
      for (const [format, text] of Object.entries(files)) {
        for (const special of ['NaN', 'Infinity', '-Infinity']) assert.ok(text.includes(special), `${format} holds ${special}`);
      }
      const original = e.client('SELECT id, f, r, n FROM specials ORDER BY id;');
      for (const format of ['csv', 'json', 'sql']) {
        const copy = `specials_${format}`;
        e.client(`CREATE TABLE ${copy} (id INTEGER PRIMARY KEY, f DOUBLE PRECISION, r REAL, n NUMERIC);`);
        const text = format === 'sql' ? page.rowsToSqlInserts(copy, body.data.columns, body.data.rows, 'postgres') : files[format];
        assert.equal(await imported(copy, page.parseImportFile(text, `specials.${format}`)), 4, format);
        assert.equal(e.client(`SELECT id, f, r, n FROM ${copy} ORDER BY id;`), original, format);
      }
    });
  }

  if (name === 'mysql') {
    await check('mysql: a mariadb-dump file without column lists imports into an empty copy', async () => {
      const dump = execFileSync('mariadb-dump', ['--no-defaults', '-h', process.env.QB_MYSQL_HOST, '-P', process.env.QB_MYSQL_PORT,
        '-u', process.env.QB_MYSQL_USER, '--default-character-set=utf8mb4', '--hex-blob', '--no-create-info', '--skip-comments', e.database, 'penguins'],
      { encoding: 'utf8', env: e.env() });
      assert.match(dump, /INSERT INTO `penguins` VALUES\s*\(/);
      const parsed = page.parseImportFile(dump, 'penguins.sql');
      assert.equal(parsed.positional, true);
      const structure = await ajax('table_structure', { table: 'penguins' });
      const fields = structure.body.data.columns.map((column) => column.field);
      createTable(e, 'penguins (dump)');
      assert.equal(await imported('penguins (dump)', page.positionalImport(parsed, fields)), 3);
      assert.equal(shownValues(e, 'penguins (dump)'), original);
      const short = page.positionalImport(parsed, fields.slice(1));
      assert.deepEqual(short, { ok: false, error: 'The file holds rows of 6 values, but the table has 5 columns.' });
    });
  }

  await invoke('connection_disconnect', {});
  e.tearDown();
}

child.kill('SIGTERM');
rmSync(home, { recursive: true, force: true });
finish();
