// Page tests of the dump import: the SQL file engine of the connection dialog,
// Browse through the testhost's dump picker, the import note as a toast and
// the new database's file name in the header badge.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { invoke } from './host_calls.mjs';

async function openDisconnected(page, ctx) {
  await page.goto(ctx.host.url);
  await page.waitForSelector('#dbx-connection-gate', { state: 'attached' });
  const status = await invoke(page, 'connection_status');
  if (status.connected) {
    await invoke(page, 'connection_disconnect');
    await page.reload();
  }
  // The page opens with the gate's class already set; the gate itself is built once the
  // language and theme are in, so its presence is what says the start has run.
  await page.waitForFunction(() => document.getElementById('dbx-connection-gate') !== null &&
    document.body.classList.contains('dbx-gate-open'));
}

const DUMP = [
  '/*M!999999\\- enable the sandbox mode */ ',
  '/*!40101 SET NAMES utf8mb4 */;',
  'CREATE TABLE `customers` (`id` int(11) NOT NULL AUTO_INCREMENT, `name` varchar(40) DEFAULT NULL,',
  '  PRIMARY KEY (`id`), KEY `iname` (`name`)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;',
  "INSERT INTO `customers` VALUES (1,'Ann; \\'A\\''),(2,'Bo');",
  'INSERT INTO `missing` VALUES (1);',
  'CREATE TABLE `orders` (`id` int(11) NOT NULL, `customer` int(11) DEFAULT NULL);',
  ''
].join('\n');

export const dumpImportTests = [
  {
    name: 'dump import: SQL file, Browse, Connect; the note as a toast and the new file in the badge',
    async run(page, ctx) {
      const dumpPath = path.join(ctx.work, 'shop dump.sql');
      fs.writeFileSync(dumpPath, DUMP);
      await page.clock.install();
      await openDisconnected(page, ctx);
      await page.click('.dbx-gate__engine[data-engine="sqlfile"]');
      await page.fill('#dbx-conn-path', '');
      await page.click('#dbx-gate-connect');
      await page.waitForFunction(() => document.getElementById('dbx-gate-error').textContent === 'Choose a .sql or .zip file to import.');
      await page.click('.dbx-gate__path-browse');
      await page.waitForFunction((p) => document.getElementById('dbx-conn-path').value === p, dumpPath);
      await page.click('#dbx-gate-connect');
      await page.waitForSelector('#dbx-connection-gate', { state: 'hidden' });
      await page.waitForSelector('.dbx-table--overview');
      const note = 'Imported 2 table(s) from SQL dump (3 statement(s) ok, 1 skipped, 1 failed). First error: no such table: missing';
      await page.waitForFunction((t) => [...document.querySelectorAll('#dbx-toasts .dbx-toast')].some((n) => n.textContent === t), note);
      // A summary with failed statements stays longer than a toast and can be closed.
      await page.clock.runFor(10 * 1000);
      const summary = page.locator('#dbx-toasts .dbx-toast', { hasText: 'First error: no such table: missing' });
      assert.equal(await summary.count(), 1, 'the summary is still shown');
      await summary.locator('.dbx-toast__close').click();
      assert.equal(await summary.count(), 0, 'closed by its button');
      const badge = await page.locator('#dbx-db-name .dbx-badge__label').innerText();
      assert.match(badge, /^shop_dump_[0-9a-f]{8}\.db$/);
      const status = await invoke(page, 'connection_status');
      assert.equal(status.engine, 'sqlite');
      assert.equal(status.import_note, null);
      const rows = await invoke(page, 'quillbox_ajax', { params: { sub_action: 'sql_run', sql: 'SELECT name FROM customers ORDER BY id' } });
      assert.deepEqual(rows.data.rows.map((row) => row.name), ["Ann; 'A'", 'Bo']);
    }
  },
  {
    name: 'dump import: a refused dump shows the host text and keeps the dialog open',
    async run(page, ctx) {
      const dumpPath = path.join(ctx.work, 'shop dump.sql');
      fs.writeFileSync(dumpPath, "CREATE TABLE t (a int);\nINSERT INTO t VALUES ('cut off");
      await openDisconnected(page, ctx);
      await page.click('.dbx-gate__engine[data-engine="sqlfile"]');
      await page.fill('#dbx-conn-path', dumpPath);
      await page.click('#dbx-gate-connect');
      await page.waitForFunction(() => document.getElementById('dbx-gate-error').textContent ===
        'The SQL dump ends inside a quoted text or comment; it looks truncated.');
      assert.equal(await page.locator('#dbx-connection-gate').isVisible(), true);
    }
  }
];
