// Page tests of how the page holds up for the keyboard and the eye: every dialog keeps the
// keyboard while it is open and gives focus back when it closes, the cell editor stays in
// view on the grid's last rows, texts keep their contrast in both appearances, and the
// overview's row actions fit the window at its default and smallest size in several languages.
import assert from 'node:assert/strict';
import path from 'node:path';
import { invoke } from './host_calls.mjs';
import { querySqlite } from './fixture.mjs';
import { openFresh, openBrowse, turnOnEditMode, waitForToast } from './page_tests.mjs';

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

/*
 * The font files the page draws with, as URLs: each loaded face of document.fonts matched to
 * the @font-face rule it came from. A face loads only once something shown uses it.
 */
function fontFilesInUse(page) {
  return page.evaluate(async () => {
    await document.fonts.ready;
    const key = (family, weight, range) => `${family.replace(/["']/g, '')}|${weight}|${range}`;
    const files = new Map();
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (!(rule instanceof CSSFontFaceRule)) continue;
        const src = /url\("?([^")]+\.woff2)"?\)/.exec(rule.style.getPropertyValue('src'));
        const face = key(rule.style.getPropertyValue('font-family'), rule.style.getPropertyValue('font-weight') || '400',
          rule.style.getPropertyValue('unicode-range') || 'U+0-10FFFF');
        if (src) files.set(face, new URL(src[1], sheet.href).href);
      }
    }
    return [...document.fonts].filter((face) => face.status === 'loaded')
      .map((face) => files.get(key(face.family, face.weight, face.unicodeRange)) ?? `no rule for ${face.family} ${face.weight}`)
      .sort();
  });
}

const preloadedFonts = (page) => page.$$eval('link[rel="preload"][as="font"]', (links) => links.map((l) => l.href).sort());

export const lookTests = [
  {
    // The connection dialog's fonts are fetched while the scripts load, so its first frame is
    // drawn in them: no stand-in font looked up first, no text that reflows when they arrive.
    name: 'start: the connection dialog draws only with the fonts the page preloads, and uses each of them',
    async run(page, ctx) {
      await openFresh(page, ctx);
      const failed = [];
      page.on('response', (response) => { if (response.status() >= 400) failed.push(response.url()); });
      await page.reload();
      await page.waitForSelector('#dbx-connection-gate .dbx-gate__engine');
      const preloaded = await preloadedFonts(page);
      const used = new Set(await fontFilesInUse(page));
      // A saved connection that is not a favourite shows the outlined star.
      await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile, name: 'Fonts fixture' }, save: true });
      await invoke(page, 'connection_disconnect');
      try {
        await page.reload();
        await page.waitForSelector('.dbx-gate__saved-fav');
        for (const file of await fontFilesInUse(page)) used.add(file);
      } finally {
        for (const profile of await invoke(page, 'connections_list')) await invoke(page, 'connection_delete', { id: profile.id });
      }
      assert.deepEqual([...used].sort(), preloaded);
      assert.deepEqual(failed, [], 'every file the start asks for is there');
    }
  },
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
      // The dialog is built before the start asks for the connection, and takes focus once it knows there is none.
      await page.waitForFunction(() => document.getElementById('dbx-connection-gate').contains(document.activeElement),
        null, { timeout: 5000 }).catch(() => {});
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

/*
 * Every visible text of the page, and the placeholder of every visible empty field, whose
 * contrast against what is behind it (WCAG relative luminance) is under 4.5:1. Backgrounds are
 * composed down to the first opaque layer, a gradient counts with its worst colour, and the
 * opacity of the text's ancestors fades its colour. Disabled controls are left out (they are
 * meant to fade), and so are texts without a letter or digit (icons, emoji, dots).
 * Returns "selector «text» ratio" for each.
 */
