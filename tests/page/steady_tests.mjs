// Page tests of a page that stays steady under the user's hands: what is typed stays in its box
// while answers arrive, nothing moves under the pointer, notices are seen, and texts tell the
// truth about what they count.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { querySqlite } from './fixture.mjs';
import { invoke } from './host_calls.mjs';
import { connectAndSave, openBrowse, text, turnOnEditMode } from './page_tests.mjs';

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
      if (action) (window.__sent = window.__sent || []).push({ action, table: body.get('table'), search: body.get('search') });
      const send = () => pageFetch(input, options).then((reply) => {
        const rewrite = window.__rewrite && window.__rewrite[action];
        return rewrite ? reply.json().then((value) => new Response(JSON.stringify(rewrite(value)))) : reply;
      }).then((response) => {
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

/* ---- Nothing moves under the pointer ---- */

const SIZES = [{ width: 1280, height: 860 }, { width: 900, height: 600 }];

/* The boxes of the elements `selector` matches, rounded to whole pixels. */
const boxes = (page, selector) => page.locator(selector).evaluateAll((nodes) => nodes.map((n) => {
  const r = n.getBoundingClientRect();
  return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
}));

const overviewNames = (page) => page.locator('.dbx-overview-row').evaluateAll((rows) => rows.map((r) => r.dataset.table));

/* Opens the explorer in Edit-Mode with the display language `locale`. */
async function openInEditMode(page, ctx, locale) {
  await page.goto(ctx.host.url);
  await page.waitForSelector('#dbx-connection-gate', { state: 'attached' });
  await invoke(page, 'locale_set', { locale });
  await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
  await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '1', confirm: 'Edit-Mode' } });
  await page.reload();
  await page.waitForSelector('.dbx-table--overview [data-overview-select]');
}

async function bulkBarKeepsRowsStill(page, ctx) {
  try {
    for (const locale of ['en', 'de_DE', 'ja']) {
      await openInEditMode(page, ctx, locale);
      for (const size of SIZES) {
        const where = `${locale} ${size.width}`;
        await page.setViewportSize(size);
        await page.waitForFunction((w) => window.innerWidth === w, size.width);
        const rowsBefore = await boxes(page, '.dbx-overview-row');
        const barBefore = await boxes(page, '#dbx-overview-bulk button');
        const first = await page.locator('.dbx-overview-row [data-overview-select]').first().boundingBox();
        await page.mouse.click(first.x + first.width / 2, first.y + first.height / 2);
        await page.waitForFunction(() => !document.getElementById('dbx-overview-bulk-count').hidden);
        assert.deepEqual(await boxes(page, '.dbx-overview-row'), rowsBefore, `${where}: the rows stay where they were`);
        assert.deepEqual(await boxes(page, '#dbx-overview-bulk button'), barBefore, `${where}: the bulk buttons stay`);
        // The second click, at the place of the second box as it was seen first, ticks that box.
        const second = await page.locator('.dbx-overview-row [data-overview-select]').nth(1).boundingBox();
        await page.mouse.click(second.x + second.width / 2, second.y + second.height / 2);
        await page.waitForFunction(() => document.querySelectorAll('.dbx-overview-row [data-overview-select]:checked').length === 2 &&
          /2/.test(document.getElementById('dbx-overview-bulk-count').textContent));
        assert.deepEqual(await boxes(page, '.dbx-overview-row'), rowsBefore, `${where}: still where they were with two`);
        const ticked = page.locator('.dbx-overview-row [data-overview-select]:checked');
        while (await ticked.count()) await ticked.first().uncheck();
        await page.waitForFunction(() => document.getElementById('dbx-overview-bulk-count').hidden);
        assert.deepEqual(await boxes(page, '.dbx-overview-row'), rowsBefore, `${where}: and with none`);
      }
    }
  } finally {
    await invoke(page, 'locale_set', { locale: 'auto' }).catch(() => {});
    await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '0' } }).catch(() => {});
  }
}

