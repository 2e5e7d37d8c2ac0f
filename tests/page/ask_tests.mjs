// Page tests of the Ask workspace: the pro editor and its saved queries, the editor's
// completion, the guided builder with its lesson, answer cards and follow-up pages, and
// the guided questions on MariaDB and PostgreSQL when their test servers run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { XSS, querySqlite } from './fixture.mjs';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const f = require(process.env.QB_ADMIN_SCRIPT || path.resolve(here, '../../build/ui-gen/js/quillbox-admin.js'));

/* Sets the engine and a fresh page state, then applies `changes` to that state. */
function withPage(engine, changes = {}) {
  f.pageVars.engine = engine;
  const state = f.askState();
  Object.assign(state, { tables: [], structureCache: {}, activeTable: null, queryMode: 'guided' });
  Object.assign(state, changes);
  return state;
}

/* Runs [label, actual, expected] rows and reports every mismatch at once. */
function checkRows(rows) {
  const failures = [];
  for (const [label, actual, expected] of rows) {
    try { assert.deepEqual(actual, expected); } catch { failures.push(`${label}: ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`); }
  }
  assert.deepEqual(failures, []);
}

function quotingCases() {
  const rows = [];
  for (const [engine, ident, literal] of [
    ['mysql', ['`a``b`', '`say"hi`'], ["'it''s'", "'c:\\\\x'", 'NULL']],
    ['postgres', ['"a`b"', '"say""hi"'], ["'it''s'", "'c:\\x'", 'NULL']],
    ['sqlite', ['"a`b"', '"say""hi"'], ["'it''s'", "'c:\\x'", 'NULL']]]) {
    withPage(engine);
    rows.push([`${engine} sqlIdent`, [f.sqlIdent('a`b'), f.sqlIdent('say"hi')], ident]);
    rows.push([`${engine} sqlLiteral`, [f.sqlLiteral("it's"), f.sqlLiteral('c:\\x'), f.sqlLiteral(null)], literal]);
  }
  checkRows(rows);
}

function autocompleteContextCases() {
  const ctx = (text, caret = text.length) => {
    const c = f.sqlAcContext(text, caret);
    return [c.type, c.prefix, c.token.start, c.token.end, c.table || '', !!c.qualified];
  };
  withPage('sqlite', { activeTable: 'app_logs' });
  const rows = [
    ['general word', ctx('sel'), ['general', 'sel', 0, 3, '', false]],
    ['table after FROM', ctx('SELECT * FROM us'), ['table', 'us', 14, 16, '', false]],
    ['quoted partial', ctx('SELECT * FROM "us'), ['table', 'us', 14, 17, '', false]],
    ['caret on FROM', ctx('SELECT * FROM'), ['table', '', 13, 13, '', false]],
    ['SHOW COLUMNS FROM', ctx('show columns from a'), ['table', 'a', 18, 19, '', false]],
    ['column after WHERE', ctx('SELECT * FROM users WHERE em'), ['column', 'em', 26, 28, 'users', false]],
    ['quoted table, engine quote', ctx('SELECT * FROM "users" WHERE em'), ['column', 'em', 28, 30, 'users', false]],
    ['qualified', ctx('SELECT users.em'), ['column', 'em', 7, 15, 'users', true]],
    ['quoted qualified', ctx('SELECT "users".em'), ['column', 'em', 7, 17, 'users', true]],
    ['last distinct table', ctx('SELECT * FROM a JOIN b ON x = y AND '), ['column', '', 36, 36, 'b', false]],
    ['after a comma', ctx('SELECT id, n'), ['column', 'n', 11, 12, 'app_logs', false]],
    ['blank after ORDER BY', ctx('SELECT * FROM t ORDER BY '), ['column', '', 25, 25, 't', false]],
    ['general after plain word', ctx('SELECT * FROM t LIMIT 5 '), ['general', '', 24, 24, '', false]],
    ['caret inside text', ctx('SELECT * FROM us WHERE', 16), ['table', 'us', 14, 16, '', false]]
  ];
  withPage('mysql');
  rows.push(['mysql backtick', ctx('UPDATE `us'), ['table', 'us', 7, 10, '', false]]);
  rows.push(['mysql: double quote is no name quote', ctx('SELECT "us'), ['general', 'us', 8, 10, '', false]]);
  checkRows(rows);
}

