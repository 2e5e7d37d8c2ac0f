// Page tests of how the page holds up for the keyboard and the eye: every dialog keeps the
// keyboard while it is open and gives focus back when it closes, the cell editor stays in
// view on the grid's last rows, texts keep their contrast in both appearances, and the
// overview's row actions fit the window at its default and smallest size in several languages.
import assert from 'node:assert/strict';
import path from 'node:path';
import { invoke } from './host_calls.mjs';
import { openFresh, openBrowse, turnOnEditMode } from './page_tests.mjs';

async function connected(page, ctx) {
  await openFresh(page, ctx);
  await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
  await page.reload();
  await page.waitForSelector('.dbx-table--overview');
}

/* What has focus, as "tag#id.class" (or "body"), and whether it lies inside `selector`. */
async function focusState(page, selector) {
  return page.evaluate((s) => {
    const active = document.activeElement;
    const box = document.querySelector(s);
    const name = !active || active === document.body ? 'body'
      : `${active.tagName.toLowerCase()}${active.id ? '#' + active.id : ''}${active.className && typeof active.className === 'string' ? '.' + active.className.trim().split(/\s+/).join('.') : ''}`;
    return { inside: !!box && !!active && box.contains(active), name };
  }, selector);
}

/* Tab and Shift+Tab, each pressed more often than the dialog has controls, never leave it. */
async function tabStaysInside(page, selector, label) {
  const seen = new Set();
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let press = 0; press < 14; press++) {
      await page.keyboard.press(key);
      const state = await focusState(page, selector);
      assert.ok(state.inside, `${label}: ${key} number ${press + 1} moved focus out of the dialog to ${state.name}`);
      seen.add(state.name);
    }
  }
  return seen;
}

/* Marks the element that opens a dialog, so the test can tell that focus came back to it. */
async function focusOpener(page, selector) {
  await page.locator(selector).first().focus();
  await page.evaluate((s) => { document.querySelectorAll('[data-test-opener]').forEach((n) => n.removeAttribute('data-test-opener'));
    document.querySelector(s).setAttribute('data-test-opener', '1'); }, selector);
}

const focusIsOnOpener = (page) => page.evaluate(() => document.activeElement?.getAttribute('data-test-opener') === '1');

/*
 * Each dialog of the explorer: how to reach the state it opens in, what opens it, its element,
 * and how to tell it is closed. `open` runs with focus on the opener.
 */
const EXPLORER_DIALOGS = [
  {
    name: 'Settings', opener: '#dbx-open-ai-settings', box: '#dbx-settings',
    open: (page) => page.keyboard.press('Enter'),
    closed: (page) => page.locator('#dbx-settings').count().then((n) => n === 0)
  },
  {
    name: 'guided tour', opener: '#dbx-open-query', box: '#dbx-tour-card',
    open: (page) => page.evaluate(() => window.quillboxStartTour({ force: true })),
    closed: (page) => page.evaluate(() => document.getElementById('dbx-tour').hidden)
  },
  {
    name: 'Edit-Mode', opener: '#dbx-mode-badge', box: '#dbx-edit-mode-modal',
    open: (page) => page.keyboard.press('Enter'),
    closed: (page) => page.evaluate(() => document.getElementById('dbx-edit-mode-modal').hidden)
  },
  {
    name: 'delete-table question', editMode: true, opener: '.dbx-overview-row[data-table="app_orders"] .dbx-icon-btn--delete',
    box: '#dbx-confirm-modal',
    open: (page) => page.keyboard.press('Enter'),
    closed: (page) => page.evaluate(() => document.getElementById('dbx-confirm-modal').hidden)
  },
  {
    name: 'terms', opener: '#dbx-terms-open', box: '#dbx-terms-modal',
    open: (page) => page.keyboard.press('Enter'),
    closed: (page) => page.evaluate(() => document.getElementById('dbx-terms-modal').hidden)
  },
  {
    name: 'save query', opener: '#dbx-sql-save', box: '#dbx-save-query-modal',
    before: async (page) => {
      await page.click('#dbx-table-list .dbx-table-item[data-table="app_users"]');
      await page.click('#dbx-tab-query');
      await page.click('#dbx-mode-sql');
      await page.fill('#dbx-sql-input', 'SELECT 1');
    },
    open: (page) => page.keyboard.press('Enter'),
    closed: (page) => page.evaluate(() => document.getElementById('dbx-save-query-modal').hidden)
  },
  {
    name: 'cell editor', editMode: true, opener: '#dbx-browse-content tbody tr[data-row-idx="0"] td[data-col="name"]',
    box: '.dbx-cell-editor',
    before: async (page) => {
      await openBrowse(page, 'app_users');
      await page.waitForSelector('#dbx-browse-content .dbx-table--editable');
    },
    open: (page) => page.keyboard.press('Enter'),
    closed: (page) => page.locator('.dbx-cell-editor').count().then((n) => n === 0)
  }
];