async function overviewKeepsOrderAfterReload(page, ctx) {
  makeScratch(ctx, 'scratch_order', 5000);
  await openConnected(page, ctx);
  await turnOnEditMode(page);
  const before = await overviewNames(page);
  assert.deepEqual(before.slice(0, 2), ['big_events', 'scratch_order'], 'sorted by records at first');
  await holdActions(page, []);
  await overviewRowAction(page, 'scratch_order', 'empty');
  await waitHandled(page, 'tables_list', 'action', 'tables_list');
  assert.equal(await page.locator('.dbx-overview-row[data-table="scratch_order"] td').nth(2).innerText(), '0', 'the count is new');
  assert.deepEqual(await overviewNames(page), before, 'the rows keep their places after the reload');
  const sidebar = await page.locator('#dbx-table-list .dbx-table-item').evaluateAll((items) => items.map((i) => i.dataset.table));
  assert.deepEqual(sidebar, before, 'the sidebar keeps them too');
  // The user's own sort orders anew.
  await page.click('[data-overview-sort="rows"]');
  const ascending = await overviewNames(page);
  assert.ok(ascending.indexOf('scratch_order') < ascending.indexOf('app_orders'), `sorted by records ascending, the erased table comes early: ${ascending}`);
  await page.click('[data-overview-sort="rows"]');
  const descending = await overviewNames(page);
  assert.ok(descending.indexOf('scratch_order') > descending.indexOf('app_orders'), `and late when descending: ${descending}`);
}

async function columnWidthsHoldAcrossPages(page, ctx) {
  querySqlite(ctx.dbFile, `DROP TABLE IF EXISTS scratch_wide; CREATE TABLE scratch_wide (id INTEGER PRIMARY KEY, note TEXT, tag TEXT);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
    INSERT INTO scratch_wide SELECT i, CASE WHEN i > 25 THEN '${'long words '.repeat(20)}' ELSE 'a' END, 't' || i FROM n;`);
  const firstPage = async () => {
    await openBrowse(page, 'scratch_wide');
    await page.selectOption('#dbx-browse-per-page', '25');
    await page.waitForFunction(() => document.querySelectorAll('#dbx-browse-content tbody tr').length === 25);
    return boxes(page, '#dbx-browse-content thead th');
  };
  await openConnected(page, ctx);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.waitForFunction((w) => window.innerWidth === w, size.width);
    const heads = await firstPage();
    await page.click('#dbx-browse-next');
    await page.waitForFunction(() => document.querySelector('#dbx-browse-content tbody tr td')?.textContent === '26');
    assert.deepEqual(await boxes(page, '#dbx-browse-content thead th'), heads, `${size.width}: page 2 keeps the columns of page 1`);
    // Two clicks at the same place sort the same column both times.
    const tag = heads[2];
    const at = { x: tag[0] + tag[2] / 2, y: tag[1] + tag[3] / 2 };
    await page.mouse.click(at.x, at.y);
    await page.waitForFunction(() => /TAG ↑|tag ↑/i.test(document.querySelector('#dbx-browse-content th[data-sort-col="tag"]')?.textContent || ''));
    assert.deepEqual(await boxes(page, '#dbx-browse-content thead th'), heads, `${size.width}: the sorted page keeps them`);
    await page.mouse.click(at.x, at.y);
    await page.waitForFunction(() => /tag ↓/i.test(document.querySelector('#dbx-browse-content th[data-sort-col="tag"]')?.textContent || ''));
    await page.click('#dbx-sidebar-home');
  }
  // A grid held at one width and opened again at another is laid out anew, as one first drawn
  // there: its first page (50 rows, as a fresh page shows) gives the widths in both cases.
  const widths = async (size, fresh) => {
    await page.setViewportSize(size);
    await page.waitForFunction((w) => window.innerWidth === w, size.width);
    if (fresh) {
      await openConnected(page, ctx);
    } else {
      await page.click('#dbx-sidebar-home');
    }
    await openBrowse(page, 'scratch_wide');
    await page.waitForFunction(() => document.querySelectorAll('#dbx-browse-content tbody tr').length === 50);
    return (await boxes(page, '#dbx-browse-content thead th')).map((box) => box[2]);
  };
  const [wide, narrow] = SIZES;
  const held = await widths(wide, true);
  const again = await widths(narrow, false);
  assert.deepEqual(again, await widths(narrow, true), `${narrow.width}: the widths of a grid first drawn at this width`);
  assert.notDeepEqual(again, held, `${narrow.width}: not those held at ${wide.width}`);
}

