// Exports, imports and the bulk table actions through the real page: files made by the
// page's export menus go back in through "Import into table" on SQLite, MariaDB and
// PostgreSQL, and the bulk bar exports, erases and deletes behind its confirm dialog.
// The server coordinates come from scripts/db_servers.sh (QB_MYSQL_*, QB_PG_*).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { querySqlite } from './fixture.mjs';
import { invoke, openFresh, turnOnEditMode, waitForToast } from './page_tests.mjs';

const BIG = '9223372036854775807';
const DOC = '{"a": [1, "x\\\\y"], "b": null}';
/* The values that break writers and readers: quotes, commas, backslashes (one at the very
   end), CR/LF, NULL beside an empty text, emoji, comment marks and a semicolon (the ~ below),
   a 2^63-1 integer and a JSON value. */
const ROUND_TRIP_ROWS = [
  [1, `He said "hi", it's a,b`, BIG, DOC],
  [2, 'C:\\path\\', '-9007199254740993', null],
  [3, 'line1\nline2\r\nline3', '0', '[]'],
  [4, null, null, null],
  [5, '', '7', '{}'],
  [6, '🦆🎉 über -- # /* ~)', '-1', '"text"']
];

const ENGINES = {
  sqlite: {
    ddl: (t) => `CREATE TABLE ${t} (id INTEGER PRIMARY KEY, txt TEXT, big INTEGER, doc TEXT)`,
    literal: (v) => `'${v.replace(/'/g, "''")}'`,
    semicolon: 'char(59)'
  },
  mysql: {
    ddl: (t) => `CREATE TABLE ${t} (id INT PRIMARY KEY, txt TEXT, big BIGINT, doc JSON) CHARACTER SET utf8mb4`,
    literal: (v) => `'${v.replace(/\\/g, '\\\\').replace(/'/g, "''")}'`,
    semicolon: 'CHAR(59)'
  },
  postgres: {
    ddl: (t) => `CREATE TABLE ${t} (id INT PRIMARY KEY, txt TEXT, big BIGINT, doc JSON)`,
    literal: (v) => `'${v.replace(/'/g, "''")}'`,
    semicolon: 'chr(59)'
  }
};

function serverConfig(prefix, engine) {
  const env = process.env;
  if (env[prefix + 'UNAVAILABLE']) return { missing: env[prefix + 'UNAVAILABLE'] };
  if (!env[prefix + 'HOST'] || !env[prefix + 'PORT']) return { missing: 'start the tests through scripts/db_servers.sh' };
  return { config: { engine, host: env[prefix + 'HOST'], port: Number(env[prefix + 'PORT']), user: env[prefix + 'USER'],
    password: env[prefix + 'PASSWORD'], database: env[prefix + 'DATABASE'] } };
}