async function contrastFaults(page) {
  return page.evaluate(() => {
    const parse = (text) => [...text.matchAll(/rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/g)]
      .map((m) => [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])]);
    const over = (top, below) => top.slice(0, 3).map((c, i) => c * top[3] + below[i] * (1 - top[3])).concat(1);
    // Each element paints its background colour and then its gradients over what lies below.
    const backgrounds = (el) => {
      const layers = [];
      for (let node = el; node; node = node.parentElement) {
        const style = getComputedStyle(node);
        const colour = parse(style.backgroundColor).filter((c) => c[3] > 0);
        // A gradient's transparent stops let what lies below show, as rgba(0, 0, 0, 0) composes to it.
        const images = parse(style.backgroundImage);
        if (colour.length || images.length) layers.push({ colour, images });
        if (colour.some((c) => c[3] >= 1)) break;
      }
      let result = [[255, 255, 255, 1]];
      for (const layer of layers.reverse()) {
        if (layer.colour.length) result = result.map((below) => over(layer.colour[0], below));
        if (layer.images.length) result = layer.images.flatMap((c) => result.map((below) => over(c, below)));
      }
      return result;
    };
    const luminance = ([r, g, b]) => {
      const lin = (c) => { const v = c / 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
    const fade = (el) => { let alpha = 1; for (let node = el; node; node = node.parentElement) alpha *= Number(getComputedStyle(node).opacity); return alpha; };
    const describe = (el) => `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\s+/).join('.') : ''}`;
    const shown = (el) => {
      const box = el.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || el.closest('[hidden], [inert]')) return false;
      const style = getComputedStyle(el);
      return style.visibility !== 'hidden' && style.display !== 'none';
    };
    const off = (el) => !!el.closest('button:disabled, input:disabled, select:disabled, textarea:disabled, [aria-disabled="true"], .dbx-fireworks');
    const found = [];
    const check = (el, colour, text) => {
      const fg = parse(colour)[0];
      if (!fg) return;
      fg[3] *= fade(el);
      const worst = Math.min(...backgrounds(el).map((bg) => ratio(over(fg, bg), bg)));
      if (worst < 4.5) found.push(`${describe(el)} «${text.slice(0, 24)}» ${worst.toFixed(2)}`);
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const done = new Set();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      const text = node.nodeValue.replace(/\s+/g, ' ').trim();
      // The wordmark keeps its brand colours: a logotype is not text to be read.
      if (!el || done.has(el) || !/[\p{L}\p{N}]/u.test(text) || el.closest('script, style, option, select, textarea, .dbx-brand')) continue;
      done.add(el);
      if (!shown(el) || off(el)) continue;
      check(el, getComputedStyle(el).color, text);
    }
    for (const field of document.querySelectorAll('input[placeholder], textarea[placeholder]')) {
      if (field.value !== '' || !field.placeholder || !shown(field) || off(field)) continue;
      check(field, getComputedStyle(field, '::placeholder').color, `placeholder ${field.placeholder}`);
    }
    return [...new Set(found)];
  });
}

/* Puts a sample statement with a string literal into the SQL lesson, drawn with the lesson's own classes. */
async function showSampleLesson(page) {
  await page.evaluate(() => {
    const code = document.getElementById('dbx-guided-sql');
    code.innerHTML = '<span class="dbx-sql-kw">SELECT</span> * <span class="dbx-sql-kw">FROM</span> <span class="dbx-sql-lit">`app_users`</span> ' +
      '<span class="dbx-sql-kw">WHERE</span> name = <span class="dbx-sql-lit">\'Ada\'</span>';
    code.hidden = false;
    document.getElementById('dbx-guided-lesson').hidden = false;
  });
}

async function startInTheme(page, ctx, look) {
  await openFresh(page, ctx);
  await invoke(page, 'theme_set', { theme: look });
  await page.evaluate((value) => window.localStorage.setItem('quillbox-theme', value), look);
  await page.reload();
  await page.waitForFunction((value) => document.documentElement.getAttribute('data-theme') === value &&
    document.getElementById('dbx-connection-gate') !== null, look);
}