function autocompleteItemCases() {
  const score = f.sqlAcScoreMatch;
  const rows = [
    ['empty prefix', score('users', ''), 1], ['equal', score('Users', 'USERS'), 100], ['starts', score('users', 'us'), 75],
    ['long start', score('x'.repeat(50), 'x'), 40], ['inside', score('app_users', 'us'), 36], ['deep inside', score('a'.repeat(30) + 'us', 'us'), 20],
    ['no match', score('users', 'zz'), 0]
  ];
  const labels = (items) => items.map((i) => `${i.kind}:${i.label}:${i.insert}:${i.score}`);
  withPage('sqlite', { tables: [{ name: 'selections' }, { name: 'users' }, 'user_roles', { name: 'users' }] });
  const general = f.sqlAcBuildItems({ type: 'general', prefix: 'sel', token: { start: 0, end: 3, text: 'sel' } });
  rows.push(['sel: snippet then keyword', labels(general).slice(0, 3),
    ['snippet:SELECT * FROM :SELECT * FROM :130', 'keyword:SELECT:SELECT :74', 'table:selections:"selections":70']]);
  const tables = f.sqlAcBuildItems({ type: 'table', prefix: 'us', token: { start: 0, end: 2, text: 'us' } });
  rows.push(['tables: bonus, duplicate dropped', labels(tables), ['table:users:"users":95', 'table:user_roles:"user_roles":90']]);
  const many = Array.from({ length: 25 }, (_, i) => ({ name: i % 2 ? `tbl_${i}` : `t${i}` }));
  withPage('mysql', { tables: many, structureCache: { users: { columns: [{ field: 'id' }, { field: 'email' }, { name: 'team_email' }] } } });
  const all = f.sqlAcBuildItems({ type: 'table', prefix: '', token: { start: 0, end: 0, text: '' } });
  rows.push(['20 of 25, shorter first, then list order', all.map((i) => i.label),
    ['t0', 't2', 't4', 't6', 't8', 't10', 't12', 't14', 't16', 't18', 't20', 't22', 't24', 'tbl_1', 'tbl_3', 'tbl_5', 'tbl_7', 'tbl_9', 'tbl_11', 'tbl_13']]);
  rows.push(['all score 21', [...new Set(all.map((i) => i.score))], [21]]);
  const cols = f.sqlAcBuildItems({ type: 'column', prefix: 'em', table: 'users', qualified: true, token: { start: 0, end: 0, text: '' } });
  rows.push(['qualified columns', labels(cols), ['column:email:`users`.`email`:100', 'column:team_email:`users`.`team_email`:60']]);
  rows.push(['uncached table', f.sqlAcBuildItems({ type: 'column', prefix: '', table: 'nope', token: {} }), []]);
  const spaced = (item, value, start, end) => f.sqlAcInsertText(item, value, start, end);
  const table = { kind: 'table', insert: '"t"' };
  rows.push(['table straight after FROM', spaced(table, 'SELECT * FROM', 13, 13), ' "t" ']);
  rows.push(['table after (', spaced(table, 'IN (', 4, 4), '"t" ']);
  rows.push(['before )', spaced({ kind: 'column', insert: '"c"' }, 'COUNT()', 6, 6), '"c"']);
  rows.push(['before comma and dot', [spaced(table, 'a ,', 2, 2), spaced(table, 'a .', 2, 2)], ['"t"', '"t"']]);
  rows.push(['insert ending in a blank', spaced({ kind: 'keyword', insert: 'FROM ' }, 'x', 0, 0), 'FROM ']);
  rows.push(['blank already there', spaced({ kind: 'column', insert: 'c' }, 'a  b', 1, 1), 'c']);
  checkRows(rows);
}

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