async function toastsExpireAndKeepTheirPlaces(page, ctx) {
  await page.clock.install();
  await openConnected(page, ctx);
  await turnOnEditMode(page);
  const error = page.locator('#dbx-toasts .dbx-toast', { hasText: 'Edit-Mode is on' });
  await error.waitFor();
  // From here the page's time moves only when the test moves it.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 500));
  await page.click('#dbx-mode-badge');
  const success = page.locator('#dbx-toasts .dbx-toast', { hasText: 'Back to Read-only.' });
  await success.waitFor();
  // Toasts slide in: their places are read once both have come to rest.
  const settled = (toast) => toast.evaluate((node) => Promise.all(node.getAnimations().map((animation) => animation.finished)));
  await settled(error);
  await settled(success);
  // The pointer rests on the older toast, the error, while the newer one below it ends.
  const errorBox = await error.boundingBox();
  const successBox = await success.boundingBox();
  await page.mouse.move(errorBox.x + errorBox.width / 2, errorBox.y + errorBox.height / 2);
  await page.clock.runFor(3300);
  assert.equal(await success.evaluate((n) => n.classList.contains('is-gone')), true, 'the success toast ended');
  assert.deepEqual(await error.boundingBox(), errorBox, 'the toast under the pointer did not move');
  const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y).closest('.dbx-toast')?.classList.contains('is-gone'),
    [successBox.x + successBox.width / 2, successBox.y + successBox.height / 2]);
  assert.equal(hit, true, 'a click where the ended toast was still lands on its stand-in, not on the page');
  await page.mouse.move(5, 5);
  await page.waitForFunction(() => !document.querySelector('#dbx-toasts .dbx-toast.is-gone'));
  assert.equal(await error.count(), 1, 'an error stays longer than a success');
  await page.clock.runFor(5000);
  assert.equal(await error.count(), 0, 'and expires too');
  await page.clock.resume();
  // A toast shown before a dialog opens stays under the dialog.
  await turnOnEditMode(page);
  await error.waitFor();
  await page.click('.dbx-overview-row[data-table="app_logs"] [data-table-action="empty"]');
  await page.waitForSelector('#dbx-confirm-modal:not([hidden])');
  const box = await error.boundingBox();
  const covered = await page.evaluate(([x, y]) => !document.elementFromPoint(x, y).closest('#dbx-toasts'), [box.x + box.width / 2, box.y + box.height / 2]);
  assert.equal(covered, true, 'the dialog covers the toast, not the other way round');
  await page.click('#dbx-confirm-modal button[data-dbx-confirm-close]');
}

/* Answers `ai_chat` in the page itself with `reply` and the SQL-free result the panel shows. */
async function fakeAiAnswers(page) {
  await page.evaluate(() => {
    const pageFetch = window.__pageFetch || window.fetch;
    window.__pageFetch = pageFetch;
    window.__aiTurn = 0;
    window.fetch = (input, options) => {
      const body = options && options.body;
      if (body && typeof body.get === 'function' && body.get('sub_action') === 'ai_chat') {
        window.__aiTurn++;
        const reply = `Answer ${window.__aiTurn}: ` + 'a line of the answer\n'.repeat(window.__aiTurn % 2 ? 3 : 30);
        return Promise.resolve(new Response(JSON.stringify({ success: true, data: { reply, sql: '', result: null } })));
      }
      return pageFetch(input, options);
    };
    window.quillboxVars.aiAvailable = true;
  });
}

async function aiChatInputStaysPut(page, ctx) {
  await openConnected(page, ctx);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.waitForFunction((w) => window.innerWidth === w, size.width);
    await page.click('#dbx-table-list .dbx-table-item[data-table="app_users"]');
    await page.click('#dbx-tab-query');
    await fakeAiAnswers(page);
    await page.click('#dbx-mode-ai');
    await page.waitForSelector('#dbx-ai-input:not([disabled])');
    await page.click('#dbx-ai-clear');
    let inputBox = null;
    for (let turn = 1; turn <= 5; turn++) {
      await page.fill('#dbx-ai-input', `Question ${turn}`);
      await page.click('#dbx-ai-send');
      await page.waitForFunction((n) => [...document.querySelectorAll('#dbx-ai-messages .dbx-ai__msg--assistant')].length === n, turn);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      const box = (await boxes(page, '#dbx-ai-input'))[0];
      if (inputBox) assert.deepEqual(box, inputBox, `${size.width}, turn ${turn}: the input stays where it was`);
      inputBox = inputBox || box;
      const seen = await page.evaluate(() => {
        const list = document.getElementById('dbx-ai-messages');
        const last = list.querySelector('.dbx-ai__msg:last-child').getBoundingClientRect();
        const view = list.getBoundingClientRect();
        return { text: list.querySelector('.dbx-ai__msg:last-child').textContent.slice(0, 9), top: last.top >= view.top - 1 && last.top < view.bottom };
      });
      assert.deepEqual(seen, { text: `Answer ${turn}:`.slice(0, 9), top: true }, `${size.width}, turn ${turn}: the newest answer is in view`);
    }
    await page.click('#dbx-sidebar-home');
  }
}

/* ---- Notices that are seen ---- */

