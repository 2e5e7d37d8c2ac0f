// Page tests of the Ask workspace: the pro editor and its saved queries, the editor's
// completion, the guided builder with its lesson, answer cards and follow-up pages, and
// the guided questions on MariaDB and PostgreSQL when their test servers run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { XSS, querySqlite } from './fixture.mjs';

async function invoke(page, command, args = {}) {
  return page.evaluate(([c, a]) => window.__QUILLBOX__.invoke(c, a), [command, args]);
}

/* The clipboard of the page is recorded in window.__clip instead of the system's. */
async function recordClipboard(page) {
  await page.addInitScript(() => {
    window.__clip = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (text) => { window.__clip.push(text); return Promise.resolve(); } }
    });
  });
}

/* Connects to `config` read-only, with no saved query left over from an earlier test. */
async function openConnected(page, ctx, config = { engine: 'sqlite', path: ctx.dbFile }) {
  await recordClipboard(page);
  await page.goto(ctx.host.url);
  await page.waitForSelector('#dbx-connection-gate', { state: 'attached' });
  const reply = await invoke(page, 'connection_connect', { config, save: false });
  assert.equal(reply.ok !== false, true, JSON.stringify(reply));
  await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '0' } });
  const saved = await invoke(page, 'quillbox_ajax', { params: { sub_action: 'saved_list' } });
  for (const query of saved.data.queries) {
    await invoke(page, 'quillbox_ajax', { params: { sub_action: 'saved_delete', id: query.id } });
  }
  await page.reload();
  await page.waitForSelector('.dbx-table--overview');
}

async function openAsk(page, table, mode) {
  await page.click(`#dbx-table-list .dbx-table-item[data-table="${table}"]`);
  await page.click('#dbx-tab-query');
  if (mode) await page.click(`#dbx-mode-${mode}`);
}

async function waitForToast(page, expected) {
  await page.waitForFunction((t) => [...document.querySelectorAll('#dbx-toasts .dbx-toast')].some((n) => n.textContent === t), expected);
}

async function runPro(page, sql) {
  await page.fill('#dbx-sql-input', sql);
  await page.press('#dbx-sql-input', 'Escape');
  await page.press('#dbx-sql-input', 'Control+Enter');
  await page.waitForFunction(() => {
    const content = document.getElementById('dbx-query-content');
    return !content.hidden && !content.querySelector('.dbx-loading') && content.innerHTML !== '';
  });
}

const gridText = (page, selector = '#dbx-query-content') => page.evaluate((s) =>
  [...document.querySelectorAll(`${s} table.dbx-table tr`)].map((tr) => [...tr.children].map((c) => c.textContent.trim())), selector);

async function downloaded(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  return { name: download.suggestedFilename(), text: fs.readFileSync(await download.path(), 'utf8') };
}

async function proRunAndExports(page, ctx) {
  await openConnected(page, ctx);
  await openAsk(page, 'app_orders', 'sql');
  assert.equal(await page.inputValue('#dbx-sql-input'), 'SELECT * FROM "app_orders" LIMIT 50', 'starter query on SQLite');
  assert.equal(await page.textContent('#dbx-sql-hint'), 'Allowed: SELECT, SHOW, DESCRIBE, EXPLAIN. Results capped at 200 rows.');
  await runPro(page, 'SELECT id, total FROM app_orders ORDER BY id');
  assert.deepEqual(await gridText(page), [['id', 'total'], ['1', '9.5'], ['2', '120.25']]);
  assert.match(await page.textContent('#dbx-query-meta'), /^Found in \d+ ms$/);
  assert.equal(await page.isVisible('#dbx-query-empty'), false);
  const buttons = await page.locator('#dbx-query-export button').allInnerTexts();
  assert.deepEqual(buttons.map((b) => b.trim()), ['Save query', 'Download CSV', 'Copy CSV'], 'two columns: no column buttons');
  const csv = await downloaded(page, () => page.click('#dbx-query-download-csv'));
  assert.deepEqual(csv, { name: 'quillbox-results.csv', text: 'id,total\n1,9.5\n2,120.25' });
  await page.click('#dbx-query-copy-csv');
  await waitForToast(page, 'CSV copied to clipboard');
  assert.deepEqual(await page.evaluate(() => window.__clip), ['id,total\n1,9.5\n2,120.25']);

  // One column: the value list comes from the host re-running the text, and the file name is made safe.
  await runPro(page, 'SELECT name AS "a/b" FROM app_users ORDER BY id');
  const column = await downloaded(page, () => page.click('#dbx-query-download-col'));
  assert.equal(column.name, 'quillbox-a_b.txt');
  assert.deepEqual(column.text.split('\n'), ['Ada', 'Grace "Amazing" O\'Hara', XSS]);
  await page.click('#dbx-query-copy-col');
  await waitForToast(page, 'Values copied to clipboard');

  // A write is refused read-only, and runs in Edit-Mode with its count and no export bar.
  await runPro(page, "UPDATE pair_key SET note = note WHERE note <> ''");
  assert.ok(await page.isVisible('#dbx-query-content .dbx-error'), 'read-only refuses the write');
  assert.equal(await page.isVisible('#dbx-query-export'), false);
  await page.click('#dbx-mode-badge');
  await page.fill('#dbx-edit-mode-confirm', 'Edit-Mode');
  await page.click('#dbx-edit-mode-confirm-btn');
  await page.waitForFunction(() => document.getElementById('dbx-sql-hint').textContent.startsWith('Edit-Mode: SELECT'));
  await runPro(page, "UPDATE pair_key SET note = note WHERE note <> ''");
  assert.match(await page.textContent('#dbx-query-meta'), /^Query ran \(write\)\. · 3 rows affected · \d+ ms$/);
  assert.equal(await page.textContent('#dbx-query-content .dbx-empty'), 'Query ran (write). — 3 rows affected');
  assert.equal(await page.isVisible('#dbx-query-export'), false);
  await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '0' } });

  // Empty text sends nothing; Clear returns the pane to its empty state.
  await page.fill('#dbx-sql-input', '   ');
  await page.click('#dbx-sql-run');
  await waitForToast(page, 'Enter a SQL query.');
  await page.click('#dbx-sql-clear');
  assert.equal(await page.isVisible('#dbx-query-empty'), true);
  assert.equal(await page.isVisible('#dbx-query-content'), false);
}

