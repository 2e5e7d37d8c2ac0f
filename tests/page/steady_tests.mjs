// Page tests of a page that stays steady under the user's hands: what is typed stays in its box
// while answers arrive, nothing moves under the pointer, notices are seen, and texts tell the
// truth about what they count.
import assert from 'node:assert/strict';
import { querySqlite } from './fixture.mjs';
import { invoke } from './host_calls.mjs';
import { openBrowse, turnOnEditMode } from './page_tests.mjs';

/* Connects to the fixture read-only and opens the explorer on it. */
async function openConnected(page, ctx) {
  await page.goto(ctx.host.url);
  await page.waitForSelector('#dbx-connection-gate', { state: 'attached' });
  const reply = await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
  assert.equal(reply.connected, true, JSON.stringify(reply));
  await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '0' } });
  await page.reload();
  await page.waitForSelector('.dbx-table--overview');
}

/*
 * Holds the page's requests of the named actions until the test lets them go, so that an answer
 * can be made to arrive at the moment a test chooses. `window.__handled` lists, per action, the
 * `search` (or `table`) of each answer once the page's own handler of it has run: the entry is
 * written on a task after the answer's text was read, when every step the page chained on it is done.
 */
async function holdActions(page, actions) {
  await page.evaluate((names) => {
    const pageFetch = window.__pageFetch || window.fetch;
    window.__pageFetch = pageFetch;
    window.__holding = new Set(names);
    window.__held = window.__held || [];
    window.__handled = window.__handled || [];
    window.fetch = (input, options) => {
      const body = options && options.body;
      const action = body && typeof body.get === 'function' ? body.get('sub_action') : '';
      const send = () => pageFetch(input, options).then((response) => {
        const json = response.json.bind(response);
        response.json = () => json().then((value) => {
          setTimeout(() => window.__handled.push({ action, search: body.get('search'), table: body.get('table') }), 0);
          return value;
        });
        return response;
      });
      if (!window.__holding.has(action)) return send();
      return new Promise((resolve) => window.__held.push({ action, search: body.get('search'), table: body.get('table'),
        release: () => resolve(send()) }));
    };
  }, actions);
}

/* The held requests of an action, as their `search` texts. */
const heldSearches = (page, action) => page.evaluate((a) => window.__held.filter((h) => h.action === a).map((h) => h.search), action);

async function releaseHeld(page, action) {
  await page.evaluate((a) => {
    const mine = window.__held.filter((h) => h.action === a);
    window.__held = window.__held.filter((h) => h.action !== a);
    mine.forEach((h) => h.release());
  }, action);
}

/* Waits until the page has handled the answer of `action` whose `field` is `value`. */
async function waitHandled(page, action, field, value) {
  await page.waitForFunction(([a, f, v]) => window.__handled.some((h) => h.action === a && h[f] === v), [action, field, value],
    { timeout: 15000 });
}

const focusedId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

/* ---- Every typed character kept ---- */

async function browseSearchKeepsTyping(page, ctx) {
  await openConnected(page, ctx);
  await openBrowse(page, 'big_events');
  await holdActions(page, ['table_browse']);
  await page.click('#dbx-browse-search');
  await page.keyboard.type('ev');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__held.some((h) => h.search === 'ev'));
  // The user types on while the search for "ev" is on its way; then its answer arrives.
  await page.keyboard.type('ent 12');
  await releaseHeld(page, 'table_browse');
  await waitHandled(page, 'table_browse', 'search', 'ev');
  assert.equal(await page.inputValue('#dbx-browse-search'), 'event 12', 'the answer wrote nothing into the box');
  assert.equal(await focusedId(page), 'dbx-browse-search', 'the box keeps the focus');
  assert.equal(await page.locator('.dbx-browse-nav__match').count(), 0, 'the answer for “ev” is not shown for “event 12”');
  // The box's own search follows and is shown; typing on goes on into the same box.
  await page.waitForFunction(() => window.__held.some((h) => h.search === 'event 12'), null, { timeout: 15000 });
  await page.keyboard.type('3');
  await releaseHeld(page, 'table_browse');
  await waitHandled(page, 'table_browse', 'search', 'event 12');
  assert.equal(await page.inputValue('#dbx-browse-search'), 'event 123');
  await page.waitForFunction(() => window.__held.some((h) => h.search === 'event 123'), null, { timeout: 15000 });
  await releaseHeld(page, 'table_browse');
  await page.waitForFunction(() => /“event 123”/.test(document.querySelector('.dbx-browse-nav__match')?.textContent || ''));
  assert.equal(await page.inputValue('#dbx-browse-search'), 'event 123');
  assert.equal(await focusedId(page), 'dbx-browse-search');
  // Typing back to the text of a dropped answer asks for it again instead of leaving the grid loading.
  await page.keyboard.type('4');
  await page.waitForFunction(() => window.__held.some((h) => h.search === 'event 1234'), null, { timeout: 15000 });
  await page.keyboard.press('Backspace');
  await releaseHeld(page, 'table_browse');
  await waitHandled(page, 'table_browse', 'search', 'event 1234');
  await page.waitForFunction(() => window.__held.some((h) => h.search === 'event 123'), null, { timeout: 15000 });
  await releaseHeld(page, 'table_browse');
  await page.waitForFunction(() => window.__handled.filter((h) => h.search === 'event 123').length === 2, null, { timeout: 15000 });
  assert.equal(await page.locator('#dbx-browse-content .dbx-loading').count(), 0, 'the grid does not stay loading');
  assert.equal(await page.locator('#dbx-browse-content tbody tr').count(), 11, 'event 123 and event 1230 to 1239');
  assert.equal(await page.inputValue('#dbx-browse-search'), 'event 123');
  // Another table starts with an empty box, and what is typed at once belongs to that table.
  await holdActions(page, []);
  await page.click('#dbx-table-list .dbx-table-item[data-table="app_users"]');
  assert.equal(await page.inputValue('#dbx-browse-search'), '', 'the box empties when the table changes');
  await page.waitForFunction(() => document.querySelector('.dbx-browse-nav__table')?.textContent.trim() === 'app_users');
  assert.equal(await page.inputValue('#dbx-browse-search'), '');
}