/* Makes the page believe it runs in the window, whose downloads ask where to save in a dialog of their own. */
async function actLikeTheWindow(page) {
  await page.addInitScript(() => {
    window.webkit = { messageHandlers: { quillboxDownloads: { postMessage: () => Promise.resolve() } } };
  });
}

/* The window's save dialog closes on a saved file. */
const saveDialogEnds = (page, file) => page.evaluate((path) =>
  document.dispatchEvent(new CustomEvent('quillbox-download', { detail: { outcome: 'saved', path } })), file);

const toastTexts = (page) => page.locator('#dbx-toasts .dbx-toast:not(.is-gone)').allTextContents();

async function exportRowCsv(page, table) {
  await page.click(`.dbx-overview-row[data-table="${table}"] [data-table-export="toggle"]`);
  const downloading = page.waitForEvent('download');
  await page.click('.dbx-action-menu__panel.is-floating [data-table-export-format="csv"]');
  await downloading;
}

async function exportWarningAfterTheSaveDialog(page, ctx) {
  await page.clock.install();
  await actLikeTheWindow(page);
  await openConnected(page, ctx);
  await exportRowCsv(page, 'big_events');
  assert.equal((await toastTexts(page)).some((t) => t.startsWith('Exported the first')), false, 'nothing is said under the save dialog');
  await saveDialogEnds(page, '/home/user/quillbox-big_events.csv');
  const warning = page.locator('#dbx-toasts .dbx-toast', { hasText: "Exported the first 2'000 of 10'000 rows." });
  await warning.waitFor();
  assert.ok((await toastTexts(page)).includes('Saved to /home/user/quillbox-big_events.csv'));
  await page.clock.runFor(10 * 60 * 1000);
  assert.equal(await warning.count(), 1, 'the warning stays until it is dismissed');
  await warning.locator('.dbx-toast__close').click();
  await page.waitForFunction(() => ![...document.querySelectorAll('#dbx-toasts .dbx-toast')].some((n) => n.textContent.startsWith('Exported') && !n.classList.contains('is-gone')));
  // A save dialog cancelled saved nothing to warn about.
  await exportRowCsv(page, 'big_events');
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('quillbox-download', { detail: { outcome: 'cancelled' } })));
  await page.locator('#dbx-toasts .dbx-toast', { hasText: 'Nothing was saved.' }).waitFor();
  assert.equal(await warning.count(), 0, 'no warning for a file not saved');
  // A bulk export warns for each table cut short, once all its files are saved.
  await turnOnEditMode(page);
  for (const table of ['big_events', 'app_orders']) await page.check(`.dbx-overview-row[data-table="${table}"] [data-overview-select]`);
  await page.click('#dbx-bulk-export');
  const downloads = [];
  page.on('download', (download) => downloads.push(download.suggestedFilename()));
  await page.click('.dbx-action-menu__panel.is-floating [data-bulk-export-format="csv"]');
  for (let saved = 1; saved <= 2; saved++) {
    await expectPoll(() => downloads.length >= saved, `download ${saved}`);
    assert.equal((await toastTexts(page)).some((t) => t.includes('Exported the first')), false, `nothing said while file ${saved} is asked for`);
    await saveDialogEnds(page, `/home/user/${downloads[saved - 1]}`);
  }
  const bulk = page.locator('#dbx-toasts .dbx-toast', { hasText: "big_events: Exported the first 2'000 of 10'000 rows." });
  await bulk.waitFor();
  await page.clock.runFor(10 * 60 * 1000);
  assert.equal(await bulk.count(), 1, 'the bulk warning stays too');
}