async function completionFlow(page, ctx) {
  await openConnected(page, ctx);
  await openAsk(page, 'app_logs', 'sql');
  const listed = () => page.evaluate(() => [...document.querySelectorAll('#dbx-sql-ac .dbx-sql-ac__item')].map((li) =>
    `${li.querySelector('.dbx-sql-ac__label').textContent}|${li.querySelector('.dbx-sql-ac__kind').textContent}`));
  await page.fill('#dbx-sql-input', '');
  await page.type('#dbx-sql-input', 'sel');
  assert.deepEqual((await listed()).slice(0, 2), ['SELECT * FROM |snippet', 'SELECT|keyword']);
  assert.equal(await page.textContent('#dbx-sql-hint'), 'Tab to complete');
  await page.keyboard.press('Tab');
  assert.equal(await page.inputValue('#dbx-sql-input'), 'SELECT * FROM ');
  await page.waitForFunction(() => !document.getElementById('dbx-sql-ac').hidden);
  assert.ok((await listed()).includes('odd<b>name|table'), 'markup in a table name is a label');
  await page.type('#dbx-sql-input', 'app_u');
  assert.deepEqual(await listed(), ['app_users|table']);
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('#dbx-sql-input'), 'SELECT * FROM "app_users" ');
  await page.type('#dbx-sql-input', 'WHERE e');
  await page.waitForFunction(() => document.querySelectorAll('#dbx-sql-ac .dbx-sql-ac__item').length > 0);
  assert.deepEqual((await listed())[0], 'email|column');
  await page.click('#dbx-sql-ac .dbx-sql-ac__item >> nth=0');
  assert.equal(await page.inputValue('#dbx-sql-input'), 'SELECT * FROM "app_users" WHERE "email" ');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'dbx-sql-input');
  // Arrow keys wrap; Escape closes and gives the hint back.
  await page.fill('#dbx-sql-input', '');
  await page.type('#dbx-sql-input', 'SELECT app_users.');
  await page.waitForFunction(() => document.querySelectorAll('#dbx-sql-ac .dbx-sql-ac__item').length === 5);
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.getAttribute('#dbx-sql-ac .is-active', 'data-ac-index'), '4');
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Tab');
  assert.equal(await page.inputValue('#dbx-sql-input'), 'SELECT "app_users"."name" ');
  await page.type('#dbx-sql-input', 'FROM app_');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#dbx-sql-ac'), false);
  assert.equal(await page.textContent('#dbx-sql-hint'), 'Allowed: SELECT, SHOW, DESCRIBE, EXPLAIN. Results capped at 200 rows.');
  // Tab with the list closed completes at once; on an empty line it keeps its default.
  await page.keyboard.press('Tab');
  assert.match(await page.inputValue('#dbx-sql-input'), /^SELECT "app_users"."name" FROM "app_[a-z]+" $/);
  await page.fill('#dbx-sql-input', '');
  await page.keyboard.press('Tab');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'dbx-sql-input');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
}

export const askCaseTests = [
  { name: 'ask cases: quoting per engine', run: quotingCases },
  { name: 'ask cases: completion contexts', run: autocompleteContextCases },
  { name: 'ask cases: completion scores, items and spacing', run: autocompleteItemCases }
];

export const askTests = [
  { name: 'ask: completion of tables, columns and qualified names by keyboard and mouse', run: completionFlow },
  { name: 'ask: pro query run with Ctrl+Enter, write form, CSV and column exports', run: proRunAndExports },
  { name: 'ask: saved queries saved, run, opened and deleted across a reload', run: savedQueriesAcrossReload }
];
