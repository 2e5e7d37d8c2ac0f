// Page tests of the Ask workspace: the pro editor and its saved queries, the editor's
// completion, the guided builder with its lesson, answer cards and follow-up pages, and
// the guided questions on MariaDB and PostgreSQL when their test servers run.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { XSS, querySqlite } from './fixture.mjs';
import { invoke, wrapHostInvoke } from './host_calls.mjs';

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

/*
 * The suggestions of random table lists, with repeats and names holding the prefix anywhere,
 * against scoring every name, dropping repeats, sorting and taking the first 20.
 */
function autocompleteRankingAgainstFullSort() {
  let seed = 7;
  const random = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const word = () => Array.from({ length: 1 + random(7) }, () => 'ab_'[random(3)]).join('');
  const rows = [];
  for (let round = 0; round < 40; round++) {
    const names = Array.from({ length: 10 + random(60) }, word);
    withPage('sqlite', { tables: names.map((name) => ({ name })) });
    for (const prefix of ['a', 'ab', 'b_', 'ba']) {
      const scored = [...new Set(names)].map((label) => ({ label, score: f.sqlAcScoreMatch(label, prefix) + 20 }))
        .filter((item) => item.score > 20);
      scored.sort((x, y) => (y.score - x.score) || (x.label.length - y.label.length));
      const expected = scored.slice(0, 20).map((item) => `${item.label}:${item.score}`);
      const got = f.sqlAcBuildItems({ type: 'table', prefix, token: { start: 0, end: 0, text: '' } });
      rows.push([`random list ${round}, prefix ${prefix}`, got.map((item) => `${item.label}:${item.score}`), expected]);
    }
  }
  return rows;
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
  rows.push(...autocompleteRankingAgainstFullSort());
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

const QUESTIONS = ['show_rows', 'count_all', 'count_where', 'find_where', 'distinct', 'most_common', 'describe', 'chat_with_data'];

function guided(engine, choices = {}) {
  const state = withPage(engine, { activeTable: 'app_users' });
  state.guided = { question: 'show_rows', table: 'users', columns: ['id', 'status'], match: 'equals', column: 'status', value: 'active',
    valueLabel: '', valueOptions: [], limit: 50, ...choices };
  return state;
}

function guidedSqlCases() {
  const rows = [];
  const expected = (q, i, t) => ({
    show_rows: `SELECT * FROM ${t} LIMIT 50`,
    count_all: `SELECT COUNT(*) AS total_rows FROM ${t}`,
    count_where: `SELECT COUNT(*) AS matching_rows FROM ${t} WHERE ${i} = 'active'`,
    find_where: `SELECT * FROM ${t} WHERE ${i} = 'active' LIMIT 50`,
    distinct: `SELECT DISTINCT ${i} FROM ${t} ORDER BY ${i} LIMIT 50`,
    most_common: `SELECT ${i}, COUNT(*) AS times FROM ${t} GROUP BY ${i} ORDER BY times DESC LIMIT 50`,
    describe: 'DESCRIBE users',
    chat_with_data: ''
  })[q];
  for (const [engine, quote] of [['mysql', '`'], ['postgres', '"'], ['sqlite', '"']]) {
    for (const q of QUESTIONS) {
      guided(engine, { question: q });
      rows.push([`${engine} ${q}`, f.buildGuidedSql(), expected(q, `${quote}status${quote}`, `${quote}users${quote}`)]);
    }
  }
  const odd = 'odd<b>"x`';
  guided('mysql', { question: 'describe', table: odd });
  rows.push(['mysql describe of an odd name', f.buildGuidedSql(), 'DESCRIBE `odd<b>"x```']);
  guided('sqlite', { question: 'describe', table: odd });
  rows.push(['sqlite describe of an odd name', f.buildGuidedSql(), 'PRAGMA table_info("odd<b>""x`")']);
  guided('postgres', { question: 'describe', table: "o'dd" });
  rows.push(['postgres describe of an odd name', f.buildGuidedSql(), 'SELECT column_name AS field, data_type AS type, is_nullable AS null, ' +
    "column_default AS default FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = 'o''dd' ORDER BY ordinal_position"]);
  for (const [limit, n] of [[500, 200], [0, 50], [-5, 1], ['x', 50], [25, 25]]) {
    guided('sqlite', { limit });
    rows.push([`limit ${limit}`, f.buildGuidedSql(), `SELECT * FROM "users" LIMIT ${n}`]);
  }
  guided('sqlite', { question: 'find_where', column: '' });
  rows.push(['no column', f.buildGuidedSql(), '']);
  guided('sqlite', { question: 'count_where', match: 'contains', value: '' });
  rows.push(['contains nothing', f.buildGuidedSql(), '']);
  guided('sqlite', { question: 'count_where', match: 'empty', value: '' });
  rows.push(['empty needs no value', f.buildGuidedSql(), 'SELECT COUNT(*) AS matching_rows FROM "users" WHERE ("status" IS NULL OR LENGTH(TRIM(CAST("status" AS TEXT))) = 0)']);
  guided('sqlite', { table: '' });
  rows.push(['no table', f.buildGuidedSql(), '']);
  checkRows(rows);
}

function whereCases() {
  const rows = [];
  const table = [
    ['mysql', 'empty', 'x', '(`status` IS NULL OR CHAR_LENGTH(TRIM(CAST(`status` AS CHAR(255)))) = 0)'],
    ['mysql', 'equals', ' NuLL ', '(`status` IS NULL OR CHAR_LENGTH(TRIM(CAST(`status` AS CHAR(255)))) = 0)'],
    ['postgres', 'equals', '   ', '("status" IS NULL OR CHAR_LENGTH(TRIM(CAST("status" AS TEXT))) = 0)'],
    ['postgres', 'not_empty', '', '("status" IS NOT NULL AND CHAR_LENGTH(TRIM(CAST("status" AS TEXT))) > 0)'],
    ['sqlite', 'not_empty', '', '("status" IS NOT NULL AND LENGTH(TRIM(CAST("status" AS TEXT))) > 0)'],
    ['postgres', 'contains', 'null', `CAST("status" AS TEXT) ILIKE '%null%'`],
    ['mysql', 'contains', ' a_b% ', "`status` LIKE '% a_b% %'"],
    ['sqlite', 'contains', '   ', ''],
    ['mysql', 'equals', "o'k\\", "`status` = 'o''k\\\\'"],
    ['postgres', 'equals', "o'k\\", `"status" = 'o''k\\'`],
    ['sqlite', 'equals', '0', `"status" = '0'`]
  ];
  for (const [engine, match, value, want] of table) {
    guided(engine, { match, value });
    rows.push([`${engine} ${match} ${JSON.stringify(value)}`, f.guidedWhereClause(), want]);
  }
  guided('sqlite', { column: '' });
  rows.push(['no column', f.guidedWhereClause(), '']);
  for (const [value, empty] of [['', true], ['  ', true], ['NULL', true], [' (Null) ', true], ['n/a', true], ['Kein Wert', true], ['-', true],
    ['nullx', false], ['0', false], ['none of it', false]]) {
    rows.push([`isEmptyValueToken ${JSON.stringify(value)}`, f.isEmptyValueToken(value), empty]);
  }
  checkRows(rows);
}

function defaultColumnCases() {
  const col = (field, type = 'varchar(20)', key = '') => ({ field, type, key });
  const rows = [
    ['other questions take the first', f.pickDefaultGuidedColumn('find_where', [col('id', 'int', 'PRI'), col('status')]), 'id'],
    ['status beats the key', f.pickDefaultGuidedColumn('distinct', [col('id', 'int', 'PRI'), col('status')]), 'status'],
    ['equal scores keep the first', f.pickDefaultGuidedColumn('most_common', [col('a', 'x'), col('b', 'x')]), 'a'],
    ['user agent loses to a city', f.pickDefaultGuidedColumn('most_common', [col('user_agent', 'text'), col('city', 'int')]), 'city'],
    ['dates lose to numbers', f.pickDefaultGuidedColumn('most_common', [col('created_at', 'datetime'), col('amount', 'decimal(9,2)')]), 'amount'],
    ['foreign keys lose', f.pickDefaultGuidedColumn('distinct', [col('owner_id', 'varchar(9)'), col('note', 'blob')]), 'note'],
    ['no columns', f.pickDefaultGuidedColumn('distinct', []), '']
  ];
  checkRows(rows);
}

function glossaryCases() {
  const kws = () => f.buildSqlGlossary(f.buildGuidedSql()).map((e) => e.kw);
  const rows = [];
  guided('mysql', { question: 'describe', table: '' });
  rows.push(['describe, no table', f.buildSqlGlossary('DESCRIBE users').map((e) => e.kw), ['DESCRIBE']]);
  guided('mysql', { question: 'describe' });
  rows.push(['describe with a table', kws(), ['DESCRIBE', '`users`']]);
  guided('mysql', { question: 'most_common' });
  rows.push(['most common', kws(), ['SELECT', 'COUNT(*)', '(*)', 'AS times', '`status`', 'FROM', '`users`', 'GROUP BY', 'ORDER BY times DESC', 'LIMIT 50']]);
  guided('postgres', { question: 'find_where', value: "o'k", valueLabel: 'OK label' });
  const find = f.buildSqlGlossary(f.buildGuidedSql());
  rows.push(['find with a quoted value', find.map((e) => e.kw), ['SELECT', '*', 'FROM', '"users"', 'WHERE', '"status"', '=', "'o\\'k'", 'LIMIT 50']]);
  rows.push(['shown value differs', find[7].text.endsWith('→ “OK label”'), true]);
  // The table name's note explains the quotes the SQL beside it uses.
  rows.push(['double quotes explained on PostgreSQL', find[3].text.startsWith('The table name. Double quotes " "'), true]);
  guided('mysql', { question: 'describe' });
  rows.push(['backticks explained on MySQL', f.buildSqlGlossary(f.buildGuidedSql())[1].text.startsWith('The table name. Backticks'), true]);
  guided('sqlite', { question: 'count_where', match: 'empty', value: '' });
  rows.push(['count of empty values', kws(), ['SELECT', 'COUNT(*)', '(*)', 'AS matching_rows', 'FROM', '"users"', 'WHERE', '"status"', 'IS NULL',
    'LENGTH(…) = 0', 'CAST(… AS TEXT)', 'LENGTH(…)', '① COUNT then ② SELECT *']]);
  guided('mysql', { question: 'find_where', match: 'contains', value: "it's" });
  rows.push(['contains', kws(), ['SELECT', '*', 'FROM', '`users`', 'WHERE', '`status`', 'LIKE', '%…%', "'its'", 'LIMIT 50']]);
  guided('mysql', { question: 'show_rows' });
  rows.push(['page of matches', f.buildSqlGlossary('SELECT * FROM `users` WHERE `id` = 1 ORDER BY `id` ASC LIMIT 50 OFFSET 50').map((e) => e.kw).slice(-4),
    ['ORDER BY', '`id` ASC', 'LIMIT 50', 'OFFSET']]);
  rows.push(['highlighting', f.highlightSqlHtml("SELECT `a` FROM t WHERE x = 'and <b>'"),
    '<span class="dbx-sql-kw">SELECT</span> <span class="dbx-sql-lit">`a`</span> <span class="dbx-sql-kw">FROM</span> t ' +
    '<span class="dbx-sql-kw">WHERE</span> x = <span class="dbx-sql-lit">&#039;<span class="dbx-sql-kw">and</span> &lt;b&gt;&#039;</span>']);
  checkRows(rows);
}

/* The eyebrow, number and label of an answer card, or null without one. */
function card(html) {
  if (!html) return null;
  const part = (name) => ((new RegExp(`class="dbx-answer__${name}[^"]*">([^<]*)<`).exec(html) || [])[1] || '').replace(/&#039;/g, "'");
  return [part('eyebrow'), part('number'), part('label')];
}

function answerCardCases() {
  const result = (column, value, extra = {}) => ({ columns: [column], rows: [{ [column]: value }], elapsed_ms: 12, ...extra });
  const rows = [];
  guided('sqlite', { table: '' });
  const state = f.askState();
  state.queryMode = 'sql';
  rows.push(['COUNT(*) from pro mode', card(f.tryRenderCountAnswer(result('COUNT(*)', 5))), ['Here’s your answer', '5', 'records in app users']]);
  rows.push(['cnt as text with decimals', card(f.tryRenderCountAnswer(result('cnt', ' 12345.678 ')))[1], "12'345.67"]);
  rows.push(['amount is no count in pro mode', f.tryRenderCountAnswer(result('amount', 3)), '']);
  rows.push(['two rows', f.tryRenderCountAnswer({ columns: ['count'], rows: [{ count: 1 }, { count: 2 }] }), '']);
  rows.push(['not a number', f.tryRenderCountAnswer(result('count', '1e5')), '']);
  guided('sqlite', { question: 'count_all' });
  rows.push(['quill count of any column', card(f.tryRenderCountAnswer(result('amount', 3))), ['Here’s your answer', '3', 'records in users']]);
  guided('sqlite', { question: 'count_where', match: 'contains', value: 'abc' });
  rows.push(['contains', card(f.tryRenderCountAnswer(result('matching_rows', 2)))[2], 'records where status contains “abc” in users']);
  guided('sqlite', { question: 'count_where', match: 'not_empty', table: 'big_events' });
  rows.push(['has a value', card(f.tryRenderCountAnswer(result('matching_rows', 2)))[2], 'records where status has a value in big events']);
  guided('sqlite', { question: 'count_where', match: 'equals', value: 'null' });
  rows.push(['no value', card(f.tryRenderCountAnswer(result('matching_rows', 0)))[2], 'records where status has no value in users']);
  guided('sqlite', { question: 'count_where', match: 'contains', value: 'null' });
  rows.push(['contains null', card(f.tryRenderCountAnswer(result('matching_rows', 0)))[2], 'records where status contains “null” in users']);
  guided('sqlite', { question: 'most_common' });
  const ranking = (value) => ({ columns: ['status', 'times'], rows: [{ status: value, times: 1234 }], elapsed_ms: 3 });
  rows.push(['most common', card(f.tryRenderMostCommonAnswer(ranking('active'))), ['Most common value', 'active', 'most often in status · users · 1\'234 times']]);
  rows.push(['long value', card(f.tryRenderMostCommonAnswer(ranking('x'.repeat(100))))[1], 'x'.repeat(80) + '…']);
  rows.push(['null value', card(f.tryRenderMostCommonAnswer(ranking(null)))[1], 'NULL']);
  const once = { columns: ['status', 'times'], rows: [{ status: 'rare', times: 1 }], elapsed_ms: 3 };
  rows.push(['a value seen once', card(f.tryRenderMostCommonAnswer(once))[2], 'most often in status · users · 1 time']);
  guided('sqlite', { question: 'show_rows' });
  rows.push(['other questions', f.tryRenderMostCommonAnswer(ranking('a')), '']);
  checkRows(rows);
}

function followupCases() {
  const rows = [];
  const state = guided('sqlite');
  const set = (total, perPage, page, shown) => Object.assign(state.followup, { active: true, table: 'big_events', where: '"id" > 0', pk: 'id',
    total, perPage, page, rows: Array.from({ length: shown }, () => ({})) });
  set(120, 50, 3, 20);
  rows.push(['three pages', [f.followupPageCount(), f.followupHintText()],
    [3, 'showing page 3 of about 3 · 20 of 120 matches (use the slider below to browse more pages)']]);
  set(12000, 25, 2, 25);
  rows.push(['apostrophes', f.followupHintText(), "showing page 2 of about 480 · 25 of 12'000 matches (use the slider below to browse more pages)"]);
  set(50, 50, 1, 50);
  rows.push(['one page', [f.followupPageCount(), f.followupHintText()], [1, 'These are the rows that matched your question.']]);
  set(0, 50, 1, 0);
  rows.push(['nothing', [f.followupPageCount(), f.followupHintText()], [1, 'No matching rows found.']]);
  rows.push(['page 2 of 50', f.buildFollowupPageSql(2, 50), 'SELECT * FROM "big_events" WHERE "id" > 0 ORDER BY "id" ASC LIMIT 50 OFFSET 50']);
  rows.push(['200 rows, page 1', f.buildFollowupPageSql(1, 200), 'SELECT * FROM "big_events" WHERE "id" > 0 ORDER BY "id" ASC LIMIT 200']);
  rows.push(['bad page and size', f.buildFollowupPageSql('x', 999), 'SELECT * FROM "big_events" WHERE "id" > 0 ORDER BY "id" ASC LIMIT 200']);
  rows.push(['ids', f.buildFollowupIdsSql(), 'SELECT "id" FROM "big_events" WHERE "id" > 0 ORDER BY "id" ASC']);
  state.followup.active = false;
  rows.push(['inactive', [f.buildFollowupPageSql(1, 50), f.buildFollowupIdsSql()], ['', '']]);
  guided('mysql', { question: 'count_where', limit: 25 });
  state.structureCache = {};
  f.askState().structureCache = { users: { columns: [{ field: 'uid', key: '' }, { field: 'code', key: 'PRI' }] } };
  rows.push(['first page behind a count orders by the key', f.buildGuidedMatchRowsSql(1),
    "SELECT * FROM `users` WHERE `status` = 'active' ORDER BY `code` ASC LIMIT 25"]);
  guided('mysql', { question: 'find_where' });
  rows.push(['only counts have match pages', f.buildGuidedMatchRowsSql(1), '']);
  checkRows(rows);
}

async function proRunAndExports(page, ctx) {
  await openConnected(page, ctx);
  await openAsk(page, 'big_events', 'sql');
  assert.equal(await page.inputValue('#dbx-sql-input'), 'SELECT * FROM "big_events" LIMIT 50', 'starter query on SQLite');
  assert.equal(await page.textContent('#dbx-sql-hint'), 'Allowed: SELECT, SHOW, DESCRIBE, EXPLAIN. Results capped at 200 rows.');
  await runPro(page, 'SELECT id, label FROM big_events WHERE id <= 2 ORDER BY id');
  assert.deepEqual(await gridText(page), [['id', 'label'], ['1', 'event 1'], ['2', 'event 2']]);
  assert.match(await page.textContent('#dbx-query-meta'), /^Found in \d+ ms$/);
  assert.equal(await page.isVisible('#dbx-query-empty'), false);
  const buttons = await page.locator('#dbx-query-export button').allInnerTexts();
  assert.deepEqual(buttons.map((b) => b.trim()), ['Save query', 'Download CSV', 'Copy CSV'], 'two columns: no column buttons');
  const csv = await downloaded(page, () => page.click('#dbx-query-download-csv'));
  assert.deepEqual(csv, { name: 'quillbox-results.csv', text: 'id,label\n1,event 1\n2,event 2' });
  await page.click('#dbx-query-copy-csv');
  await waitForToast(page, 'CSV copied to clipboard');
  assert.deepEqual(await page.evaluate(() => window.__clip), ['id,label\n1,event 1\n2,event 2']);

  // Two columns of one name keep their own values, and bytes show their size and download as hex.
  await runPro(page, "SELECT a.name, b.name, X'89504e47' AS photo FROM app_users a JOIN app_users b ON b.id = a.id + 1 WHERE a.id = 1");
  assert.deepEqual(await gridText(page), [['name', 'name (2)', 'photo'], ['Ada', 'Grace "Amazing" O\'Hara', '<blob 4 bytes>']]);
  const joined = await downloaded(page, () => page.click('#dbx-query-download-csv'));
  assert.equal(joined.text, 'name,name (2),photo (hex)\nAda,"Grace ""Amazing"" O\'Hara",89504e47');

  // One column: the value list comes from the host re-running the text, and the file name is made safe.
  await runPro(page, 'SELECT name AS "a/b" FROM app_users ORDER BY id');
  const column = await downloaded(page, () => page.click('#dbx-query-download-col'));
  assert.equal(column.name, 'quillbox-a_b.txt');
  assert.deepEqual(column.text.split('\n'), ['Ada', 'Grace "Amazing" O\'Hara', XSS]);
  await page.click('#dbx-query-copy-col');
  await waitForToast(page, 'Values copied to clipboard');

  // A write is refused read-only, and runs in Edit-Mode with its count and no export bar.
  await runPro(page, "UPDATE big_events SET amount = amount WHERE id <= 3");
  assert.ok(await page.isVisible('#dbx-query-content .dbx-error'), 'read-only refuses the write');
  assert.equal(await page.isVisible('#dbx-query-export'), false);
  await page.click('#dbx-mode-badge');
  await page.fill('#dbx-edit-mode-confirm', 'Edit-Mode');
  await page.click('#dbx-edit-mode-confirm-btn');
  await page.waitForFunction(() => document.getElementById('dbx-sql-hint').textContent.startsWith('Edit-Mode: SELECT'));
  await runPro(page, "UPDATE big_events SET amount = amount WHERE id <= 3");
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

/* A query that runs for hours shows Stop on its loading line after a second; Stop answers
   "Stopped." in the answer pane, and the next query runs as usual. */
async function longQueryStopped(page, ctx) {
  await page.clock.install();
  await openConnected(page, ctx);
  await openAsk(page, 'big_events', 'sql');
  await page.fill('#dbx-sql-input', 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c');
  await page.press('#dbx-sql-input', 'Escape');
  // From here the page's time moves only when the test moves it, so the second before Stop is
  // the page's own, however long the machine takes.
  await page.clock.pauseAt(Date.now() + 1000);
  await page.press('#dbx-sql-input', 'Control+Enter');
  await page.waitForSelector('#dbx-query-content .dbx-loading');
  const stopShown = () => page.isVisible('#dbx-query-content .dbx-loading__stop');
  assert.equal(await stopShown(), false, 'no Stop as the query starts');
  await page.clock.runFor(999);
  assert.equal(await stopShown(), false, 'no Stop within the first second');
  await page.clock.runFor(1);
  await page.waitForSelector('#dbx-query-content .dbx-loading__stop', { state: 'visible' });
  await page.clock.resume();
  assert.equal((await page.textContent('#dbx-query-content .dbx-loading__stop')).trim(), 'Stop');
  await page.click('#dbx-query-content .dbx-loading__stop');
  await page.waitForSelector('#dbx-query-content .dbx-error');
  assert.equal(await page.textContent('#dbx-query-content .dbx-error'), 'Stopped.');
  await runPro(page, 'SELECT id FROM big_events WHERE id = 7');
  assert.deepEqual(await gridText(page), [['id'], ['7']]);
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

  // Open in pro puts the text in the editor, and a run there heads the answer with its lesson.
  await page.click(`.dbx-saved__item:nth-child(1) [data-saved-pro]`);
  assert.equal(await page.isVisible('#dbx-sql'), true);
  assert.equal(await page.inputValue('#dbx-sql-input'), second);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'dbx-sql-input');
  await page.click(`.dbx-saved__item:nth-child(1) [data-saved-run]`);
  await page.waitForSelector('#dbx-query-content .dbx-sql-lesson--results + .dbx-query-result-body table.dbx-table');
  assert.equal(await page.textContent('#dbx-query-content .dbx-sql-lesson__title'), 'Learn SQL — this is what you just asked');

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
  await page.waitForFunction(() => document.querySelector('#dbx-sql-ac .dbx-sql-ac__kind')?.textContent === 'column');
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

async function pickTable(page, typed, table) {
  await page.click('#dbx-guided-table-search');
  await page.fill('#dbx-guided-table-search', typed);
  await page.click(`#dbx-guided-table-list .dbx-combo__option[data-table="${table}"]`);
  await page.waitForFunction((t) => document.getElementById('dbx-guided-table').value === t, table);
}

async function runGuided(page) {
  // An open value list covers the buttons under it; a click beside it closes it, as for a user.
  await page.click('.dbx-guided__intro');
  await page.click('#dbx-guided-run');
  await page.waitForFunction(() => {
    const content = document.getElementById('dbx-query-content');
    return !content.hidden && !content.classList.contains('is-loading') && !content.querySelector('.dbx-loading');
  });
}

/* Whether the element is on screen and not covered, so that a user can see and click it where it is. */
const onScreen = (page, selector) => page.evaluate((s) => {
  const el = document.querySelector(s);
  const box = el.getBoundingClientRect();
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return box.top >= 0 && box.bottom <= window.innerHeight && !!hit && el.contains(hit);
}, selector);

/* The top of the answer lies inside the visible part of the scrolled main area. */
const answerInView = (page) => page.evaluate(() => {
  const view = document.querySelector('.dbx-main').getBoundingClientRect();
  const meta = document.getElementById('dbx-query-meta');
  const box = (meta.hidden ? document.getElementById('dbx-query-content') : meta).getBoundingClientRect();
  return box.top >= view.top && box.top + 40 <= view.bottom;
});

async function askButtonAndAnswerInView(page, ctx) {
  await openConnected(page, ctx);
  await openAsk(page, 'app_users');
  for (const question of ['show_rows', 'count_where', 'find_where', 'most_common', 'distinct']) {
    await page.click(`#dbx-guided-questions [data-q="${question}"]`);
    await page.evaluate(() => { document.querySelector('.dbx-main').scrollTop = 0; });
    assert.ok(await onScreen(page, '#dbx-guided-run'), `${question}: the Ask button is in view without scrolling`);
  }
  // A user who scrolled to the end of the builder and clicked Ask there sees the answer come into view.
  for (const question of ['show_rows', 'count_all']) {
    await page.click(`#dbx-guided-questions [data-q="${question}"]`);
    await page.evaluate(() => { const main = document.querySelector('.dbx-main'); main.scrollTop = main.scrollHeight; });
    assert.ok(await onScreen(page, '#dbx-guided-run'), `${question}: the Ask button is in view at the end of the builder`);
    const button = await page.locator('#dbx-guided-run').boundingBox();
    await page.mouse.click(button.x + button.width / 2, button.y + button.height / 2);
    await page.waitForFunction(() => !document.getElementById('dbx-query-meta').hidden);
    assert.ok(await answerInView(page), `${question}: the answer is in view after the run`);
  }
  // The pro editor's run brings its answer into view the same way.
  await page.click('#dbx-mode-sql');
  await page.evaluate(() => { const main = document.querySelector('.dbx-main'); main.scrollTop = main.scrollHeight; });
  await runPro(page, 'SELECT id FROM big_events LIMIT 100');
  assert.ok(await answerInView(page), 'pro mode: the answer is in view after the run');
}

const cardText = (page) => page.evaluate(() => [...document.querySelectorAll('#dbx-query-content .dbx-answer p')].map((p) => p.textContent));

async function guidedCountWithFollowup(page, ctx) {
  await openConnected(page, ctx);
  await openAsk(page, 'app_users');
  assert.equal(await page.inputValue('#dbx-guided-table-search'), 'app_users', 'the active table is taken');
  await page.click('#dbx-guided-table-search');
  await page.fill('#dbx-guided-table-search', 'odd');
  assert.deepEqual(await page.locator('#dbx-guided-table-list .dbx-combo__option-name').allTextContents(), ['odd<b>name']);
  assert.equal(await page.inputValue('#dbx-guided-table'), '', 'typing clears the confirmed table');
  await page.fill('#dbx-guided-table-search', 'zzz');
  assert.equal(await page.textContent('#dbx-guided-table-list'), 'Nothing matches that text.');
  await page.click('#dbx-guided-run');
  await waitForToast(page, 'Pick a table and complete the fields first.');
  await pickTable(page, 'big', 'big_events');

  await page.click('.dbx-qcard[data-q="count_where"]');
  await page.waitForSelector('#dbx-guided-column option[value="label"]', { state: 'attached' });
  await page.selectOption('#dbx-guided-column', 'label');
  await page.selectOption('#dbx-guided-match', 'contains');
  await page.fill('#dbx-guided-value-search', 'event 1');
  await page.selectOption('#dbx-guided-limit', '25');
  const where = `"label" LIKE '%event 1%'`;
  const preview = `SELECT COUNT(*) AS matching_rows FROM "big_events" WHERE ${where}\n\n` +
    `-- Then show matching data:\nSELECT * FROM "big_events" WHERE ${where} ORDER BY "id" ASC LIMIT 25`;
  // The preview may be drawn a moment after the last field changes; on a busy machine it was read empty.
  await page.waitForFunction((t) => document.getElementById('dbx-guided-sql').textContent === t, preview).catch(() => {});
  assert.equal(await page.textContent('#dbx-guided-sql'), preview);
  const glossary = await page.locator('#dbx-guided-lesson-glossary .dbx-sql-lesson__kw').allTextContents();
  assert.equal(glossary.includes('OFFSET') || glossary.includes('ORDER BY'), false, 'the glossary explains the count alone');

  await runGuided(page);
  assert.deepEqual(await cardText(page), ['Here’s your answer', "1'112", 'records where label contains “event 1” in big events', (await cardText(page))[3]]);
  assert.equal(await page.getAttribute('#dbx-guided-lesson', 'class').then((c) => c.includes('is-open')), false, 'a run folds the lesson');
  await page.waitForSelector('#dbx-query-followup:not([hidden]) #dbx-followup-slider');
  assert.equal(await page.textContent('#dbx-query-followup-title'), 'Here’s what matched');
  assert.equal(await page.textContent('#dbx-query-followup-hint'),
    "showing page 1 of about 45 · 25 of 1'112 matches (use the slider below to browse more pages)");
  const firstIds = async () => (await gridText(page, '#dbx-query-followup-content')).slice(1).map((r) => r[0]);
  assert.deepEqual((await firstIds()).slice(0, 3), ['1', '10', '11']);
  assert.equal(await page.isDisabled('#dbx-followup-prev'), true);
  await page.click('#dbx-followup-next');
  await page.waitForFunction(() => document.getElementById('dbx-followup-title')?.textContent === 'showing page 2 of about 45');
  assert.equal((await firstIds())[0], '114');
  await page.evaluate(() => {
    const slider = document.getElementById('dbx-followup-slider');
    slider.value = '45';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await page.textContent('#dbx-followup-pending'), 'Release the mouse to load this page (showing page 45)');
  await page.evaluate(() => document.getElementById('dbx-followup-slider').dispatchEvent(new Event('change', { bubbles: true })));
  await page.waitForFunction(() => document.querySelectorAll('#dbx-query-followup-content tbody tr').length === 12);
  assert.equal(await page.textContent('#dbx-followup-title'), 'showing page 45 of about 45');
  assert.equal((await firstIds()).length, 12);
  assert.equal(await page.isDisabled('#dbx-followup-next'), true);
  const pageCsv = await downloaded(page, () => page.click('#dbx-followup-download-csv'));
  assert.equal(pageCsv.name, 'big_events-page-45.csv');
  assert.equal(pageCsv.text.split('\n').length, 13);
  await page.click('#dbx-followup-copy-ids');
  await waitForToast(page, 'IDs copied to clipboard');
  const ids = (await page.evaluate(() => window.__clip))[0].split('\n');
  assert.deepEqual([ids.length, ids[0], ids[ids.length - 1]], [1112, '1', '10000']);
  await page.selectOption('#dbx-followup-per-page', '200');
  await page.waitForFunction(() => document.querySelectorAll('#dbx-query-followup-content tbody tr').length === 200);
  assert.equal(await page.textContent('#dbx-followup-title'), 'showing page 1 of about 6');
  assert.equal((await firstIds()).length, 200);

  // Edit in pro mode carries the count over to the editor.
  await page.click('.dbx-guided__intro');
  await page.click('#dbx-guided-to-sql');
  assert.equal(await page.isVisible('#dbx-sql'), true);
  assert.equal(await page.inputValue('#dbx-sql-input'), `SELECT COUNT(*) AS matching_rows FROM "big_events" WHERE ${where}`);
}

async function guidedFindAndOtherQuestions(page, ctx) {
  await openConnected(page, ctx);
  await openAsk(page, 'app_users');
  await page.click('.dbx-qcard[data-q="find_where"]');
  await page.waitForSelector('#dbx-guided-column option[value="name"]', { state: 'attached' });
  await page.selectOption('#dbx-guided-column', 'name');
  await page.click('#dbx-guided-value-search');
  await page.waitForFunction(() => document.querySelectorAll('#dbx-guided-value-list .dbx-combo__option').length === 3);
  const names = ['Ada', 'Grace "Amazing" O\'Hara', XSS].sort();
  assert.deepEqual((await page.locator('#dbx-guided-value-list .dbx-combo__option-name').allTextContents()).sort(), names, 'markup as text');
  assert.deepEqual((await page.locator('#dbx-guided-value-list .dbx-combo__option').evaluateAll((nodes) => nodes.map((n) => n.dataset.value))).sort(), names);
  await page.fill('#dbx-guided-value-search', 'grace');
  await page.press('#dbx-guided-value-search', 'Enter');
  assert.equal(await page.inputValue('#dbx-guided-value-search'), 'Grace "Amazing" O\'Hara');
  await runGuided(page);
  assert.deepEqual((await gridText(page)).slice(1).map((r) => r[0]), ['2']);
  assert.equal(await page.isVisible('#dbx-query-followup'), false, 'a find has no follow-up');

  // Emptying the value asks for rows without one.
  await page.selectOption('#dbx-guided-column', 'email');
  // A NULL among the values reads as the grid shows it, and picking it asks for rows without a value.
  await page.fill('#dbx-guided-value-search', '');
  await page.waitForFunction(() => document.querySelectorAll('#dbx-guided-value-list .dbx-combo__option').length === 3);
  const nullOption = page.locator('#dbx-guided-value-list .dbx-combo__option[data-value=""]');
  assert.equal(await nullOption.locator('.dbx-combo__option-name').textContent(), 'NULL');
  await nullOption.click();
  assert.equal(await page.inputValue('#dbx-guided-value-search'), 'NULL');
  assert.equal(await page.inputValue('#dbx-guided-value'), '');
  await runGuided(page);
  assert.deepEqual((await gridText(page)).slice(1).map((r) => r[0]), ['2']);
  await page.fill('#dbx-guided-value-search', '');
  await runGuided(page);
  assert.deepEqual((await gridText(page)).slice(1).map((r) => r[0]), ['2']);

  await page.click('.dbx-qcard[data-q="count_all"]');
  await runGuided(page);
  assert.deepEqual((await cardText(page)).slice(0, 3), ['Here’s your answer', '3', 'records in app users']);

  await pickTable(page, 'logs', 'app_logs');
  await page.click('.dbx-qcard[data-q="most_common"]');
  await page.waitForFunction(() => document.getElementById('dbx-guided-column').value === 'line');
  await runGuided(page);
  const most = await cardText(page);
  assert.equal(most[0], 'Most common value');
  assert.match(most[2], /^most often in line · app logs · 1 time$/);
  assert.ok(await page.isVisible('#dbx-query-content table.dbx-table'), 'the ranking follows the card');

  await pickTable(page, 'odd', 'odd<b>name');
  await page.click('.dbx-qcard[data-q="describe"]');
  assert.equal(await page.textContent('#dbx-guided-sql'), 'PRAGMA table_info("odd<b>name")');
  await runGuided(page);
  assert.ok((await gridText(page)).some((row) => row.includes('v')), 'the fields of the table');
  assert.deepEqual(await page.locator('#dbx-guided-lesson-glossary .dbx-sql-lesson__kw').allTextContents(), ['DESCRIBE', '"odd<b>name"']);

  // Errors arrive as text.
  await page.click('#dbx-mode-sql');
  await runPro(page, `SELECT * FROM "${XSS.replace(/"/g, '""')}"`);
  assert.match(await page.textContent('#dbx-query-content .dbx-error'), /no such table/);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
}

/* Holds the host's replies to column_values while window.__heldValues is a list: each waits
   there, with the column and search it asked for, until the test releases it. */
async function holdValueReplies(page) {
  await wrapHostInvoke(page, {
    prepare: () => { window.__heldValues = null; },
    wrap: (real, command, args) => {
      const held = window.__heldValues;
      if (!held || command !== 'quillbox_ajax' || args.params.sub_action !== 'column_values') return real(command, args);
      return new Promise((resolve, reject) => held.push({
        column: args.params.column,
        search: args.params.search,
        // The reply is handed over, then the page's own handlers of it run before the test goes on.
        release: () => real(command, args).then(resolve, reject).then(() => new Promise((done) => setTimeout(done, 0))),
      }));
    },
  });
}

/* Releases the held reply asked for `column` and `search`, or every held reply when none is named. */
const releaseValues = (page, which = null) => page.evaluate(async (name) => {
  const held = window.__heldValues;
  const chosen = held.filter((h) => name === null || `${h.column}:${h.search}` === name);
  if (name !== null && !chosen.length) throw new Error(`no held value reply ${name}`);
  window.__heldValues = held.filter((h) => !chosen.includes(h));
  for (const h of chosen) await h.release();
}, which);

/* What the value picker shows: its box's text and focus, and the list's options or message. */
const valuePicker = (page) => page.evaluate(() => {
  const box = document.getElementById('dbx-guided-value-search');
  const list = document.getElementById('dbx-guided-value-list');
  const options = [...list.querySelectorAll('.dbx-combo__option')].map((n) => n.dataset.value);
  return { text: box.value, focused: document.activeElement === box, open: !list.hidden,
    shows: options.length ? options.sort() : list.textContent };
});

/* The value picker shows the values of the field it is on, however late and in whatever order
   the host's replies arrive: a user who clicks or types in the box while they load is never
   left with a list that is empty or belongs to another request. */
async function guidedValuesAgainstLateReplies(page, ctx) {
  await holdValueReplies(page);
  await openConnected(page, ctx);
  const emails = ['', 'ada@example.com', 'x@example.com'];
  // The page keeps the values it was given, so each case asks for fields no case before it did.
  const cases = [
    {
      label: 'box clicked while the new field loads, emptied once it is in',
      table: 'app_users', from: 'name', to: 'email',
      steps: async () => {
        await page.click('#dbx-guided-value-search');
        await releaseValues(page, 'email:');
        await page.fill('#dbx-guided-value-search', '');
      },
      want: { text: '', focused: true, open: true, shows: emails },
    },
    {
      label: 'a typed search answered before the field\'s first values',
      table: 'big_events', from: 'amount', to: 'label',
      steps: async () => {
        await page.fill('#dbx-guided-value-search', 'event 10000');
        await page.waitForFunction(() => (window.__heldValues || []).some((h) => h.search === 'event 10000'));
        await releaseValues(page, 'label:event 10000');
      },
      want: { text: 'event 10000', focused: true, open: true, shows: ['event 10000'] },
    },
    {
      label: 'the field before answers after a second change',
      table: 'app_users', from: 'bio', to: 'created_at',
      steps: async () => {
        await page.click('#dbx-guided-value-search');
        await page.selectOption('#dbx-guided-column', 'id');
        await page.click('#dbx-guided-value-search');
        await releaseValues(page, 'created_at:');
      },
      want: { text: '', focused: true, open: true, shows: ['1', '2', '3'] },
    },
  ];
  await openAsk(page, 'app_users');
  await page.click('.dbx-qcard[data-q="find_where"]');
  const rows = [];
  for (const c of cases) {
    await pickTable(page, c.table, c.table);
    await page.waitForSelector(`#dbx-guided-column option[value="${c.to}"]`, { state: 'attached' });
    // The field before has its values in and one of them picked, as after an earlier find.
    await page.selectOption('#dbx-guided-column', c.from);
    await page.click('#dbx-guided-value-search');
    await page.waitForSelector('#dbx-guided-value-list .dbx-combo__option');
    await page.press('#dbx-guided-value-search', 'Enter');
    await page.click('.dbx-guided__intro');
    await page.evaluate(() => { window.__heldValues = []; });
    await page.selectOption('#dbx-guided-column', c.to);
    await c.steps();
    await releaseValues(page);
    rows.push([c.label, await valuePicker(page), c.want]);
    await page.evaluate(() => { window.__heldValues = null; });
    await page.click('.dbx-guided__intro');
  }
  checkRows(rows);
}

/* The guided questions against a real server: each statement runs and answers what it was asked. */
const SERVERS = [
  ['mysql', 'QB_MYSQL', (id) => `\`${id.replace(/`/g, '``')}\``],
  ['postgres', 'QB_PG', (id) => `"${id.replace(/"/g, '""')}"`]
];

async function guidedOnServers(page, ctx) {
  let ran = 0;
  for (const [engine, prefix, quote] of SERVERS) {
    const env = (name) => process.env[`${prefix}_${name}`];
    if (!env('HOST')) {
      console.log(`note guided questions on ${engine}: no test server (${env('UNAVAILABLE') || 'not started'})`);
      continue;
    }
    await recordClipboard(page);
    await page.goto(ctx.host.url);
    const config = { engine, host: env('HOST'), port: Number(env('PORT')), user: env('USER'), password: env('PASSWORD'), database: env('DATABASE'), path: '' };
    const reply = await invoke(page, 'connection_connect', { config, save: false });
    assert.notEqual(reply.ok, false, JSON.stringify(reply));
    const ajax = (sub, params = {}) => invoke(page, 'quillbox_ajax', { params: { sub_action: sub, ...params } });
    await ajax('edit_mode_set', { enabled: '1', confirm: 'Edit-Mode' });
    const table = 'qb_ask`"odd';
    const backslash = engine === 'mysql' ? "'a\\\\b'" : "'a\\b'";
    for (const sql of [`DROP TABLE IF EXISTS ${quote(table)}`,
      `CREATE TABLE ${quote(table)} (id INT PRIMARY KEY, status VARCHAR(20), note VARCHAR(20))`,
      `INSERT INTO ${quote(table)} VALUES (1, 'active', ${backslash}), (2, 'active', NULL), (3, 'it''s', ''), (4, 'gone', 'x')`]) {
      const done = await ajax('sql_run', { sql });
      assert.equal(done.success, true, `${engine}: ${sql}: ${JSON.stringify(done)}`);
    }
    await ajax('edit_mode_set', { enabled: '0' });
    const run = async (choices) => {
      guided(engine, { table, columns: ['id', 'status', 'note'], ...choices });
      const sql = f.buildGuidedSql();
      const answer = await ajax('sql_run', { sql });
      assert.equal(answer.success, true, `${engine}: ${sql}: ${JSON.stringify(answer)}`);
      return answer.data.rows;
    };
    const checks = [
      ['show_rows', await run({ question: 'show_rows' }).then((r) => r.length), 4],
      ['count_all', await run({ question: 'count_all' }).then((r) => Number(r[0].total_rows)), 4],
      ['count equals', await run({ question: 'count_where', column: 'status', value: 'active' }).then((r) => Number(r[0].matching_rows)), 2],
      ['count empty', await run({ question: 'count_where', column: 'note', match: 'empty' }).then((r) => Number(r[0].matching_rows)), 2],
      ['count has a value', await run({ question: 'count_where', column: 'note', match: 'not_empty' }).then((r) => Number(r[0].matching_rows)), 2],
      ['find a quote', await run({ question: 'find_where', column: 'status', match: 'contains', value: "t's" }).then((r) => r.map((x) => Number(x.id))), [3]],
      ['find a backslash', await run({ question: 'find_where', column: 'note', value: 'a\\b' }).then((r) => r.map((x) => Number(x.id))), [1]],
      ['contains in any case', await run({ question: 'find_where', column: 'status', match: 'contains', value: 'ACT' }).then((r) => r.length), 2],
      ['contains on a number', await run({ question: 'find_where', column: 'id', match: 'contains', value: '3' }).then((r) => r.length), 1],
      ['distinct', await run({ question: 'distinct', column: 'status' }).then((r) => r.map((row) => row.status)), ['active', 'gone', "it's"]],
      ['most common', await run({ question: 'most_common', column: 'status' }).then((r) => [r[0].status, Number(r[0].times)]), ['active', 2]],
      ['describe', await run({ question: 'describe' }).then((r) => r.length), 3]
    ];
    checkRows(checks.map(([label, actual, want]) => [`${engine} ${label}`, actual, want]));
    guided(engine, { table, question: 'count_where', column: 'status', value: 'active' });
    Object.assign(f.askState().followup, { active: true, table, where: f.guidedWhereClause(), pk: 'id', perPage: 1 });
    const second = await ajax('sql_run', { sql: f.buildFollowupPageSql(2, 1) });
    assert.deepEqual(second.data.rows.map((r) => Number(r.id)), [2], `${engine} follow-up page`);
    const ids = await ajax('sql_export', { sql: f.buildFollowupIdsSql() });
    assert.deepEqual(ids.data.values.map(String), ['1', '2'], `${engine} key list`);
    await ajax('edit_mode_set', { enabled: '1', confirm: 'Edit-Mode' });
    await ajax('sql_run', { sql: `DROP TABLE ${quote(table)}` });
    await ajax('edit_mode_set', { enabled: '0' });
    await invoke(page, 'connection_disconnect');
    ran++;
  }
  if (!ran) console.log('note guided questions on servers: none ran');
}

export const askCaseTests = [
  { name: 'ask cases: quoting per engine', run: quotingCases },
  { name: 'ask cases: completion contexts', run: autocompleteContextCases },
  { name: 'ask cases: completion scores, items and spacing', run: autocompleteItemCases },
  { name: 'ask cases: guided SQL of every question on every engine', run: guidedSqlCases },
  { name: 'ask cases: conditions and empty-value words', run: whereCases },
  { name: 'ask cases: default column scores', run: defaultColumnCases },
  { name: 'ask cases: glossary and highlighting', run: glossaryCases },
  { name: 'ask cases: count and most-common cards', run: answerCardCases },
  { name: 'ask cases: follow-up hint, pages and key list', run: followupCases }
];

export const askTests = [
  { name: 'ask: guided count from the table picker with its card, follow-up pages, IDs and page CSV', run: guidedCountWithFollowup },
  { name: 'ask: guided find with a picked value, count, most common and describe; errors as text', run: guidedFindAndOtherQuestions },
  { name: 'ask: the guided value picker shows its field\'s values however late and in whatever order they arrive', run: guidedValuesAgainstLateReplies },
  { name: 'ask: guided questions run on MariaDB and PostgreSQL', run: guidedOnServers },
  { name: 'ask: the builder\'s Ask button is in view at 1280×860 and every answer is brought into view', run: askButtonAndAnswerInView },
  { name: 'ask: completion of tables, columns and qualified names by keyboard and mouse', run: completionFlow },
  { name: 'ask: pro query run with Ctrl+Enter, write form, CSV and column exports', run: proRunAndExports },
  { name: 'ask: saved queries saved, run, opened and deleted across a reload', run: savedQueriesAcrossReload },
  { name: 'ask: a long query shows Stop after a second, answers Stopped. and the next query runs', run: longQueryStopped }
];