/* Polls `check` until it holds, within a bound. */
async function expectPoll(check, what) {
  const end = Date.now() + 15000;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function exportWarningNamesAnEstimate(page, ctx) {
  await openConnected(page, ctx);
  await holdActions(page, []);
  await page.evaluate(() => {
    window.__rewrite = { tables_list: (reply) => {
      reply.data.tables.forEach((t) => { if (t.name === 'big_events') { t.rows = 9000; t.rows_approx = true; t.rows_label = "~9'000"; } });
      return reply;
    } };
  });
  // The list comes again with the engine's estimate (as MySQL's and PostgreSQL's are).
  await page.evaluate(() => document.dispatchEvent(new CustomEvent('quillbox-ready', { detail: { connected: true, engine: 'sqlite' } })));
  await waitHandled(page, 'tables_list', 'action', 'tables_list');
  await page.waitForSelector('.dbx-overview-row[data-table="big_events"]');
  await exportRowCsv(page, 'big_events');
  await page.locator('#dbx-toasts .dbx-toast', { hasText: "Exported the first 2'000 of about 9'000 rows: that total is an estimate." }).waitFor();
}

async function cutResultSaysSo(page, ctx) {
  await page.addInitScript(() => {
    window.__clip = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: (text) => { window.__clip.push(text); return Promise.resolve(); } } });
  });
  await openConnected(page, ctx);
  await page.click('#dbx-table-list .dbx-table-item[data-table="big_events"]');
  await page.click('#dbx-tab-query');
  await page.click('#dbx-mode-sql');
  const run = async (sql) => {
    await page.fill('#dbx-sql-input', sql);
    await page.press('#dbx-sql-input', 'Escape');
    await page.click('#dbx-sql-run');
    await page.waitForFunction(() => !document.getElementById('dbx-query-meta').hidden && !document.querySelector('#dbx-query-content .dbx-loading'));
  };
  await run('SELECT id, label FROM big_events');
  assert.equal(await page.textContent('#dbx-query-truncated'), " Showing the first 200 rows: the result has more.");
  assert.equal(await page.locator('#dbx-query-content tbody tr').count(), 200);
  const downloading = page.waitForEvent('download');
  await page.click('#dbx-query-download-csv');
  await downloading;
  await page.locator('#dbx-toasts .dbx-toast', { hasText: 'CSV downloaded with the first 200 rows only: the result has more.' }).waitFor();
  await page.click('#dbx-query-copy-csv');
  await page.locator('#dbx-toasts .dbx-toast', { hasText: 'CSV copied with the first 200 rows only: the result has more.' }).waitFor();
  // A whole result says nothing of the kind.
  await run('SELECT id, label FROM big_events LIMIT 5');
  assert.equal(await page.locator('#dbx-query-truncated').count(), 0);
}

/* ---- Texts that are true ---- */

async function openPro(page, table) {
  await page.click(`#dbx-table-list .dbx-table-item[data-table="${table}"]`);
  await page.click('#dbx-tab-query');
  await page.click('#dbx-mode-sql');
}

async function runInPro(page, sql) {
  await page.fill('#dbx-sql-input', sql);
  await page.press('#dbx-sql-input', 'Escape');
  await page.click('#dbx-sql-run');
  await page.waitForFunction(() => !document.querySelector('#dbx-query-content .dbx-loading') &&
    (!document.getElementById('dbx-query-meta').hidden || document.querySelector('#dbx-query-content .dbx-error')));
}

async function schemaChangeReloadsTheList(page, ctx) {
  querySqlite(ctx.dbFile, 'DROP TABLE IF EXISTS zz_made');
  await openConnected(page, ctx);
  await turnOnEditMode(page);
  const count = async () => page.textContent('#dbx-table-count');
  const before = await count();
  const tables = () => page.locator('#dbx-table-list .dbx-table-item').evaluateAll((items) => items.map((i) => i.dataset.table));
  await openPro(page, 'app_users');
  await holdActions(page, []);
  await runInPro(page, 'CREATE TABLE zz_made (id INTEGER PRIMARY KEY)');
  await waitHandled(page, 'tables_list', 'action', 'tables_list');
  assert.equal(await count(), `${Number(before.split(' ')[0]) + 1} tables`, 'the header counts the new table');
  assert.ok((await tables()).includes('zz_made'), 'the sidebar lists it');
  assert.equal(await page.isVisible('#dbx-sql-input'), true, 'the editor stays in view');
  await page.evaluate(() => { window.__handled = []; });
  await runInPro(page, '-- gone again\nDROP TABLE zz_made');
  await waitHandled(page, 'tables_list', 'action', 'tables_list');
  assert.equal(await count(), before);
  assert.equal((await tables()).includes('zz_made'), false);
  // A plain read does not reload the list.
  await page.evaluate(() => { window.__sent = []; });
  await runInPro(page, 'SELECT 1');
  assert.deepEqual(await page.evaluate(() => window.__sent.filter((s) => s.action === 'tables_list')), []);
}

async function answerCardNamesTheQuerysTable(page, ctx) {
  await openConnected(page, ctx);
  // The guided table is app_users, picked before the pro query.
  await page.click('#dbx-table-list .dbx-table-item[data-table="app_users"]');
  await page.click('#dbx-tab-query');
  await page.click('#dbx-mode-guided');
  await page.click('#dbx-mode-sql');
  const label = () => page.textContent('#dbx-query-content .dbx-answer__label');
  await runInPro(page, 'SELECT COUNT(*) FROM big_events');
  assert.equal(await label(), 'records in big events');
  await runInPro(page, "SELECT COUNT(*) FROM app_orders o JOIN app_users u ON u.id = o.user_id WHERE u.name <> 'from nowhere'");
  assert.equal(await label(), 'records in this table', 'a query over two tables names none');
  await runInPro(page, 'SELECT COUNT(*) FROM "app_logs"');
  assert.equal(await label(), 'records in app logs');
}