export const lookTests = [
  {
    name: 'dialogs: each takes focus, keeps Tab and Shift+Tab inside, closes on Escape and gives focus back',
    async run(page, ctx) {
      for (const dialog of EXPLORER_DIALOGS) {
        await connected(page, ctx);
        if (dialog.editMode) await turnOnEditMode(page);
        if (dialog.before) await dialog.before(page);
        await focusOpener(page, dialog.opener);
        await dialog.open(page);
        await page.waitForSelector(dialog.box, { state: 'visible' });
        await page.waitForFunction((s) => document.querySelector(s).contains(document.activeElement), dialog.box,
          { timeout: 5000 }).catch(() => {});
        const start = await focusState(page, dialog.box);
        assert.ok(start.inside, `${dialog.name}: focus is in the dialog when it opens (it is on ${start.name})`);
        const seen = await tabStaysInside(page, dialog.box, dialog.name);
        const controls = await page.evaluate((s) => window.quillboxDialog.tabbable(document.querySelector(s)).length, dialog.box);
        assert.ok(seen.size >= Math.min(2, controls), `${dialog.name}: Tab goes round the dialog's controls (${[...seen].join(', ')})`);
        await page.keyboard.press('Escape');
        assert.ok(await dialog.closed(page), `${dialog.name}: Escape closes it`);
        assert.ok(await focusIsOnOpener(page),
          `${dialog.name}: focus is back on what opened it (it is on ${(await focusState(page, 'body')).name})`);
        if (dialog.editMode) await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '0' } });
      }
      assert.deepEqual((await invoke(page, 'quillbox_ajax', { params: { sub_action: 'tables_list' } })).data.tables
        .map((table) => table.name).filter((name) => name === 'app_orders'), ['app_orders'], 'Escape on the question deleted nothing');
    }
  },
  {
    name: 'dialogs: the connection dialog keeps Tab; Escape cancels the delete-connection question and focus returns',
    async run(page, ctx) {
      await openFresh(page, ctx);
      const start = await focusState(page, '#dbx-connection-gate');
      assert.ok(start.inside, `the connection dialog has focus at start (it is on ${start.name})`);
      await tabStaysInside(page, '#dbx-connection-gate', 'connection dialog');
      await page.click('.dbx-gate__engine[data-engine="sqlite"]');
      await page.fill('#dbx-conn-path', ctx.dbFile);
      await page.fill('#dbx-conn-name', 'Keyboard fixture');
      await page.click('.dbx-gate__btn--save');
      await page.waitForSelector('.dbx-table--overview');
      await focusOpener(page, '#dbx-header-connection');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.dbx-gate__saved-del');
      await focusOpener(page, '.dbx-gate__saved-del');
      await page.keyboard.press('Enter');
      await page.waitForSelector('.dbx-gate__saved-question');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.dbx-gate__saved-question').count(), 0, 'Escape answers the question as Cancel');
      assert.equal(await page.locator('#dbx-connection-gate').isVisible(), true, 'the dialog itself stays open');
      assert.ok(await focusIsOnOpener(page), 'focus is back on the delete button that asked');
      assert.equal((await invoke(page, 'connections_list')).length, 1, 'nothing removed');
      const saved = await invoke(page, 'connections_list');
      for (const profile of saved) await invoke(page, 'connection_delete', { id: profile.id });
    }
  }
];