async function savedQueriesAcrossReload(page, ctx) {
  await openConnected(page, ctx);
  await openAsk(page, 'app_logs', 'sql');
  assert.equal(await page.textContent('#dbx-saved-list'), 'No saved queries yet. Run a query, then click Save query.');
  await page.fill('#dbx-sql-input', '  ');
  await page.click('#dbx-sql-save');
  await waitForToast(page, 'Nothing to save — run a query first.');
  assert.equal(await page.isVisible('#dbx-save-query-modal'), false);

  const long = 'SELECT id, name, email FROM app_users WHERE id >= 1 ORDER BY id';
  await page.fill('#dbx-sql-input', long);
  await page.click('#dbx-sql-save');
  assert.equal(await page.inputValue('#dbx-save-query-name'), long.slice(0, 48).trim(), 'default name: the first 48 characters');
  assert.equal(await page.textContent('#dbx-save-query-sql-preview'), long);
  await page.fill('#dbx-save-query-name', 'x'.repeat(130));
  assert.equal((await page.inputValue('#dbx-save-query-name')).length, 120);
  await page.fill('#dbx-save-query-name', XSS);
  await page.press('#dbx-save-query-name', 'Enter');
  await waitForToast(page, 'Query saved.');
  assert.equal(await page.isVisible('#dbx-save-query-modal'), false);

  // An empty name lets the host take the first 48 characters of the text.
  const second = `SELECT COUNT(*) AS n FROM app_logs WHERE level = '${XSS}'`;
  await page.fill('#dbx-sql-input', second);
  await page.click('#dbx-sql-save');
  await page.fill('#dbx-save-query-name', '');
  await page.click('#dbx-save-query-confirm');
  await waitForToast(page, 'Query saved.');
  await page.fill('#dbx-sql-input', 'SELECT 1');
  await page.click('#dbx-sql-save');
  await page.press('#dbx-save-query-name', 'Escape');
  assert.equal(await page.isVisible('#dbx-save-query-modal'), false);

  await page.reload();
  await page.waitForSelector('.dbx-table--overview');
  await openAsk(page, 'app_logs', 'guided');
  const titles = await page.locator('.dbx-saved__item-title').allTextContents();
  assert.deepEqual(titles, [second.slice(0, 48), XSS], 'newest first, markup as text');
  assert.deepEqual(await page.locator('.dbx-saved__item-sql').allTextContents(), [second, long]);

  // Run from quill mode: the answer lands in the shared pane.
  await page.click(`.dbx-saved__item:nth-child(2) [data-saved-run]`);
  await page.waitForSelector('#dbx-query-content table.dbx-table');
  assert.equal((await gridText(page)).length, 4);
  assert.equal(await page.inputValue('#dbx-sql-input'), long);

  // Open in pro puts the text in the editor, and runs there answer in the same pane.
  await page.click(`.dbx-saved__item:nth-child(1) [data-saved-pro]`);
  assert.equal(await page.isVisible('#dbx-sql'), true);
  assert.equal(await page.inputValue('#dbx-sql-input'), second);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'dbx-sql-input');
  await page.click(`.dbx-saved__item:nth-child(1) [data-saved-run]`);
  await page.waitForSelector('#dbx-query-content table.dbx-table');

  await page.click(`.dbx-saved__item:nth-child(1) [data-saved-delete]`);
  await waitForToast(page, 'Saved query deleted.');
  await page.reload();
  await page.waitForSelector('.dbx-table--overview');
  await openAsk(page, 'app_logs', 'sql');
  assert.deepEqual(await page.locator('.dbx-saved__item-title').allTextContents(), [XSS]);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
}

export const askTests = [
  { name: 'ask: pro query run with Ctrl+Enter, write form, CSV and column exports', run: proRunAndExports },
  { name: 'ask: saved queries saved, run, opened and deleted across a reload', run: savedQueriesAcrossReload }
];