async function connectErrorStaysOnItsTab(page, ctx) {
  await page.goto(ctx.host.url);
  await page.waitForSelector('#dbx-connection-gate', { state: 'attached' });
  await invoke(page, 'connection_disconnect');
  await page.reload();
  await page.waitForSelector('.dbx-gate__engine[data-engine="mysql"]');
  await page.click('.dbx-gate__engine[data-engine="mysql"]');
  await page.fill('#dbx-conn-port', 'abc');
  await page.click('#dbx-gate-connect');
  const error = () => page.textContent('#dbx-gate-error');
  await page.waitForFunction(() => document.getElementById('dbx-gate-error').textContent !== '');
  const mysqlError = await error();
  for (const engine of ['postgres', 'elasticsearch', 'sqlite', 'sqlfile']) {
    await page.click(`.dbx-gate__engine[data-engine="${engine}"]`);
    assert.equal(await error(), '', `the MySQL error is not shown on the ${engine} tab`);
  }
  await page.click('.dbx-gate__engine[data-engine="mysql"]');
  assert.equal(await error(), mysqlError, 'its own tab still shows it');
}

/* A saved list that comes back unchanged while the user answers "Remove …?" leaves the question standing. */
async function removeQuestionOutlivesALateList(page, ctx) {
  await connectAndSave(page, ctx, 'Late list');
  await page.click('#dbx-header-connection');
  await page.waitForSelector('.dbx-gate__saved-open');
  // The lists asked for from here on are held until the test lets them go.
  await page.evaluate(() => {
    const desktop = window.quillboxDesktop;
    const pageInvoke = desktop.invoke;
    window.__heldLists = [];
    desktop.invoke = (command, args) => command !== 'connections_list' ? pageInvoke(command, args)
      : new Promise((resolve) => window.__heldLists.push(() => resolve(pageInvoke(command, args))));
    window.__releaseLists = async () => {
      const held = window.__heldLists.splice(0);
      desktop.invoke = pageInvoke;
      held.forEach((release) => release());
      await pageInvoke('connections_list', {});
      // The page's own handlers of the lists ran before a task queued after the last answer.
      await new Promise((resolve) => setTimeout(resolve, 0));
      return held.length;
    };
  });
  await page.click('.dbx-gate__saved-open');
  await page.waitForSelector('#dbx-connection-gate', { state: 'hidden' });
  await page.click('#dbx-header-connection');
  await page.click('.dbx-gate__saved-del');
  assert.equal(await text(page, '.dbx-gate__saved-question'), 'Remove “Late list”?');
  assert.ok(await page.evaluate(() => window.__releaseLists()) >= 1, 'the connect asked for the list again');
  assert.equal(await text(page, '.dbx-gate__saved-question'), 'Remove “Late list”?', 'the question is still there');
  await page.click('.dbx-gate__saved-confirm-remove');
  await page.waitForSelector('.dbx-gate__saved-empty');
}

async function searchLineSaysWhenTheTotalIsAnEstimate(page, ctx) {
  await openConnected(page, ctx);
  const line = () => page.textContent('.dbx-browse-nav__match');
  const search = async (text) => {
    await page.fill('#dbx-browse-search', text);
    await page.press('#dbx-browse-search', 'Enter');
    await page.waitForFunction((t) => (document.querySelector('.dbx-browse-nav__match')?.textContent || '').endsWith(`“${t}”`), text);
  };
  await openBrowse(page, 'big_events');
  await search('event 1');
  assert.equal(await line(), "1'112/10'000 records match “event 1”", 'an exact count as it is');
  await holdActions(page, []);
  for (const [rows, text, expected] of [[9000, 'event 12', "111/~9'000 records match “event 12”"], [500, 'event 1', "1'112 records match “event 1”"]]) {
    await page.evaluate((n) => {
      window.__rewrite = {
        tables_list: (reply) => {
          reply.data.tables.forEach((t) => { if (t.name === 'big_events') { t.rows = n; t.rows_approx = true; t.rows_label = '~' + n; } });
          return reply;
        },
        table_browse: (reply) => {
          if (reply.success && !reply.data.search) { reply.data.total = n; reply.data.total_exact = false; }
          return reply;
        },
      };
      window.__handled = [];
      // The list and the pages come again as a server's would, with its estimate.
      document.dispatchEvent(new CustomEvent('quillbox-ready', { detail: { connected: true, engine: 'sqlite' } }));
    }, rows);
    await waitHandled(page, 'tables_list', 'action', 'tables_list');
    await openBrowse(page, 'big_events');
    await search(text);
    assert.equal(await line(), expected, `an estimate of ${rows}`);
  }
}