lookTests.push({
  name: 'contrast: every text and placeholder reads at 4.5:1 or more on each screen, light and dark',
  async run(page, ctx) {
    const faults = {};
    const check = async (look, screen) => {
      const found = await contrastFaults(page);
      if (found.length) faults[`${look} ${screen}`] = found;
    };
    try {
      for (const look of ['light', 'dark']) {
        await startInTheme(page, ctx, look);
        await check(look, 'connection-dialog');
        await page.click('.dbx-gate__engine[data-engine="sqlite"]');
        await check(look, 'connection-dialog-sqlite');
        await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
        await page.reload();
        await page.waitForSelector('.dbx-table--overview');
        await page.waitForSelector('#dbx-sidebar-prefix:not([hidden])');
        await check(look, 'overview');
        await page.click('#dbx-sidebar-filter-toggle');
        await check(look, 'sidebar-filter');
        await page.click('#dbx-table-list .dbx-table-item[data-table="app_users"]');
        await page.click('#dbx-tab-structure');
        await page.waitForSelector('.dbx-key--pri');
        await check(look, 'structure');
        await page.click('#dbx-tab-browse');
        await page.waitForSelector('#dbx-browse-content .dbx-table');
        await check(look, 'browse');
        await page.click('#dbx-tab-query');
        await page.waitForSelector('#dbx-guided:not([hidden])');
        await showSampleLesson(page);
        await check(look, 'ask-lesson');
        await page.click('#dbx-mode-sql');
        await check(look, 'pro');
        await page.fill('#dbx-sql-input', 'SELECT 1');
        await page.click('#dbx-sql-save');
        await page.waitForSelector('#dbx-save-query-modal:not([hidden])');
        await check(look, 'save-query-dialog');
        await page.keyboard.press('Escape');
        await page.click('#dbx-mode-ai');
        await check(look, 'ai');
        await page.click('#dbx-mode-badge');
        await page.waitForSelector('#dbx-edit-mode-modal:not([hidden])');
        await check(look, 'edit-mode-dialog');
        await page.fill('#dbx-edit-mode-confirm', 'Edit-Mode');
        await page.click('#dbx-edit-mode-confirm-btn');
        await page.waitForFunction(() => document.body.classList.contains('dbx-edit-mode-on'));
        await page.evaluate(() => document.querySelectorAll('#dbx-toasts .dbx-toast').forEach((toast) => toast.remove()));
        await page.click('#dbx-tab-browse');
        await page.waitForSelector('#dbx-browse-content .dbx-table--editable');
        await page.click('#dbx-browse-content tbody tr[data-row-idx="0"] td[data-col="name"]');
        await page.waitForSelector('.dbx-cell-editor');
        await check(look, 'cell-editor');
        await page.keyboard.press('Escape');
        await page.click('#dbx-back-overview');
        await page.click('.dbx-overview-check[data-overview-select="app_logs"]');
        await check(look, 'overview-in-edit-mode');
        await page.click('.dbx-overview-row[data-table="app_orders"] .dbx-icon-btn--delete');
        await page.waitForSelector('#dbx-confirm-modal:not([hidden])');
        await check(look, 'confirm-dialog');
        await page.keyboard.press('Escape');
        await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '0' } });
        await page.evaluate(() => window.quillboxStartTour({ force: true }));
        await page.waitForSelector('#dbx-tour-card', { state: 'visible' });
        for (let step = 1; step <= 5; step++) {
          await page.waitForFunction((n) => document.getElementById('dbx-tour-step').textContent.includes(String(n)), step);
          await check(look, `tour-${step}`);
          if (step < 5) await page.click('#dbx-tour-next');
        }
        await page.keyboard.press('Escape');
        await page.click('#dbx-open-ai-settings');
        await page.waitForSelector('#dbx-settings');
        await check(look, 'settings');
        await page.click('#dbx-settings-tab-ai');
        await check(look, 'settings-ai');
        await page.screenshot({ path: path.join(ctx.shotsDir, `look-${look}-settings-ai.png`) });
        await page.keyboard.press('Escape');
      }
    } finally {
      await invoke(page, 'theme_set', { theme: 'system' }).catch(() => {});
      await invoke(page, 'connection_disconnect').catch(() => {});
    }
    // One line, so the runner's report shows every fault.
    assert.equal(JSON.stringify(faults), '{}', `texts under 4.5:1: ${JSON.stringify(faults)}`);
  }
});

/*
 * The cell on the grid's last row that shows, in the given column, with the part of it in view:
 * the grid's visible client area ends above its horizontal scrollbar.
 */
