// Page tests of the AI chat panel and the Ask popover, against quillbox-testhost and a
// loopback provider stand-in; the result context of an answer as a table of cases.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startAiStandIn } from '../support/ai_stand_in.mjs';
import { XSS } from './fixture.mjs';
import { invoke, wrapHostInvoke } from './host_calls.mjs';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));

/* ---- The result context, without a page ---- */

function contextCases() {
  const thirty = Array.from({ length: 30 }, (_, i) => ({ id: i + 1, note: i === 0 ? 'x'.repeat(100) : (i === 1 ? null : `n${i + 1}`) }));
  const sample = ['R1: id=1 | note=' + 'x'.repeat(77) + '...', 'R2: id=2 | note=NULL',
    ...Array.from({ length: 10 }, (_, i) => `R${i + 3}: id=${i + 3} | note=n${i + 3}`)];
  return [
    ['reply without SQL', { reply: 'Hi', sql: '', result: null }, ''],
    ['SQL whose run failed', { sql: 'SELECT nope FROM items LIMIT 200', result: null },
      'SQL executed: SELECT nope FROM items LIMIT 200\nTable queried: `items`'],
    ['columns without rows', { sql: 'SELECT id FROM `items` WHERE 0 LIMIT 200', result: { columns: ['id'], rows: [] } },
      'SQL executed: SELECT id FROM `items` WHERE 0 LIMIT 200\nResult set columns: id\nTable queried: `items`'],
    ['30 rows: twelve in the sample, a 100-character value cut to 77', {
      sql: 'SELECT id, note FROM notes LIMIT 200', result: { columns: ['id', 'note'], rows: thirty }
    }, ['SQL executed: SELECT id, note FROM notes LIMIT 200', 'Result set columns: id, note',
      'Result sample (for follow-up questions):', ...sample, '(18 more rows not included)', 'Table queried: `notes`'].join('\n')],
    ['DESCRIBE with a Field column lists the names, not a sample', {
      sql: 'DESCRIBE `app_users`',
      result: { columns: ['Field', 'Type'], rows: [{ Field: 'id', Type: 'INTEGER' }, { Field: '', Type: 'x' }, { Field: null, Type: 'y' }, { Field: 'name', Type: 'TEXT' }] }
    }, 'SQL executed: DESCRIBE `app_users`\nResult set columns: Field, Type\nTable columns discovered: `id`, `name`\nTable inspected: `app_users`'],
    ['SHOW FULL COLUMNS, lower case', { sql: '  show full columns from orders_2024', result: { columns: ['field'], rows: [{ field: 'id' }] } },
      'SQL executed:   show full columns from orders_2024\nResult set columns: field\nTable columns discovered: `id`\nTable inspected: `orders_2024`'],
    ['a sub-query: the first FROM with a name', { sql: 'SELECT * FROM (SELECT id FROM users) AS t LIMIT 200', result: { columns: ['id'], rows: [{ id: 7 }] } },
      'SQL executed: SELECT * FROM (SELECT id FROM users) AS t LIMIT 200\nResult set columns: id\nResult sample (for follow-up questions):\nR1: id=7\nTable queried: `users`'],
    ['multi-byte, object and missing values', {
      sql: 'SELECT 1', result: { columns: ['e', 'o', 'gone'], rows: [{ e: '🦆'.repeat(90), o: { a: [1, 2] } }] }
    }, 'SQL executed: SELECT 1\nResult set columns: e, o, gone\nResult sample (for follow-up questions):\nR1: e=' + '🦆'.repeat(77) +
      '... | o={"a":[1,2]} | gone=NULL']
  ];
}

export const aiPanelCaseTests = [{
  name: 'ai context: SQL, columns, sample or discovered columns, and the table inspected or queried',
  run() {
    const script = require(process.env.QB_ADMIN_SCRIPT || path.resolve(here, '../../build/ui-gen/js/quillbox-admin.js'));
    for (const [label, reply, expected] of contextCases()) {
      assert.equal(script.buildAiResultContext(reply), expected, label);
    }
  }
}];

/* ---- The page ---- */

let standIn = null;
async function provider() {
  if (!standIn) standIn = await startAiStandIn();
  return standIn;
}

/* Records every transport action of the page in window.__ajax, in order. */
async function recordAjax(page) {
  await wrapHostInvoke(page, {
    prepare: () => { window.__ajax = []; },
    wrap: (real, command, args) => {
      if (command === 'quillbox_ajax') window.__ajax.push(JSON.parse(JSON.stringify(args.params)));
      return real(command, args);
    },
  });
}

const ajaxCalls = (page, subAction) => page.evaluate((s) => window.__ajax.filter((p) => p.sub_action === s), subAction);