async function completionTextsAndLookups(page, ctx) {
  await openConnected(page, ctx);
  await openPro(page, 'app_logs');
  await holdActions(page, []);
  const value = () => page.inputValue('#dbx-sql-input');
  const listOpen = () => page.evaluate(() => !document.getElementById('dbx-sql-ac').hidden);
  await page.fill('#dbx-sql-input', '');
  await page.click('#dbx-sql-input');
  await page.keyboard.type('SELECT * FROM app_us');
  await page.waitForFunction(() => !document.getElementById('dbx-sql-ac').hidden);
  await page.keyboard.press('Tab');
  assert.equal(await value(), 'SELECT * FROM "app_users" ');
  // The blank typed next is the one the completion put in.
  await page.keyboard.type(' WHERE');
  assert.equal(await value(), 'SELECT * FROM "app_users" WHERE');
  await page.keyboard.type(' id > 1 ');
  assert.equal(await value(), 'SELECT * FROM "app_users" WHERE id > 1 ', 'a blank typed elsewhere is kept');
  // Ctrl+Enter runs the query and closes the list.
  await page.keyboard.type('AND na');
  await page.waitForFunction(() => !document.getElementById('dbx-sql-ac').hidden);
  await page.keyboard.press('Control+Enter');
  await page.waitForFunction(() => !document.querySelector('#dbx-query-content .dbx-loading') &&
    (!document.getElementById('dbx-query-meta').hidden || document.querySelector('#dbx-query-content .dbx-error')));
  assert.equal(await listOpen(), false, 'the list closed with Ctrl+Enter');
  // An alias stands for its table: the columns of app_users are asked once, never a table "u".
  await page.fill('#dbx-sql-input', 'SELECT * FROM app_orders u WHERE u.');
  await page.evaluate(() => { window.__sent = []; });
  await page.keyboard.press('End');
  await page.keyboard.type('us');
  await page.waitForFunction(() => [...document.querySelectorAll('#dbx-sql-ac .dbx-sql-ac__label')].some((n) => n.textContent === 'user_id'));
  await page.keyboard.press('Tab');
  assert.equal(await value(), 'SELECT * FROM app_orders u WHERE "u"."user_id" ');
  // A name that is no table of the list is not asked for at all.
  await page.keyboard.type('AND zz.abc');
  const asked = await page.evaluate(() => window.__sent.filter((s) => s.action === 'table_structure').map((s) => s.table));
  assert.ok(asked.every((table) => table === 'app_orders'), `only app_orders was looked up: ${asked}`);
  assert.ok(asked.length <= 1, `once: ${asked}`);
}

/* ---- The same rules without a page ---- */

const here = path.dirname(fileURLToPath(import.meta.url));
const script = () => createRequire(import.meta.url)(process.env.QB_ADMIN_SCRIPT || path.resolve(here, '../../build/ui-gen/js/quillbox-admin.js'));

/* Runs [label, actual, expected] rows and reports every mismatch at once. */
function checkRows(rows) {
  const failures = [];
  for (const [label, actual, expected] of rows) {
    try { assert.deepEqual(actual, expected); } catch { failures.push(`${label}: ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`); }
  }
  assert.deepEqual(failures, []);
}

function cardTableCases() {
  const f = script();
  f.pageVars.engine = 'sqlite';
  const state = f.askState();
  Object.assign(state, { tables: [], structureCache: {}, activeTable: 'app_users', queryMode: 'sql' });
  state.guided = { ...state.guided, question: 'show_rows', table: 'app_users', column: '', value: '' };
  const label = (sql) => (/class="dbx-answer__label">([^<]*)</.exec(f.tryRenderCountAnswer({ columns: ['COUNT(*)'], rows: [{ 'COUNT(*)': 7 }], sql }) || '') || [])[1];
  checkRows([
    ['the query\'s own table, not the one picked', label('SELECT COUNT(*) FROM big_events'), 'records in big events'],
    ['quoted names', label('SELECT COUNT(*) FROM "app_logs"'), 'records in app logs'],
    ['backticks', label('SELECT COUNT(*) FROM `items`'), 'records in items'],
    ['two tables: none', label('SELECT COUNT(*) FROM a JOIN b ON a.id = b.a_id'), 'records in this table'],
    ['a text saying FROM names no table', label("SELECT COUNT(*) FROM t WHERE note = 'taken from stock'"), 'records in t'],
    ['a comment names no table', label('-- counted FROM old\nSELECT COUNT(*) FROM t'), 'records in t'],
    ['a sub-query over one table', label('SELECT COUNT(*) FROM (SELECT id FROM t) AS x'), 'records in t'],
    ['no statement: the table picked', label(undefined), 'records in app users'],
  ]);
}

