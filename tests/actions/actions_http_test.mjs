// The connection and settings actions end to end over quillbox-testhost,
// with HTTP calls only: connect to a SQLite file, switch Edit-Mode on and
// off (and see writes allowed and refused), save and list queries.
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { checkRunner, hostCalls, startTesthost } from '../support/testhost.mjs';

const [testhost] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), 'qb-actions-http-'));
const dbPath = join(home, 'shop.db');
const { child, url, token } = await startTesthost(testhost, { XDG_CONFIG_HOME: join(home, 'config') });
const { check, finish } = checkRunner();
const { invoke, ajax } = hostCalls(url, token);

await check('connect to a new SQLite file', async () => {
  const { status, body } = await invoke('connection_connect', { config: { engine: 'sqlite', path: dbPath }, save: false });
  assert.equal(status, 200, JSON.stringify(body));
  assert.equal(body.connected, true);
  assert.equal(body.database, 'shop.db');
  assert.deepEqual(Object.keys(body), ['connected', 'engine', 'database', 'path', 'edit_mode', 'tour_pending',
    'ai_ready', 'saved_queries', 'import_note', 'created']);
  assert.equal(body.created, true, 'the file was made by this connect');
  assert.ok(existsSync(dbPath));
});
await check('Edit-Mode needs the exact phrase', async () => {
  const { status, body } = await ajax('edit_mode_set', { enabled: '1', confirm: 'edit-mode' });
  assert.equal(status, 200);
  assert.deepEqual(body, { success: false, data: { message: 'Type \u201cEdit-Mode\u201d exactly to turn on Edit-Mode.' } });
});
await check('Edit-Mode on lets writing SQL run', async () => {
  const on = await ajax('edit_mode_set', { enabled: '1', confirm: 'Edit-Mode' });
  assert.deepEqual(on.body, { success: true, data: { edit_mode: true, label: 'Edit-Mode' } });
  const created = await ajax('sql_run', { sql: 'CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)' });
  assert.equal(created.body.success, true, JSON.stringify(created.body));
  assert.equal(created.body.data.write, true);
  const inserted = await ajax('sql_run', { sql: "INSERT INTO items (name) VALUES ('pen'), ('ink')" });
  assert.equal(inserted.body.data.affected_rows, 2);
});
await check('Edit-Mode off refuses writes and keeps the data', async () => {
  const off = await ajax('edit_mode_set', { enabled: '0' });
  assert.deepEqual(off.body, { success: true, data: { edit_mode: false, label: 'Read-only' } });
  const refused = await ajax('sql_run', { sql: 'DELETE FROM items' });
  assert.equal(refused.body.success, false);
  assert.equal(refused.body.data.sql, 'DELETE FROM items');
  const gate = await ajax('table_import', { table: 'items', columns: '["name"]', rows: '[["x"]]' });
  assert.deepEqual(gate.body, { success: false, data: { message: 'Edit-Mode is off.' } });
  const list = await ajax('tables_list');
  assert.equal(list.body.data.tables[0].name, 'items');
  assert.equal(list.body.data.total_rows, 2);
  const status = await invoke('connection_status', {});
  assert.equal(status.body.edit_mode, false);
});
await check('saved queries through the transport', async () => {
  const saved = await ajax('saved_save', { title: 'All items', sql: 'SELECT * FROM items' });
  assert.equal(saved.body.success, true);
  assert.equal(saved.body.data.query.title, 'All items');
  const listed = await ajax('saved_list');
  assert.equal(listed.body.data.queries.length, 1);
  assert.equal(listed.body.data.queries[0].sql, 'SELECT * FROM items');
  const status = await invoke('connection_status', {});
  assert.deepEqual(Object.keys(status.body.saved_queries[0]), ['id', 'title', 'sql', 'created']);
});
await check('a missing parameter rejects the command', async () => {
  const { status, body } = await ajax('table_structure', {});
  assert.equal(status, 400);
  assert.equal(body, 'Missing table.');
});
await check('disconnect', async () => {
  const { body } = await invoke('connection_disconnect', {});
  assert.equal(body.connected, false);
  const rejected = await ajax('table_browse', { table: 'items' });
  assert.equal(rejected.status, 400);
  assert.equal(rejected.body, 'Not connected. Open Connect and choose a database.');
});

child.kill('SIGTERM');
rmSync(home, { recursive: true, force: true });
finish();