async function lastVisibleCell(page, column) {
  return page.evaluate((col) => {
    const scroll = document.querySelector('#dbx-browse-content .dbx-table-scroll');
    const area = scroll.getBoundingClientRect();
    const bottom = Math.min(area.top + scroll.clientTop + scroll.clientHeight, window.innerHeight);
    const rows = [...scroll.querySelectorAll('tbody tr')].filter((row) => row.getBoundingClientRect().top + 6 < bottom);
    const row = rows[rows.length - 1];
    const box = row.querySelector(`td[data-col="${col}"]`).getBoundingClientRect();
    return { index: Number(row.getAttribute('data-row-idx')), x: box.left + Math.min(20, box.width / 2), y: box.top + 4 };
  }, column);
}

/* The editor's buttons that are not wholly inside the grid's client area and the window, or not the one hit at their centre. */
function hiddenEditorButtons() {
  {
    const scroll = document.querySelector('#dbx-browse-content .dbx-table-scroll');
    const area = scroll.getBoundingClientRect();
    const inner = { left: area.left + scroll.clientLeft, top: area.top + scroll.clientTop,
      right: area.left + scroll.clientLeft + scroll.clientWidth, bottom: area.top + scroll.clientTop + scroll.clientHeight };
    const faults = [];
    for (const button of document.querySelectorAll('.dbx-cell-editor__actions .dbx-btn')) {
      const box = button.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const inGrid = box.top >= inner.top && box.bottom <= inner.bottom && box.left >= inner.left && box.right <= inner.right;
      const inWindow = box.top >= 0 && box.bottom <= window.innerHeight && box.left >= 0 && box.right <= window.innerWidth;
      if (!inGrid || !inWindow || !hit || !button.contains(hit)) {
        faults.push(`${button.textContent.trim()}: ${Math.round(box.left)},${Math.round(box.top)}–${Math.round(box.right)},${Math.round(box.bottom)} in grid ` +
          `${Math.round(inner.left)},${Math.round(inner.top)}–${Math.round(inner.right)},${Math.round(inner.bottom)}, hit ${hit ? hit.tagName + '.' + hit.className : 'nothing'}`);
      }
    }
    return faults;
  }
}

/* Waits, for at most ten seconds, until the editor's buttons are all in view; then fails naming those that are not. */
async function editorButtonsInView(page, label) {
  const inView = await page.waitForFunction(`(${hiddenEditorButtons})().length === 0`, null, { timeout: 10000 }).then(() => true, () => false);
  if (!inView) assert.fail(`${label}: the editor's buttons are not in view: ${(await page.evaluate(`(${hiddenEditorButtons})()`)).join('; ')}`);
}

lookTests.push({
  name: 'cell editor: on the last visible row and the rightmost column it is wholly in view and Save saves, at both window sizes',
  async run(page, ctx) {
    const cases = [
      { size: { width: 1280, height: 860 }, table: 'big_events', column: 'label' },
      { size: { width: 900, height: 600 }, table: 'big_events', column: 'label' },
      { size: { width: 900, height: 600 }, table: 'wide_table', column: 'c45' }
    ];
    for (const { size, table, column } of cases) {
      const label = `${table}.${column} at ${size.width}×${size.height}`;
      await page.setViewportSize(size);
      await connected(page, ctx);
      await turnOnEditMode(page);
      await openBrowse(page, table);
      await page.waitForSelector('#dbx-browse-content .dbx-table--editable');
      if (column === 'c45') {
        await page.evaluate(() => { const s = document.querySelector('#dbx-browse-content .dbx-table-scroll'); s.scrollLeft = s.scrollWidth; });
      }
      // The toast of the switch to Edit-Mode goes by itself; it is not part of the grid's layout.
      await page.evaluate(() => document.querySelectorAll('#dbx-toasts .dbx-toast').forEach((toast) => toast.remove()));
      const cell = await lastVisibleCell(page, column);
      await page.mouse.click(cell.x, cell.y);
      await page.waitForSelector('.dbx-cell-editor');
      await editorButtonsInView(page, label);
      await page.fill('.dbx-cell-editor__input', `edited ${size.width}`);
      const save = await page.locator('[data-cell-save]').boundingBox();
      await page.mouse.click(save.x + save.width / 2, save.y + save.height / 2);
      await waitForToast(page, 'Cell updated.');
      const key = table === 'big_events' ? await page.evaluate((i) => document.querySelector(`#dbx-browse-content tbody tr[data-row-idx="${i}"] td[data-col="id"]`).textContent, cell.index) : '1';
      assert.deepEqual(querySqlite(ctx.dbFile, `SELECT ${column} AS v FROM ${table} WHERE id = ${Number(key)}`), [{ v: `edited ${size.width}` }], label);
      await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '0' } });
    }
  }
});