function aliasContextCases() {
  const f = script();
  f.pageVars.engine = 'sqlite';
  const state = f.askState();
  Object.assign(state, { tables: [{ name: 'app_users' }, { name: 'app_orders' }], structureCache: {}, activeTable: null, queryMode: 'sql' });
  const ctx = (text, caret = text.length) => { const c = f.sqlAcContext(text, caret); return [c.type, c.table || '', c.prefix]; };
  checkRows([
    ['alias', ctx('SELECT * FROM app_users u WHERE u.na'), ['column', 'app_users', 'na']],
    ['alias with AS', ctx('SELECT * FROM app_users AS usr WHERE usr.'), ['column', 'app_users', '']],
    ['alias of a joined table', ctx('SELECT * FROM app_orders o JOIN app_users u ON u.id = o.'), ['column', 'app_orders', '']],
    ['a table name stays itself', ctx('SELECT app_users.na FROM app_users', 19), ['column', 'app_users', 'na']],
    ['a keyword after the table is no alias', ctx('SELECT * FROM app_users WHERE where.x'), ['column', 'where', 'x']],
  ]);
  state.structureCache = { app_users: { columns: [{ field: 'id' }, { field: 'name' }] } };
  const items = f.sqlAcBuildItems(f.sqlAcContext('SELECT * FROM app_users u WHERE u.na', 36)).map((i) => i.insert);
  assert.deepEqual(items, ['"u"."name"'], 'the completion keeps the alias as written');
}

export const steadyCaseTests = [
  { name: 'steady: an answer card names the table of its own statement', run: cardTableCases },
  { name: 'steady: completion reads an alias as its table', run: aliasContextCases },
];

export const steadyTests = [
  { name: 'steady: the browse search box keeps what is typed while pages arrive', run: browseSearchKeepsTyping },
  { name: 'steady: the guided value box keeps what is typed while the columns arrive', run: guidedValueBoxKeepsTyping },
  { name: 'steady: the overview filter keeps what is typed while the table list reloads', run: overviewFilterKeepsTyping },
  { name: 'steady: a completion whose columns come late writes nothing over typed text', run: completionKeepsTyping },
  { name: 'steady: ticking a table shows the bulk count without moving a row', run: bulkBarKeepsRowsStill },
  { name: 'steady: the overview keeps its order when the list reloads, until the user sorts', run: overviewKeepsOrderAfterReload },
  { name: 'steady: the grid keeps its column widths across pages and sorts', run: columnWidthsHoldAcrossPages },
  { name: 'steady: toasts expire, keep their places under the pointer and stay under dialogs', run: toastsExpireAndKeepTheirPlaces },
  { name: 'steady: the AI chat input stays put and the log shows the newest answer', run: aiChatInputStaysPut },
  { name: 'steady: an export cut at 2,000 rows warns after the save dialog, with the exact total, until dismissed', run: exportWarningAfterTheSaveDialog },
  { name: 'steady: an export warning says when the total is an estimate', run: exportWarningNamesAnEstimate },
  { name: 'steady: a query result cut at 200 rows says so, and so do its downloads', run: cutResultSaysSo },
  { name: 'steady: a statement that changes the schema loads the table list and its count again', run: schemaChangeReloadsTheList },
  { name: 'steady: an answer card names the query\'s own table, or none for several', run: answerCardNamesTheQuerysTable },
  { name: 'steady: a connect error shows on its own engine tab only', run: connectErrorStaysOnItsTab },
  { name: 'steady: a saved list that comes back unchanged keeps the remove question', run: removeQuestionOutlivesALateList },
  { name: 'steady: the search line marks an estimated total and leaves out one below the matches', run: searchLineSaysWhenTheTotalIsAnEstimate },
  { name: 'steady: completion: one blank, closed by Ctrl+Enter, aliases resolved, no lookups of non-tables', run: completionTextsAndLookups },
];