async function guidedValueBoxKeepsTyping(page, ctx) {
  await openConnected(page, ctx);
  await page.click('#dbx-table-list .dbx-table-item[data-table="app_users"]');
  await page.click('#dbx-tab-query');
  await page.click('#dbx-mode-guided');
  await page.click('.dbx-qcard[data-q="find_where"]');
  await page.waitForSelector('#dbx-guided-value-search');
  // The columns of the next table are held while the user goes on in the value box.
  await holdActions(page, ['table_structure', 'column_values']);
  await page.click('#dbx-guided-table-search');
  await page.fill('#dbx-guided-table-search', 'app_logs');
  await page.press('#dbx-guided-table-search', 'Enter');
  await page.waitForFunction(() => window.__held.some((h) => h.action === 'table_structure' && h.table === 'app_logs'));
  assert.equal(await page.inputValue('#dbx-guided-value-search'), '', 'the value of the table before goes with it');
  await page.click('#dbx-guided-value-search');
  await page.keyboard.type('wa');
  await releaseHeld(page, 'table_structure');
  await waitHandled(page, 'table_structure', 'table', 'app_logs');
  await page.waitForSelector('#dbx-guided-column option[value="level"]', { state: 'attached' });
  assert.equal(await page.inputValue('#dbx-guided-value-search'), 'wa');
  assert.equal(await focusedId(page), 'dbx-guided-value-search', 'the value box keeps the focus while the columns arrive');
  await page.keyboard.type('rn');
  assert.equal(await page.inputValue('#dbx-guided-value-search'), 'warn');
  await releaseHeld(page, 'column_values');
}

/* A scratch table of the fixture, made anew for the test that uses it. */
function makeScratch(ctx, name, rows) {
  querySqlite(ctx.dbFile, `DROP TABLE IF EXISTS ${name}; CREATE TABLE ${name} (id INTEGER PRIMARY KEY, v TEXT);` +
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${rows}) INSERT INTO ${name} SELECT i, 'v' || i FROM n;`);
}

/* Confirms the row action `action` of `table` in the overview (Edit-Mode). */
async function overviewRowAction(page, table, action) {
  await page.click(`.dbx-overview-row[data-table="${table}"] [data-table-action="${action}"]`);
  await page.waitForSelector('#dbx-confirm-modal:not([hidden])');
  await page.click('#dbx-confirm-ok');
}

async function overviewFilterKeepsTyping(page, ctx) {
  makeScratch(ctx, 'scratch_keep', 40);
  await openConnected(page, ctx);
  await turnOnEditMode(page);
  await holdActions(page, ['tables_list']);
  await overviewRowAction(page, 'scratch_keep', 'empty');
  await page.waitForFunction(() => window.__held.some((h) => h.action === 'tables_list'), null, { timeout: 15000 });
  await page.click('#dbx-table-search');
  await page.keyboard.type('app_');
  await releaseHeld(page, 'tables_list');
  await waitHandled(page, 'tables_list', 'action', 'tables_list');
  await page.keyboard.type('u');
  assert.equal(await page.inputValue('#dbx-table-search'), 'app_u');
  assert.equal(await focusedId(page), 'dbx-table-search');
  assert.deepEqual(await page.locator('.dbx-overview-row').evaluateAll((rows) => rows.map((r) => r.dataset.table)), ['app_users']);
}

async function completionKeepsTyping(page, ctx) {
  await openConnected(page, ctx);
  await page.click('#dbx-table-list .dbx-table-item[data-table="app_logs"]');
  await page.click('#dbx-tab-query');
  await page.click('#dbx-mode-sql');
  await holdActions(page, ['table_structure']);
  await page.fill('#dbx-sql-input', 'SELECT * FROM app_orders WHERE ');
  await page.waitForFunction(() => window.__held.some((h) => h.table === 'app_orders'));
  // Tab asks for the first column once the columns are in; the user types on before they are.
  await page.press('#dbx-sql-input', 'Tab');
  await page.keyboard.type('us');
  await releaseHeld(page, 'table_structure');
  await waitHandled(page, 'table_structure', 'table', 'app_orders');
  assert.equal(await page.inputValue('#dbx-sql-input'), 'SELECT * FROM app_orders WHERE us', 'the late columns wrote nothing');
  // With the columns in, the list offers what the text asks for now.
  await page.waitForFunction(() => [...document.querySelectorAll('#dbx-sql-ac .dbx-sql-ac__label')].some((n) => n.textContent === 'user_id'));
}

export const steadyTests = [
  { name: 'steady: the browse search box keeps what is typed while pages arrive', run: browseSearchKeepsTyping },
  { name: 'steady: the guided value box keeps what is typed while the columns arrive', run: guidedValueBoxKeepsTyping },
  { name: 'steady: the overview filter keeps what is typed while the table list reloads', run: overviewFilterKeepsTyping },
  { name: 'steady: a completion whose columns come late writes nothing over typed text', run: completionKeepsTyping },
];