/* Waits for `promise`; when a minute passes without it, the test fails with `what`. */
async function within(promise, what, ms = 60000) {
  let timer;
  const bound = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not come within ${ms / 1000} s`)), ms);
  });
  try { return await Promise.race([promise, bound]); } finally { clearTimeout(timer); }
}

async function ajax(page, subAction, params = {}) {
  return invoke(page, 'quillbox_ajax', { params: { sub_action: subAction, ...params } });
}

async function sqlRun(page, sql) {
  const reply = await ajax(page, 'sql_run', { sql });
  assert.equal(reply.success, true, `${sql}: ${JSON.stringify(reply.data)}`);
}

/* Opens the explorer on the given connection with Edit-Mode on. */
async function openExplorer(page, ctx, config) {
  await openFresh(page, ctx);
  const status = await invoke(page, 'connection_connect', { config, save: false });
  assert.equal(status.connected, true, JSON.stringify(status));
  await page.reload();
  await page.waitForSelector('#dbx-overview-content .dbx-table--overview, #dbx-overview-content .dbx-empty');
  await turnOnEditMode(page);
}

async function reloadExplorer(page) {
  await page.reload();
  await page.waitForSelector('#dbx-overview-content .dbx-table--overview, #dbx-overview-content .dbx-empty');
}

async function exportFromRow(page, table, format) {
  await page.click(`.dbx-overview-row[data-table="${table}"] [data-table-export="toggle"]`);
  const downloading = page.waitForEvent('download');
  await page.click(`.dbx-action-menu__panel.is-floating [data-table-export-format="${format}"]`);
  const download = await downloading;
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(await download.path()) };
}

async function importIntoRow(page, table, file) {
  const choosing = page.waitForEvent('filechooser');
  await page.click(`.dbx-overview-row[data-table="${table}"] [data-table-import]`);
  await (await choosing).setFiles({ name: file.name, mimeType: 'text/plain', buffer: file.bytes });
}

async function confirmText(page) {
  await page.waitForSelector('#dbx-confirm-modal:not([hidden])');
  return page.locator('#dbx-confirm-text').innerText();
}

async function exportedRows(page, table) {
  const reply = await ajax(page, 'table_export', { table });
  assert.equal(reply.success, true, JSON.stringify(reply.data));
  return JSON.stringify(reply.data.rows.sort((a, b) => Number(a.id) - Number(b.id)));
}

async function roundTrip(page, ctx, engine, config) {
  const tag = Math.random().toString(16).slice(2, 8);
  const source = `rt_${tag}_src`;
  const copy = `rt_${tag}_copy`;
  const { ddl, literal, semicolon } = ENGINES[engine];
  await openExplorer(page, ctx, config);
  try {
    await sqlRun(page, ddl(source));
    await sqlRun(page, ddl(copy));
    for (const row of ROUND_TRIP_ROWS) {
      await sqlRun(page, `INSERT INTO ${source} (id, txt, big, doc) VALUES (${row[0]}, ${row.slice(1).map((v) => v === null ? 'NULL' : literal(v)).join(', ')})`);
    }
    // The statement guard refuses any semicolon, even a quoted one, so the database writes it.
    await sqlRun(page, `UPDATE ${source} SET txt = REPLACE(txt, '~', ${semicolon}) WHERE id = 6`);
    await reloadExplorer(page);
    const want = await exportedRows(page, source);
    assert.match(want, new RegExp(`"big":"${BIG}"`), 'the export carries 2^63-1 exactly');
    for (const format of ['csv', 'json', 'sql']) {
      const file = await exportFromRow(page, source, format);
      assert.equal(file.name, `quillbox-${source}.${format}`);
      await importIntoRow(page, copy, file);
      assert.equal(await confirmText(page), `Will INSERT ${ROUND_TRIP_ROWS.length} rows into this table from ${format.toUpperCase()}.`);
      // The previous format's toast may still be showing; only this import's toast may count.
      await page.evaluate(() => document.querySelectorAll('#dbx-toasts .dbx-toast').forEach((n) => n.remove()));
      await page.click('#dbx-confirm-ok');
      await waitForToast(page, `Inserted ${ROUND_TRIP_ROWS.length} rows.`);
      assert.equal(await exportedRows(page, copy), want, `${engine} ${format}: the copy holds the same rows`);
      const again = await exportFromRow(page, copy, format);
      if (format !== 'sql') assert.equal(again.bytes.toString('utf8'), file.bytes.toString('utf8'), `${format} file written again`);
      await sqlRun(page, `DELETE FROM ${copy}`);
    }
    // One refused row (a repeated key) and nothing of the file goes in.
    await importIntoRow(page, copy, { name: 'dup.csv', bytes: Buffer.from('id,txt\n10,a\n10,b\n11,c') });
    await page.click('#dbx-confirm-ok');
    await page.waitForSelector('#dbx-toasts .dbx-toast--error');
    assert.match(await page.locator('#dbx-toasts .dbx-toast--error').last().innerText(), /^Row 2: /);
    assert.equal(await exportedRows(page, copy), '[]');
  } finally {
    await ajax(page, 'sql_run', { sql: `DROP TABLE ${copy}` });
    await ajax(page, 'sql_run', { sql: `DROP TABLE ${source}` });
  }
}

function serverTest(engine, prefix, label) {
  return {
    name: `export and import round trip: CSV, JSON and SQL on ${label}`,
    async run(page, ctx) {
      const server = serverConfig(prefix, engine);
      if (server.missing) {
        if (process.env.CI === 'true') throw new Error(`${label} is not available: ${server.missing}`);
        return { skipped: `${label} is not available: ${server.missing}` };
      }
      await roundTrip(page, ctx, engine, server.config);
    }
  };
}

function buildBulkDatabase(file) {
  fs.rmSync(file, { force: true });
  execFileSync('sqlite3', [file], { input: `
    CREATE TABLE b_one (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO b_one VALUES (1, 'a'), (2, 'b');
    CREATE TABLE b_two (v TEXT); INSERT INTO b_two VALUES ('x');
    CREATE TABLE b_three (v TEXT); INSERT INTO b_three VALUES ('y'), ('z');
    CREATE TABLE target (id INTEGER PRIMARY KEY, v TEXT);` });
}

async function selectTables(page, names) {
  for (const name of names) await page.check(`.dbx-overview-check[data-overview-select="${name}"]`);
}

async function openMenuBox(page) {
  return page.evaluate(() => {
    const open = [...document.querySelectorAll('.dbx-action-menu__panel.is-floating')].filter((n) => !n.hidden);
    const box = open.length === 1 ? open[0].getBoundingClientRect() : null;
    return { count: open.length, right: box && window.innerWidth - box.right, bottom: box && window.innerHeight - box.bottom };
  });
}

export const filePageTests = [
  {
    name: 'export menus: one open at a time, a second click closes, kept inside the window; browse columns download',
    async run(page, ctx) {
      // Wide enough that no click has to scroll the table (a scroll closes every menu), low
      // enough that the last row's menu meets the bottom edge.
      await page.setViewportSize({ width: 1280, height: 520 });
      const file = path.join(ctx.work, 'menus.db');
      buildBulkDatabase(file);
      await openExplorer(page, ctx, { engine: 'sqlite', path: file });
      const toggle = (table) => `.dbx-overview-row[data-table="${table}"] [data-table-export="toggle"]`;
      await page.click(toggle('b_one'));
      assert.equal(await page.getAttribute(toggle('b_one'), 'aria-expanded'), 'true');
      // The first menu covers the rows below it, so the second toggle gets its click directly.
      await page.locator(toggle('target')).dispatchEvent('click');
      const box = await openMenuBox(page);
      assert.equal(box.count, 1, 'opening a second menu closes the first');
      assert.equal(await page.getAttribute(toggle('b_one'), 'aria-expanded'), 'false');
      assert.ok(box.right >= 8 && box.bottom >= 8, `the menu stays 8 px inside the window (${JSON.stringify(box)})`);
      assert.deepEqual(await page.locator('.dbx-action-menu__panel.is-floating .dbx-action-menu__item').allInnerTexts(),
        ['CSV', 'JSON', 'XML', 'SQL', 'Markdown']);
      await page.locator(toggle('target')).dispatchEvent('click');
      assert.equal((await openMenuBox(page)).count, 0, 'a second click on the same toggle closes it');

      // A scroll that ended just before the click that opened a menu: its event arrives after the
      // opening and leaves the menu open. A scroll after the opening closes it.
      await page.evaluate((selector) => {
        const main = document.querySelector('.dbx-main');
        main.scrollTop = 0;
        main.scrollTop = 40;
        document.querySelector(selector).click();
      }, toggle('b_one'));
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.equal((await openMenuBox(page)).count, 1, 'the late event of an earlier scroll keeps the menu open');
      await page.evaluate(() => { document.querySelector('.dbx-main').scrollTop = 0; });
      await page.waitForFunction(() => ![...document.querySelectorAll('.dbx-action-menu__panel.is-floating')].some((n) => !n.hidden));

      await page.click('#dbx-table-list .dbx-table-item[data-table="b_one"]');
      await page.waitForSelector('#dbx-browse-content .dbx-table');
      await page.click('#dbx-browse-cols-toggle');
      await page.uncheck('.dbx-browse-cols__check[value="id"]');
      await page.click('[data-browse-export="toggle"]');
      const downloading = page.waitForEvent('download');
      await page.click('.dbx-action-menu__panel.is-floating [data-browse-export-format="csv"]');
      const download = await downloading;
      assert.equal(download.suggestedFilename(), 'quillbox-b_one-columns.csv');
      assert.equal(fs.readFileSync(await download.path(), 'utf8'), 'v\na\nb');
    }
  },
  {
    name: 'a table export stopped at 2,000 rows says so in every format; a count of one reads in the singular',
    async run(page, ctx) {
      await openExplorer(page, ctx, { engine: 'sqlite', path: ctx.dbFile });
      for (const format of ['csv', 'json', 'xml', 'sql', 'md']) {
        await page.evaluate(() => document.querySelectorAll('#dbx-toasts .dbx-toast').forEach((n) => n.remove()));
        await exportFromRow(page, 'big_events', format);
        await waitForToast(page, "Exported the first 2'000 of 10'000 rows.");
      }
      await exportFromRow(page, 'app_orders', 'csv');
      await waitForToast(page, 'Table exported');
      await selectTables(page, ['app_orders']);
      await page.click('#dbx-bulk-export');
      await page.click('.dbx-action-menu__panel.is-floating [data-bulk-export-format="csv"]');
      await waitForToast(page, 'Exported 1 table.');
      await ajax(page, 'edit_mode_set', { enabled: '0' });
    }
  },
  {
    name: 'export and import round trip: CSV, JSON and SQL on SQLite',
    async run(page, ctx) {
      const file = path.join(ctx.work, 'roundtrip.db');
      execFileSync('sqlite3', [file], { input: 'PRAGMA journal_mode=DELETE;' });
      await roundTrip(page, ctx, 'sqlite', { engine: 'sqlite', path: file });
    }
  },
  serverTest('mysql', 'QB_MYSQL_', 'MariaDB'),
  serverTest('postgres', 'QB_PG_', 'PostgreSQL'),
  {
    name: 'bulk bar: export three tables, erase and delete behind the confirm dialog, refused when Edit-Mode is off',
    async run(page, ctx) {
      const file = path.join(ctx.work, 'bulk.db');
      buildBulkDatabase(file);
      await openExplorer(page, ctx, { engine: 'sqlite', path: file });
      const names = ['b_three', 'b_one', 'b_two'];
      const buttonPlaces = () => page.evaluate(() => ['optimize', 'erase', 'delete', 'export'].map((name) =>
        Math.round(document.getElementById(`dbx-bulk-${name}`).getBoundingClientRect().left)));
      const before = await buttonPlaces();
      await selectTables(page, names.slice(0, 1));
      assert.deepEqual(await buttonPlaces(), before, 'the buttons keep their places when the count appears');
      await selectTables(page, names.slice(1));
      assert.deepEqual(await buttonPlaces(), before, 'and when it changes');
      const downloads = [];
      const allDownloaded = new Promise((resolve) => page.on('download', (download) => {
        downloads.push(download.suggestedFilename());
        if (downloads.length === names.length) resolve();
      }));
      await page.click('#dbx-bulk-export');
      await page.click('.dbx-action-menu__panel.is-floating [data-bulk-export-format="csv"]');
      await waitForToast(page, 'Exported 3 tables.');
      await within(allDownloaded, 'the three downloads');
      assert.deepEqual(downloads, names.map((name) => `quillbox-${name}.csv`), 'one file per table, in selection order');

      await page.click('#dbx-bulk-erase');
      assert.equal(await page.locator('#dbx-confirm-title').innerText(), 'Erase selected');
      assert.equal(await page.locator('#dbx-confirm-table').innerText(), names.join('\n'));
      await page.click('#dbx-confirm-modal button[data-dbx-confirm-close]');
      assert.deepEqual(querySqlite(file, 'SELECT COUNT(*) AS n FROM b_one'), [{ n: 2 }], 'a dismissed dialog erases nothing');
      await page.click('#dbx-bulk-erase');
      await page.click('#dbx-confirm-ok');
      await waitForToast(page, 'Erased rows in 3 tables.');
      assert.deepEqual(querySqlite(file, 'SELECT (SELECT COUNT(*) FROM b_one) + (SELECT COUNT(*) FROM b_two) + (SELECT COUNT(*) FROM b_three) AS n'), [{ n: 0 }]);

      // Edit-Mode switched off on the host while the page still shows the bar: nothing is deleted.
      await ajax(page, 'edit_mode_set', { enabled: '0' });
      await page.click('#dbx-bulk-delete');
      assert.equal(await page.locator('#dbx-confirm-title').innerText(), 'Delete selected');
      await page.click('#dbx-confirm-ok');
      await waitForToast(page, 'Done for 0 tables (3 failed).');
      assert.equal(querySqlite(file, "SELECT COUNT(*) AS n FROM sqlite_master WHERE name LIKE 'b_%'")[0].n, 3);

      await ajax(page, 'edit_mode_set', { enabled: '1', confirm: 'Edit-Mode' });
      await page.click('#dbx-bulk-delete');
      await page.click('#dbx-confirm-ok');
      await waitForToast(page, 'Deleted 3 tables.');
      assert.deepEqual(querySqlite(file, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), [{ name: 'target' }]);
      await page.waitForFunction(() => document.getElementById('dbx-overview-bulk-count').hidden);
    }
  },
  {
    name: 'import: bad files are refused with nothing sent; a file over the cap asks for the first 2000 rows',
    async run(page, ctx) {
      const file = path.join(ctx.work, 'bulk.db');
      buildBulkDatabase(file);
      await openExplorer(page, ctx, { engine: 'sqlite', path: file });
      const sent = [];
      page.on('request', (request) => { if (request.postData()?.includes('table_import')) sent.push(request.url()); });
      const bad = [
        ['binary.csv', Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x2c])],
        ['latin1.csv', Buffer.from('v\ncaf\xe9,1', 'latin1')],
        ['open-quote.csv', Buffer.from('id,v\n1,"never closed')],
        ['shape.json', Buffer.from('{"rows": 3}')],
        ['empty.csv', Buffer.alloc(0)]
      ];
      for (const [name, bytes] of bad) {
        await importIntoRow(page, 'target', { name, bytes });
        await waitForToast(page, 'Could not parse the file. Use CSV, JSON, or SQL INSERT statements.');
        assert.equal(await page.isVisible('#dbx-confirm-modal'), false, name);
        await page.evaluate(() => { document.getElementById('dbx-toasts').innerHTML = ''; });
      }
      const many = 'id,v\n' + Array.from({ length: 2001 }, (_, i) => `${i + 1},r${i}`).join('\n');
      await importIntoRow(page, 'target', { name: 'many.csv', bytes: Buffer.from(many) });
      await waitForToast(page, 'File has more than 2000 rows — only the first 2000 will be imported.');
      assert.equal(await confirmText(page), 'Will INSERT 2000 rows into this table from CSV.');
      await page.click('#dbx-confirm-ok');
      await waitForToast(page, 'Inserted 2000 rows.');
      assert.deepEqual(querySqlite(file, 'SELECT COUNT(*) AS n, MAX(id) AS top FROM target'), [{ n: 2000, top: 2000 }]);
      assert.equal(sent.length, 1, 'only the confirmed import reached the host');
    }
  }
];