/* `ready` picks a provider that needs no key (the stand-in) or one that has none. */
async function openConnected(page, ctx, { ready = true, dbFile = ctx.dbFile } = {}) {
  const ai = await provider();
  await recordAjax(page);
  await page.goto(ctx.host.url);
  await page.waitForSelector('#dbx-connection-gate', { state: 'attached' });
  const settings = ready
    ? { active_provider: 'custom', model: 'stand-in', base_url: ai.baseUrl, product_id: '', api_key: null, clear_key: false }
    : { active_provider: 'openai', model: '', base_url: '', product_id: '', api_key: null, clear_key: true };
  assert.equal(await invoke(page, 'ai_settings_set', { settings }), ready);
  await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: dbFile }, save: false });
  await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '0' } });
  await page.reload();
  await page.waitForSelector('.dbx-table--overview');
}

async function openAiFromPopover(page) {
  await page.hover('#dbx-open-query');
  await page.waitForSelector('#dbx-ask-popover', { state: 'visible' });
  await page.click('#dbx-ask-popover [data-ask-open-mode="ai"]');
  await page.waitForSelector('#dbx-ai', { state: 'visible' });
}

async function ask(page, question) {
  const before = await page.locator('#dbx-ai-messages .dbx-ai__msg').count();
  await page.fill('#dbx-ai-input', question);
  await page.press('#dbx-ai-input', 'Control+Enter');
  // The question and then its answer or error join the list.
  await page.waitForFunction((n) => document.querySelectorAll('#dbx-ai-messages .dbx-ai__msg').length >= n + 2, before);
  await page.waitForFunction(() => !document.getElementById('dbx-ai-send').disabled);
}

async function waitForToast(page, expected) {
  await page.waitForFunction((t) => [...document.querySelectorAll('#dbx-toasts .dbx-toast')].some((n) => n.textContent === t), expected);
}

const messages = (page) => page.evaluate(() => [...document.querySelectorAll('#dbx-ai-messages .dbx-ai__msg')].map((node) => ({
  kind: node.className.replace('dbx-ai__msg dbx-ai__msg--', ''),
  text: node.querySelector('.dbx-ai__msg-text').textContent,
  sql: node.querySelector('.dbx-ai__sql-text') ? node.querySelector('.dbx-ai__sql-text').textContent : null,
  label: node.querySelector('.dbx-ai__sql-label') ? node.querySelector('.dbx-ai__sql-label').textContent : null,
  markup: node.querySelectorAll('.dbx-ai__msg-text *, .dbx-ai__sql-text *').length
})));

const gridText = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#dbx-query-content table.dbx-table tr')].map((tr) => [...tr.children].map((c) => c.textContent.trim())));

const answerPaneEmpty = (page) => page.evaluate(() =>
  !document.getElementById('dbx-query-empty').hidden && document.getElementById('dbx-query-content').hidden);

async function readiness(page) {
  return page.evaluate(() => {
    const shown = (id) => { const n = document.getElementById(id); return !n.hidden && n.style.display !== 'none'; };
    return {
      setup: shown('dbx-ai-setup'), chat: shown('dbx-ai-chat'),
      highlighted: document.getElementById('dbx-ai-setup').classList.contains('is-highlighted'),
      disabled: ['dbx-ai-send', 'dbx-ai-clear', 'dbx-ai-input'].map((id) => document.getElementById(id).disabled),
      composer: document.querySelector('.dbx-ai__composer').classList.contains('is-disabled'),
      hint: document.getElementById('dbx-ai-hint').textContent
    };
  });
}

/* Thirty tables whose row counts repeat every ten, so ties decide part of the order. */
function buildManyTables(file) {
  const script = Array.from({ length: 30 }, (_, i) => {
    const name = `t_${String(i).padStart(2, '0')}`;
    const rows = Array.from({ length: i % 10 }, (_, r) => `(${r})`).join(', ');
    return `CREATE TABLE ${name} (v INTEGER);` + (rows ? ` INSERT INTO ${name} VALUES ${rows};` : '');
  }).join('\n');
  execFileSync('sqlite3', [file], { input: script });
}