/*
 * The overview's row actions that cannot be clicked where they are: outside the table's
 * scrolled client area or the window, or covered at their centre. The table stays scrolled to
 * its start, as a user sees it. Also whether the sidebar's database name still shows.
 */
async function unreachableRowActions(page) {
  return page.evaluate(() => {
    const scroll = document.querySelector('#dbx-overview-content .dbx-table-scroll');
    scroll.scrollLeft = 0;
    const area = scroll.getBoundingClientRect();
    const inner = { left: area.left + scroll.clientLeft, right: area.left + scroll.clientLeft + scroll.clientWidth };
    const faults = [];
    for (const row of scroll.querySelectorAll('tbody tr')) {
      const buttons = row.querySelectorAll('.dbx-row-actions > .dbx-icon-btn, .dbx-row-actions .dbx-action-menu > button');
      for (const button of buttons) {
        const box = button.getBoundingClientRect();
        // Where the row is in view, a click at the button's centre meets the button, not a column
        // drawn over it (the toasts and the credit strip come and go, and are no part of the table).
        const inView = box.top >= Math.max(area.top, 0) && box.bottom <= Math.min(area.bottom, window.innerHeight);
        const hit = inView ? document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) : null;
        const reachable = box.left >= inner.left && box.right <= inner.right && box.right <= window.innerWidth &&
          (!inView || (!!hit && (button.contains(hit) || !!hit.closest('.dbx-toast, .dbx-credit'))));
        if (!reachable) faults.push(`${row.getAttribute("data-table")} ${button.getAttribute("aria-label")} at ${Math.round(box.left)}–${Math.round(box.right)} of ${Math.round(inner.left)}–${Math.round(inner.right)}${hit && !button.contains(hit) ? ", under " + hit.tagName.toLowerCase() + "." + hit.className : ""}`);
      }
    }
    return faults.slice(0, 6);
  });
}

lookTests.push({
  name: 'small screens: the overview row actions are reachable without scrolling sideways, in three languages, also in Edit-Mode',
  async run(page, ctx) {
    const faults = {};
    try {
      for (const size of [{ width: 1280, height: 860 }, { width: 900, height: 600 }]) {
        await page.setViewportSize(size);
        for (const locale of ['en', 'de_DE', 'ja']) {
          await openFresh(page, ctx);
          await invoke(page, 'locale_set', { locale });
          await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
          await page.reload();
          await page.waitForSelector('.dbx-table--overview');
          await page.waitForSelector('#dbx-sidebar-prefix:not([hidden])');
          for (const editMode of [false, true]) {
            if (editMode) {
              await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '1', confirm: 'Edit-Mode' } });
              await page.reload();
              await page.waitForSelector('.dbx-table--overview .dbx-icon-btn--import');
            }
            const where = `${size.width}×${size.height} ${locale}${editMode ? ' Edit-Mode' : ''}`;
            const found = await unreachableRowActions(page);
            if (found.length) faults[where] = found;
            const name = await page.evaluate(() => { const db = document.getElementById('dbx-sidebar-db'); return { shown: db.clientWidth, full: db.scrollWidth }; });
            if (name.shown < Math.min(name.full, 48)) faults[`${where} sidebar name`] = `${name.shown} of ${name.full} px`;
            await page.screenshot({ path: path.join(ctx.shotsDir, `look-overview-${size.width}-${locale}${editMode ? '-edit' : ''}.png`) });
          }
          await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '0' } });
        }
      }
    } finally {
      await invoke(page, 'locale_set', { locale: 'auto' }).catch(() => {});
      await page.setViewportSize({ width: 1280, height: 860 });
    }
    assert.equal(JSON.stringify(faults), '{}', `row actions out of reach: ${JSON.stringify(faults)}`);
  }
});