export const aiPanelTests = [
  {
    name: 'ai panel: the setup card without a provider, the chat once the settings are saved',
    async run(page, ctx) {
      await openConnected(page, ctx, { ready: false });
      await page.click('#dbx-table-list .dbx-table-item[data-table="app_users"]');
      await openAiFromPopover(page);
      assert.deepEqual(await readiness(page), {
        setup: true, chat: false, highlighted: true, disabled: [true, true, true], composer: true, hint: ''
      });
      await page.click('#dbx-ai-open-settings');
      await page.waitForSelector('#dbx-settings');
      await page.click('#dbx-settings-tab-ai');
      await page.selectOption('#dbx-ai-provider', 'custom');
      await page.fill('#dbx-ai-base', (await provider()).baseUrl);
      await page.click('#dbx-settings-save');
      await page.waitForSelector('#dbx-settings', { state: 'detached' });
      // The hint names the table the chat sends with each question.
      assert.deepEqual(await readiness(page), {
        setup: false, chat: true, highlighted: false, disabled: [false, false, false], composer: false, hint: 'Focusing on table: app_users'
      });
    }
  },
  {
    name: 'ai panel: turns show reply, SQL and grid as text; follow-ups carry the result context, never errors',
    async run(page, ctx) {
      const ai = await provider();
      await openConnected(page, ctx);
      await page.click('#dbx-table-list .dbx-table-item[data-table="app_users"]');
      await openAiFromPopover(page);
      await page.click('#dbx-ai-send');
      await waitForToast(page, 'Type a question first.');

      const proposed = "SELECT '<i>tag</i>' AS tag, id, name FROM app_users ORDER BY id";
      ai.queue(`Three <b>users</b> ${XSS}\n\`\`\`sql\n${proposed}\n\`\`\``);
      await ask(page, 'Who are the users?');
      const ran = `${proposed} LIMIT 200`;
      const first = (await messages(page)).slice(0, 2);
      assert.deepEqual(first, [
        { kind: 'user', text: 'Who are the users?', sql: null, label: null, markup: 0 },
        { kind: 'assistant', text: `Three <b>users</b> ${XSS}`, sql: ran, label: 'SQL used', markup: 0 }
      ]);
      assert.deepEqual(await gridText(page), [['tag', 'id', 'name'], ['<i>tag</i>', '1', 'Ada'],
        ['<i>tag</i>', '2', 'Grace "Amazing" O\'Hara'], ['<i>tag</i>', '3', XSS]]);
      assert.equal(await page.locator('#dbx-query-content i, #dbx-query-content img').count(), 0);
      assert.match(await page.textContent('#dbx-query-meta'), /^Found in \d+ ms$/);
      const bar = await page.locator('#dbx-query-export button').allInnerTexts();
      assert.deepEqual(bar.map((b) => b.trim()), ['Save query', 'Download CSV', 'Copy CSV']);
      const sent = await ajaxCalls(page, 'ai_chat');
      assert.deepEqual(sent.map((c) => [JSON.parse(c.messages), c.table]), [[[{ role: 'user', content: 'Who are the users?' }], 'app_users']]);

      // A provider failure shows as an error entry and is left out of what the next question sends.
      ai.queue('provider down', 500);
      await ask(page, 'And their orders?');
      assert.deepEqual((await messages(page)).at(-1).kind, 'error');
      assert.match((await messages(page)).at(-1).text, /^AI provider error \(500 Internal Server Error\): .*provider down/);
      assert.equal(await answerPaneEmpty(page), true);

      ai.queue('Just words, no query.');
      await ask(page, 'Thanks!');
      const context = [`SQL executed: ${ran}`, 'Result set columns: tag, id, name', 'Result sample (for follow-up questions):',
        'R1: tag=<i>tag</i> | id=1 | name=Ada', 'R2: tag=<i>tag</i> | id=2 | name=Grace "Amazing" O\'Hara',
        `R3: tag=<i>tag</i> | id=3 | name=${XSS}`, 'Table queried: `app_users`'].join('\n');
      assert.deepEqual(JSON.parse((await ajaxCalls(page, 'ai_chat')).at(-1).messages), [
        { role: 'user', content: 'Who are the users?' },
        { role: 'assistant', content: `Three <b>users</b> ${XSS}\n\n[${context}]` },
        { role: 'user', content: 'And their orders?' },
        { role: 'user', content: 'Thanks!' }
      ]);
      assert.equal((await messages(page)).at(-1).sql, null);
      assert.equal(await answerPaneEmpty(page), true, 'a reply without SQL leaves the answer pane empty');

      // A proposal the host refuses: its text is in the reply and the pane says there is nothing to show.
      ai.queue('```sql\nDELETE FROM app_users\n```');
      ai.queue('```sql\nDELETE FROM app_users\n```');
      ai.queue('```sql\nDELETE FROM app_users\n```');
      await ask(page, 'Remove them');
      assert.equal(await page.textContent('#dbx-query-content .dbx-empty'), 'Nothing to show here.');
      assert.equal(await page.isVisible('#dbx-query-export'), false);

      // The first answer's buttons work on its own SQL.
      await page.locator('#dbx-ai-messages [data-ai-save-sql]').first().click();
      await page.waitForSelector('#dbx-save-query-modal', { state: 'visible' });
      assert.equal(await page.textContent('#dbx-save-query-sql-preview'), ran);
      await page.keyboard.press('Escape');
      await page.locator('#dbx-ai-messages [data-ai-pro-sql]').first().click();
      assert.equal(await page.inputValue('#dbx-sql-input'), ran);
      assert.equal(await page.evaluate(() => document.getElementById('dbx-sql').hidden), false);
      assert.equal(await page.evaluate(() => window.__xss), undefined, 'no markup from the provider ran');
    }
  },
  {
    name: 'ai panel: the example lists the 25 smallest tables without the host; Clear chat empties chat and pane',
    async run(page, ctx) {
      const file = path.join(ctx.work, 'many-tables.db');
      buildManyTables(file);
      await openConnected(page, ctx, { dbFile: file });
      await openAiFromPopover(page);
      assert.equal(await page.textContent('.dbx-ai__empty-title'), 'Got a data question?');
      await page.click('.dbx-ai__suggest[data-ai-demo="empty"]');
      assert.deepEqual((await messages(page)).map((m) => [m.kind, m.text]), [
        ['user', 'Which tables look almost empty?'],
        ['assistant', 'From the table list we already loaded — no query and no AI needed.']
      ]);
      assert.equal(await page.textContent('#dbx-query-meta'), 'From the table list — no AI needed.');
      const expected = [];
      for (let rows = 0; rows < 10; rows++) for (let tens = 0; tens < 3; tens++) expected.push([`t_${tens}${rows}`, String(rows)]);
      const grid = await gridText(page);
      assert.deepEqual(grid[0], ['table', 'records', 'size']);
      assert.deepEqual(grid.slice(1).map((row) => row.slice(0, 2)), expected.slice(0, 25));
      assert.equal(await page.isVisible('#dbx-query-export'), false);
      assert.deepEqual(await ajaxCalls(page, 'ai_chat'), []);

      await page.click('#dbx-ai-clear');
      assert.equal(await page.locator('#dbx-ai-messages .dbx-ai__msg').count(), 0);
      assert.equal(await page.isVisible('.dbx-ai__empty'), true);
      assert.equal(await answerPaneEmpty(page), true);
    }
  },
  {
    name: 'ask popover: pointer and focus delays, Escape and outside clicks; its modes and the button open the workspace',
    async run(page, ctx) {
      await page.clock.install();
      await openConnected(page, ctx);
      // From here the page's time moves only when the test moves it.
      await page.clock.pauseAt(Date.now() + 1000);
      const open = () => page.evaluate(() => ({
        shown: !document.getElementById('dbx-ask-popover').hidden,
        expanded: document.getElementById('dbx-open-query').getAttribute('aria-expanded')
      }));
      const box = await page.locator('#dbx-open-query').boundingBox();
      await page.mouse.move(box.x + 5, box.y + 5);
      await page.clock.runFor(110);
      assert.deepEqual(await open(), { shown: false, expanded: 'false' });
      await page.clock.runFor(20);
      assert.deepEqual(await open(), { shown: true, expanded: 'true' });
      const item = await page.locator('[data-ask-open-mode="sql"]').boundingBox();
      await page.mouse.move(item.x + 5, item.y + 5, { steps: 4 });
      await page.clock.runFor(400);
      assert.equal((await open()).shown, true, 'it stays open while the pointer is over the popover');
      await page.mouse.move(5, 700);
      await page.clock.runFor(170);
      assert.equal((await open()).shown, true);
      await page.clock.runFor(20);
      assert.deepEqual(await open(), { shown: false, expanded: 'false' });

      await page.focus('#dbx-open-query');
      assert.equal((await open()).shown, true, 'focus opens it at once');
      await page.keyboard.press('Escape');
      assert.equal((await open()).shown, false);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'dbx-open-query');
      await page.evaluate(() => document.getElementById('dbx-ask-popover').hidden = false);
      await page.click('.dbx-subtitle');
      assert.equal((await open()).shown, false, 'a click outside hides it');

      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.mouse.move(box.x + 5, box.y + 5);
      await page.clock.runFor(1);
      assert.equal((await open()).shown, true, 'reduced motion shows it without a delay');
      await page.click('[data-ask-open-mode="sql"]');
      await page.clock.runFor(1);
      const workspace = () => page.evaluate(() => ({
        tab: document.querySelector('.dbx-tab.is-active').getAttribute('data-tab'),
        mode: document.querySelector('.dbx-query-mode.is-active').getAttribute('data-query-mode'),
        title: document.getElementById('dbx-active-table').textContent.trim(),
        popover: !document.getElementById('dbx-ask-popover').hidden,
        focus: document.activeElement.id
      }));
      assert.deepEqual(await workspace(), { tab: 'query', mode: 'sql', title: 'Ask', popover: false, focus: 'dbx-sql-input' });
      await page.click('#dbx-open-query');
      await page.clock.runFor(1);
      assert.deepEqual(await workspace(), { tab: 'query', mode: 'guided', title: 'Ask', popover: false, focus: 'dbx-open-query' });
    }
  }
];
