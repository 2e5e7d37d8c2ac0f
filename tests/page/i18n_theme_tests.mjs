// Page tests of the display languages and the light and dark appearance: every main
// screen walked in German, Japanese and Hindi for texts left in English, the language
// resolving, restoring English exactly, the theme's colours, the gate switch, following
// the system scheme, and the stored preference. Screenshots of the walks go to the
// screenshots folder as i18n-<pack>-<screen>.png and theme-<look>-<screen>.png.
import assert from 'node:assert/strict';
import path from 'node:path';
import { pageKeys, readPack } from '../i18n/page_keys.mjs';
import { invoke } from './host_calls.mjs';
import { openTerms } from './page_tests.mjs';

const BRAND_LITERALS = new Set(['quill', 'SQL', 'Quillbox', 'quillbox', 'quill mode', 'Markdown']);
const KEYS = new Set(pageKeys());

/* Starts the page disconnected with the host preferences given, as a fresh start would. */
async function startWith(page, ctx, { locale = 'auto', theme = 'system' } = {}) {
  await page.goto(ctx.host.url);
  await page.waitForSelector('#dbx-connection-gate', { state: 'attached' });
  await invoke(page, 'connection_disconnect');
  await invoke(page, 'locale_set', { locale });
  await invoke(page, 'theme_set', { theme });
  await page.evaluate(() => window.localStorage.removeItem('quillbox-theme'));
  await page.reload();
  // The page opens with the gate's class already set; the gate itself is built once the
  // language and theme are in, so its presence is what says the start has run.
  await page.waitForFunction(() => document.getElementById('dbx-connection-gate') !== null &&
    document.body.classList.contains('dbx-gate-open'));
}

/* Puts the host back to English and the system appearance for the tests after this one. */
async function resetHost(page) {
  await invoke(page, 'locale_set', { locale: 'auto' }).catch(() => {});
  await invoke(page, 'theme_set', { theme: 'system' }).catch(() => {});
  await invoke(page, 'connection_disconnect').catch(() => {});
}

/*
 * The visible texts and text attributes of the page outside the areas that stay English
 * (code, pre, mono cells, notranslate, the brand), each collapsed to single spaces.
 */
async function visibleTexts(page) {
  return page.evaluate(() => {
    const skip = '.dbx-cell--mono, .dbx-pre, code, pre, .notranslate, [translate="no"], .dbx-brand, script, style, textarea, select option:not(:checked)';
    const shown = (el) => {
      if (!el || el.closest(skip)) return false;
      const box = el.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) return false;
      const style = getComputedStyle(el);
      return style.visibility !== 'hidden' && style.display !== 'none' && Number(style.opacity) > 0;
    };
    const texts = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const value = node.nodeValue.replace(/\s+/g, ' ').trim();
      if (value && shown(node.parentElement) && !node.parentElement.closest('[data-i18n-html]')) texts.add(value);
    }
    // Elements with markup inside (the bold word) are compared as a whole.
    document.querySelectorAll('[data-i18n-html]').forEach((el) => {
      if (shown(el)) texts.add(el.innerHTML.replace(/\s+/g, ' ').trim());
    });
    document.querySelectorAll('[placeholder], [title], [aria-label]').forEach((el) => {
      if (!shown(el)) return;
      for (const name of ['placeholder', 'title', 'aria-label']) {
        const value = (el.getAttribute(name) || '').replace(/\s+/g, ' ').trim();
        if (value) texts.add(value);
      }
    });
    return [...texts];
  });
}

/* Texts on screen that are English keys which the pack translates differently. */
function untranslated(texts, pack) {
  return texts.filter((text) => KEYS.has(text) && !BRAND_LITERALS.has(text) && pack[text] && pack[text] !== text);
}

/* The main screens built so far, in the order a user meets them; `visit` runs on each. */
async function walkScreens(page, ctx, visit) {
  await visit('connection-dialog');
  await page.click('.dbx-gate__engine[data-engine="sqlite"]');
  await page.fill('#dbx-conn-path', ctx.dbFile);
  await page.click('#dbx-gate-connect');
  await page.waitForSelector('#dbx-connection-gate', { state: 'hidden' });
  await page.waitForSelector('.dbx-table--overview');
  await page.waitForSelector('#dbx-overview-summary .dbx-pill, #dbx-overview-summary *');
  await visit('overview');
  await page.click('.dbx-overview-row[data-table="app_users"] .dbx-icon-btn--structure');
  await page.waitForSelector('#dbx-create-sql');
  await visit('structure');
  await page.click('#dbx-tab-browse');
  await page.waitForSelector('#dbx-browse-content .dbx-table');
  await visit('browse');
  await page.click('#dbx-tab-query');
  await page.waitForSelector('#dbx-guided:not([hidden])');
  await visit('ask');
  await page.click('#dbx-guided-questions [data-q="count_all"]');
  await page.click('#dbx-guided-run');
  await page.waitForSelector('#dbx-query-content .dbx-answer');
  await visit('ask-answer');
  await page.click('#dbx-mode-sql');
  await page.click('#dbx-sql-save');
  await page.waitForSelector('#dbx-save-query-modal:not([hidden])');
  await visit('save-query-dialog');
  await page.click('#dbx-save-query-modal .dbx-btn[data-dbx-save-close]');
  await page.click('#dbx-mode-badge');
  await page.waitForSelector('#dbx-edit-mode-modal:not([hidden])');
  await visit('edit-mode-dialog');
  await page.click('#dbx-edit-mode-modal [data-dbx-modal-close].dbx-btn');
  await openTerms(page);
  await visit('terms');
  await page.click('#dbx-terms-close');
  await page.click('#dbx-open-ai-settings');
  await page.waitForSelector('#dbx-settings');
  await visit('settings');
  await page.click('#dbx-settings-tab-ai');
  await visit('settings-ai');
  await page.click('#dbx-settings-tab-general');
  await page.click('#dbx-settings-tour-replay');
  await page.waitForFunction(() => !document.getElementById('dbx-tour').hidden);
  for (let step = 1; step <= 5; step++) {
    await page.waitForFunction((n) => document.querySelectorAll('#dbx-tour .dbx-tour__dot')[n - 1]?.classList.contains('is-active'), step);
    await visit(`tour-${step}`);
    if (step < 5) await page.click('#dbx-tour-next');
  }
  await page.click('#dbx-tour-next');
  await page.waitForFunction(() => document.getElementById('dbx-tour').hidden);
}

/*
 * Texts that show the same data in every language: names and values of the database, numbers,
 * paths. They are left out when a screen is compared with its English form.
 */
const DATA_AREAS = '.dbx-table td, #dbx-browse-content th, .dbx-table-item, .dbx-badge--table, #dbx-db-name, .dbx-sidebar__db, ' +
  '.dbx-sidebar__prefix, .dbx-pill__value, .dbx-stat__value, .dbx-gate__input, .dbx-browse-nav__table, .dbx-combo, ' +
  '.dbx-answer__number, .dbx-gate__saved-name, .dbx-input, .dbx-cta__text--muted, .dbx-tour__path, ' +
  // The appearance switch shows a short code beside the language code, as the language switch does.
  '.quillbox-theme-switch__code';

async function visibleProse(page) {
  const data = await page.evaluate((areas) => {
    const texts = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.parentElement && node.parentElement.closest(areas)) texts.add(node.nodeValue.replace(/\s+/g, ' ').trim());
    }
    return [...texts];
  }, DATA_AREAS);
  const skip = new Set(data);
  return (await visibleTexts(page)).filter((text) => !skip.has(text) && /[A-Za-z]{3,}/.test(text));
}

/* The English texts of every screen of the walk, taken once and shared by the language walks. */
let englishScreens = null;
async function englishWalk(page, ctx) {
  if (englishScreens) return englishScreens;
  const screens = {};
  await startWith(page, ctx);
  try {
    await walkScreens(page, ctx, async (screen) => { screens[screen] = new Set(await visibleProse(page)); });
  } finally {
    await resetHost(page);
  }
  englishScreens = screens;
  return screens;
}

/*
 * English left on a screen: a key of the bag that the pack translates, or any other text that
 * the same screen shows word for word in English, unless the pack keeps it as it is.
 */
async function englishLeft(page, pack, englishTexts) {
  const keptAsIs = new Set(Object.entries(pack).filter(([key, value]) => key === value).map(([key]) => key));
  const keyed = untranslated(await visibleTexts(page), pack);
  const unkeyed = (await visibleProse(page)).filter((text) => englishTexts.has(text) && !keptAsIs.has(text) &&
    !BRAND_LITERALS.has(text) && !keyed.includes(text));
  return [...keyed, ...unkeyed];
}

function languageWalk(id) {
  return {
    name: `languages: every main screen in ${id} shows no English text`,
    async run(page, ctx) {
      const pack = readPack(id);
      const english = await englishWalk(page, ctx);
      await startWith(page, ctx, { locale: id });
      const left = {};
      try {
        await walkScreens(page, ctx, async (screen) => {
          const found = await englishLeft(page, pack, english[screen] || new Set());
          if (found.length) left[screen] = found;
          if (id !== 'hi_IN' || screen === 'overview' || screen === 'tour-3') {
            await page.screenshot({ path: path.join(ctx.shotsDir, `i18n-${id}-${screen}.png`) });
          }
        });
      } finally {
        await resetHost(page);
      }
      assert.deepEqual(left, {});
    }
  };
}

/* Captured start-page state: every text node and text attribute outside the dialogs the scripts build. */
async function startPageState(page) {
  return page.evaluate(() => {
    const out = [];
    const root = document.querySelector('.quillbox-screen');
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) out.push(node.nodeValue);
    root.querySelectorAll('[placeholder], [title], [aria-label]').forEach((el) => {
      out.push(`${el.getAttribute('placeholder')}|${el.getAttribute('title')}|${el.getAttribute('aria-label')}`);
    });
    return out;
  });
}

async function themeLook(page) {
  return page.evaluate(() => {
    const css = (selector, property) => {
      const el = document.querySelector(selector);
      return el ? getComputedStyle(el)[property] : null;
    };
    const token = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    const gate = document.querySelector('.dbx-gate') || document.getElementById('dbx-connection-gate');
    return {
      html: document.documentElement.getAttribute('data-theme'),
      body: document.body.getAttribute('data-theme'),
      scheme: document.documentElement.style.colorScheme,
      surface: token('--dbx-surface'),
      primary: token('--dbx-primary'),
      text: token('--dbx-text'),
      gateFg: gate ? getComputedStyle(gate).getPropertyValue('--dbx-gate-fg').trim() : null,
      gateSql: gate ? getComputedStyle(gate).getPropertyValue('--dbx-gate-sql').trim() : null,
      header: css('.dbx-header', 'backgroundColor'),
      title: css('.dbx-title', 'color')
    };
  });
}

const LIGHT = {
  html: 'light', body: 'light', scheme: 'light', surface: '#ffffff', primary: '#006bbd', text: '#1f2937',
  gateFg: '#1f2937', gateSql: '#0d2c6c', header: 'rgb(255, 255, 255)'
};
const DARK = {
  html: 'dark', body: 'dark', scheme: 'dark', surface: '#0f172a', primary: '#7ea0e0', text: '#e2e8f0',
  gateFg: '#e2e8f0', gateSql: '#ffffff', header: 'rgb(15, 23, 42)', title: 'rgb(203, 213, 225)'
};

function pick(object, keys) {
  return Object.fromEntries(keys.map((key) => [key, object[key]]));
}

/* Elements on screen whose background is near white in the dark appearance: a surface left light. */
async function lightSurfaces(page) {
  return page.evaluate(() => {
    const found = [];
    for (const el of document.querySelectorAll('body *')) {
      const box = el.getBoundingClientRect();
      if (box.width < 24 || box.height < 12) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden' || style.display === 'none') continue;
      // Row icon buttons keep their pastel colours in both appearances.
      if (el.closest('.dbx-icon-btn--row, .dbx-row-actions, .dbx-flag, img')) continue;
      const match = /rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)/.exec(style.backgroundColor);
      if (!match) continue;
      const [r, g, b] = match.slice(1, 4).map(Number);
      const alpha = match[4] === undefined ? 1 : Number(match[4]);
      if (alpha > 0.5 && r > 225 && g > 225 && b > 225) {
        found.push(`${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}.${[...el.classList].join('.')}`);
      }
    }
    return found;
  });
}

/*
 * The contrast of each visible text on a button, badge, pill or toast against the colours behind
 * it (WCAG relative luminance). Transparent backgrounds are composed over their ancestors', and
 * a gradient counts with its worst colour. Disabled buttons are left out: they are meant to fade.
 * Returns the ones under 4.5:1 as "selector «text» ratio".
 */
async function lowContrast(page) {
  return page.evaluate(() => {
    const SELECTOR = '.dbx-btn, .dbx-badge, .dbx-pill__label, .dbx-pill__value, .dbx-query-mode, .dbx-toast, .dbx-gate__btn, ' +
      '.dbx-tour__actions .dbx-btn, .dbx-ai__msg--user';
    const parse = (text) => [...text.matchAll(/rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)/g)]
      .map((m) => [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])]);
    const over = (top, below) => top.slice(0, 3).map((c, i) => c * top[3] + below[i] * (1 - top[3])).concat(1);
    // The colours an element's background may show, composed down to the first opaque layer.
    const backgrounds = (el) => {
      const layers = [];
      for (let node = el; node; node = node.parentElement) {
        const style = getComputedStyle(node);
        const colours = [...parse(style.backgroundImage), ...parse(style.backgroundColor)].filter((c) => c[3] > 0);
        if (colours.length) layers.push(colours);
        if (colours.some((c) => c[3] >= 1)) break;
      }
      let result = [[255, 255, 255, 1]];
      for (const layer of layers.reverse()) result = layer.flatMap((c) => result.map((below) => over(c, below)));
      return result;
    };
    const luminance = ([r, g, b]) => {
      const lin = (c) => { const v = c / 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
    const found = [];
    for (const el of document.querySelectorAll(SELECTOR)) {
      const box = el.getBoundingClientRect();
      const text = el.textContent.replace(/\s+/g, ' ').trim();
      if (!text || box.width === 0 || box.height === 0 || el.disabled || el.closest('[hidden]')) continue;
      const style = getComputedStyle(el);
      if (style.visibility === 'hidden') continue;
      const fg = parse(style.color)[0];
      const worst = Math.min(...backgrounds(el).map((bg) => ratio(over(fg, bg), bg)));
      if (worst < 4.5) found.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')} «${text.slice(0, 24)}» ${worst.toFixed(2)}`);
    }
    return [...new Set(found)];
  });
}

/* Puts one toast of each kind on the page, drawn with the page's own classes. */
async function showSampleToasts(page) {
  await page.evaluate(() => {
    const box = document.getElementById('dbx-toasts');
    for (const kind of ['', 'success', 'error']) {
      const toast = document.createElement('div');
      toast.className = 'dbx-toast dbx-sample-toast' + (kind ? ' dbx-toast--' + kind : '');
      toast.textContent = 'Sample ' + (kind || 'note');
      box.appendChild(toast);
    }
  });
}

/* With QB_I18N_HARVEST set, the English walk lists the visible texts that no pack maps yet. */
const harvest = process.env.QB_I18N_HARVEST ? [{
  name: 'languages: texts on screen without a key (listing only)',
  async run(page, ctx) {
    await startWith(page, ctx);
    const fresh = new Set();
    await walkScreens(page, ctx, async () => {
      for (const text of await visibleTexts(page)) if (!KEYS.has(text) && /[A-Za-z]/.test(text)) fresh.add(text);
    });
    await resetHost(page);
    console.log([...fresh].join('\n'));
  }
}] : [];

export const i18nThemeTests = [
  ...harvest,
  ...['de_DE', 'ja', 'hi_IN'].map(languageWalk),
  {
    name: 'languages: a language chosen while the explorer is open redraws the header, the overview and the open tab',
    async run(page, ctx) {
      await startWith(page, ctx);
      const left = {};
      const switchTo = async (id, screen) => {
        await page.evaluate((choice) => window.quillboxI18n.setPreference(choice, false), id);
        const english = untranslated(await visibleTexts(page), readPack(id));
        if (english.length) left[`${id} ${screen}`] = english;
      };
      try {
        await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
        await page.reload();
        await page.waitForSelector('.dbx-table--overview');
        await switchTo('de_DE', 'overview');
        assert.equal(await page.textContent('#dbx-table-count'), '7 Tabellen');
        await page.click('.dbx-overview-row[data-table="app_users"] .dbx-icon-btn--structure');
        await page.waitForSelector('#dbx-create-sql');
        await switchTo('fr_FR', 'structure');
        await page.click('#dbx-tab-browse');
        await page.waitForSelector('#dbx-browse-content .dbx-table');
        await switchTo('ja', 'browse');
        await page.click('#dbx-tab-query');
        await page.click('#dbx-guided-questions [data-q="find_where"]');
        await switchTo('es_ES', 'ask');
      } finally {
        await resetHost(page);
      }
      assert.deepEqual(left, {});
    }
  },
  {
    name: 'languages: resolving, html[lang], the locale event, brand literals and empty values',
    async run(page, ctx) {
      await startWith(page, ctx);
      const resolved = await page.evaluate(() => {
        const cases = ['de_AT', 'de-CH', 'pt_BR', 'ja_JP', 'de_de', 'zh_HK', 'en_IN', 'EN_us', 'fr_CA', 'es-MX', 'it_CH',
          'zh_TW', 'ru', 'hi', 'xx', 'auto', '', ' fr-FR '];
        return Object.fromEntries(cases.map((tag) => [tag, window.quillboxI18n.resolveLocale(tag)]));
      });
      assert.deepEqual(resolved, {
        de_AT: 'de_DE', 'de-CH': 'de_DE', pt_BR: 'en', ja_JP: 'ja', de_de: 'de_DE', zh_HK: 'zh_CN', en_IN: 'en', EN_us: 'en',
        fr_CA: 'fr_FR', 'es-MX': 'es_ES', it_CH: 'it_IT', zh_TW: 'zh_CN', ru: 'ru_RU', hi: 'hi_IN', xx: 'en',
        // The test browser's own language is English.
        auto: 'en', '': 'en', ' fr-FR ': 'fr_FR'
      });
      const seen = await page.evaluate(async () => {
        const events = [];
        document.addEventListener('quillbox-locale', (event) => events.push(event.detail));
        const langs = {};
        for (const id of ['zh_CN', 'de-CH', 'hi_IN', 'ja', 'auto']) {
          await window.quillboxI18n.setPreference(id, false);
          langs[id] = document.documentElement.lang;
        }
        return { events, langs };
      });
      assert.deepEqual(seen.langs, { zh_CN: 'zh-CN', 'de-CH': 'de-DE', hi_IN: 'hi-IN', ja: 'ja', auto: 'en' });
      assert.deepEqual(seen.events[1], { preference: 'de_CH', resolved: 'de_DE' });
      assert.deepEqual(seen.events[4], { preference: 'auto', resolved: 'en' });

      // A pack that maps a brand literal or has an empty value changes nothing.
      await page.route('**/i18n/fr_FR.json', (route) => route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({ 'quill mode': 'mode plume', SQL: 'LQS', Markdown: 'Démarque', Cancel: '', Save: 'Enregistrer' })
      }));
      const t = await page.evaluate(async () => {
        await window.quillboxI18n.setPreference('fr_FR', false);
        const t = window.quillboxI18n.t;
        return [t('quill mode'), t('SQL'), t('Markdown'), t('Cancel'), t('Save'), t('Not a key'), t('')];
      });
      assert.deepEqual(t, ['quill mode', 'SQL', 'Markdown', 'Cancel', 'Enregistrer', 'Not a key', '']);
      // A missing pack leaves English silently; a missing Swiss pack would fall back to German.
      await page.route('**/i18n/it_IT.json', (route) => route.fulfill({ status: 404, body: 'no' }));
      assert.equal(await page.evaluate(async () => {
        await window.quillboxI18n.setPreference('it_IT', false);
        return window.quillboxI18n.t('Cancel');
      }), 'Cancel');
    }
  },
  {
    name: 'languages: the host preference decides at start; English comes back exactly; the bag is changed in place',
    async run(page, ctx) {
      await startWith(page, ctx);
      const english = await startPageState(page);
      const bagEnglish = await page.evaluate(() => JSON.stringify(window.quillboxVars.i18n));
      try {
        await startWith(page, ctx, { locale: 'ja' });
        assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
        assert.equal(await page.locator('#dbx-tour-skip').textContent(), readPack('ja').Skip);
        assert.equal(await page.getAttribute('#dbx-open-ai-settings', 'title'), readPack('ja').Settings);
        const inPlace = await page.evaluate(async () => {
          const bag = window.quillboxVars.i18n;
          const list = bag.loadingTables;
          await window.quillboxI18n.setPreference('de_DE', false);
          return { same: bag === window.quillboxVars.i18n, save: bag.save, first: list === bag.loadingTables ? 'array kept' : bag.loadingTables[0] };
        });
        assert.deepEqual(inPlace, { same: true, save: readPack('de_DE').Save, first: readPack('de_DE')['Herding tables…'] });
        assert.equal((await invoke(page, 'locale_get')).preference, 'ja', 'a preference applied without saving leaves the host alone');
        await page.evaluate(() => window.quillboxI18n.setPreference('en', true));
        assert.deepEqual(await startPageState(page), english);
        assert.equal(await page.evaluate(() => JSON.stringify(window.quillboxVars.i18n)), bagEnglish);
        assert.equal((await invoke(page, 'locale_get')).preference, 'en');
        assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
        // An open tour card follows a language change at once.
        await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
        await page.reload();
        await page.waitForSelector('.dbx-table--overview');
        const tourTitle = await page.evaluate(async () => {
          window.quillboxStartTour();
          await window.quillboxI18n.setPreference('ru_RU', false);
          const title = document.getElementById('dbx-tour-title').textContent;
          document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
          return title;
        });
        assert.equal(tourTitle, readPack('ru_RU')['Welcome to Quillbox']);
      } finally {
        await resetHost(page);
      }
    }
  },
  {
    name: 'theme: light and dark colours, the gate tokens, and no light surface left in dark',
    async run(page, ctx) {
      const keys = Object.keys(LIGHT);
      try {
        await startWith(page, ctx, { theme: 'light' });
        assert.deepEqual(pick(await themeLook(page), keys), LIGHT);
        await page.screenshot({ path: path.join(ctx.shotsDir, 'theme-light-connection-dialog.png') });
        await startWith(page, ctx, { theme: 'dark' });
        assert.deepEqual(pick(await themeLook(page), keys), pick(DARK, keys));
        const lightInDark = {};
        await page.click('.quillbox-lang-switch__btn');
        const menu = await lightSurfaces(page);
        if (menu.length) lightInDark['language-menu'] = menu;
        await page.click('.quillbox-lang-switch__btn');
        await walkScreens(page, ctx, async (screen) => {
          const found = await lightSurfaces(page);
          if (found.length) lightInDark[screen] = found.slice(0, 8);
          await page.screenshot({ path: path.join(ctx.shotsDir, `theme-dark-${screen}.png`) });
        });
        assert.deepEqual(lightInDark, {});
        assert.equal((await themeLook(page)).title, DARK.title);
        const header = await page.evaluate(() => getComputedStyle(document.querySelector('#dbx-browse-content th, .dbx-table th')).backgroundColor);
        assert.equal(header, 'rgb(17, 24, 39)');
      } finally {
        await resetHost(page);
      }
    }
  },
  {
    name: 'theme: every text on a button, badge, pill and toast reads at 4.5:1 or more in light and dark',
    async run(page, ctx) {
      const faults = {};
      const check = async (look, screen) => {
        const found = await lowContrast(page);
        if (found.length) faults[`${look} ${screen}`] = found;
      };
      try {
        for (const look of ['light', 'dark']) {
          await startWith(page, ctx, { theme: look });
          await check(look, 'connection-dialog');
          await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
          await page.reload();
          await page.waitForSelector('.dbx-table--overview');
          await showSampleToasts(page);
          await check(look, 'overview');
          await page.click('#dbx-mode-badge');
          await page.fill('#dbx-edit-mode-confirm', 'Edit-Mode');
          await check(look, 'edit-mode-dialog');
          await page.click('#dbx-edit-mode-confirm-btn');
          await page.waitForFunction(() => document.body.classList.contains('dbx-edit-mode-on'));
          await page.click('.dbx-overview-check[data-overview-select="app_logs"]');
          await check(look, 'overview-in-edit-mode');
          await page.click('#dbx-table-list .dbx-table-item[data-table="app_users"]');
          await page.click('#dbx-tab-query');
          await check(look, 'ask');
          await page.click('#dbx-mode-sql');
          await check(look, 'pro');
          await page.click('#dbx-mode-ai');
          await check(look, 'ai');
          await page.evaluate(() => window.quillboxStartTour());
          await page.waitForFunction(() => !document.getElementById('dbx-tour').hidden);
          await check(look, 'tour');
          await page.screenshot({ path: path.join(ctx.shotsDir, `theme-${look}-contrast-tour.png`) });
          await page.keyboard.press('Escape');
          await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '0' } });
        }
      } finally {
        await resetHost(page);
      }
      assert.deepEqual(faults, {});
    }
  },
  {
    name: 'visual rules: stacking order of the fixed layers, reduced motion, the narrow window',
    async run(page, ctx) {
      await startWith(page, ctx);
      const zOrder = await page.evaluate(() => Object.fromEntries([
        '#dbx-toasts', '#dbx-connection-gate', '#dbx-edit-mode-modal', '#dbx-fireworks', '#dbx-thanks-modal', '#dbx-tour',
        '#dbx-tour-hole', '#dbx-tour-card'
      ].map((selector) => [selector, getComputedStyle(document.querySelector(selector)).zIndex])));
      assert.deepEqual(zOrder, {
        '#dbx-toasts': '99990', '#dbx-connection-gate': '100000', '#dbx-edit-mode-modal': '100100', '#dbx-fireworks': '100150',
        '#dbx-thanks-modal': '100200', '#dbx-tour': '100200', '#dbx-tour-hole': '100205', '#dbx-tour-card': '100220'
      });
      const animation = () => page.evaluate(() => getComputedStyle(document.querySelector('.dbx-loading__face')).animationName);
      assert.equal(await animation(), 'dbx-bounce');
      await page.emulateMedia({ reducedMotion: 'reduce' });
      assert.equal(await animation(), 'none');
      await page.setViewportSize({ width: 880, height: 800 });
      const support = await page.evaluate(() => getComputedStyle(document.querySelector('.dbx-cta-row')).gridTemplateColumns.split(' ').length);
      assert.equal(support, 1, 'the share and donate row is one column');
      await page.setViewportSize({ width: 700, height: 800 });
      const stacked = await page.evaluate(() => getComputedStyle(document.querySelector('.dbx-shell')).gridTemplateColumns.split(' ').length);
      assert.equal(stacked, 1, 'a browser narrower than the window stacks the shell');
    }
  },
  {
    name: 'visual rules: at the 900×600 minimum the dialog\'s actions are in view and the explorer keeps half the window',
    async run(page, ctx) {
      await page.setViewportSize({ width: 900, height: 600 });
      await startWith(page, ctx);
      const clipped = [];
      for (const engine of ['mysql', 'postgres', 'elasticsearch', 'sqlite', 'sqlfile']) {
        await page.click(`.dbx-gate__engine[data-engine="${engine}"]`);
        for (const button of await page.$$('.dbx-gate__actions .dbx-gate__btn')) {
          const visible = await button.evaluate((el) => {
            const box = el.getBoundingClientRect();
            const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
            return box.top >= 0 && box.bottom <= window.innerHeight && !!hit && el.contains(hit);
          });
          if (!visible) clipped.push(`${engine}: ${await button.textContent()}`);
        }
      }
      await page.screenshot({ path: path.join(ctx.shotsDir, 'small-window-connection-dialog.png') });
      assert.deepEqual(clipped, []);
      await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
      await page.reload();
      await page.waitForSelector('.dbx-table--overview');
      const layout = await page.evaluate(() => ({
        columns: getComputedStyle(document.querySelector('.dbx-shell')).gridTemplateColumns.split(' ').length,
        mainShare: document.querySelector('.dbx-main').getBoundingClientRect().height / window.innerHeight
      }));
      await page.screenshot({ path: path.join(ctx.shotsDir, 'small-window-overview.png') });
      assert.equal(layout.columns, 2, 'the sidebar stays beside the content');
      assert.ok(layout.mainShare >= 0.5, `the content area has ${Math.round(layout.mainShare * 100)}% of the window height`);
      await resetHost(page);
    }
  },
  {
    name: 'theme: the gate switch cycles, the system scheme is followed only on System, the choice is stored and sent',
    async run(page, ctx) {
      await page.emulateMedia({ colorScheme: 'dark' });
      try {
        await startWith(page, ctx, { theme: 'auto' });
        const switchLook = () => page.evaluate(() => {
          const button = document.querySelector('.quillbox-theme-switch--gate [data-quillbox-theme-toggle]');
          return {
            code: button.querySelector('.quillbox-theme-switch__code').textContent,
            icon: [...button.querySelector('i').classList].find((name) => name.startsWith('fa-') && name !== 'fa-solid'),
            label: button.getAttribute('aria-label'), title: button.title,
            preference: window.quillboxTheme.getPreference(), resolved: window.quillboxTheme.getResolved(),
            stored: window.localStorage.getItem('quillbox-theme')
          };
        });
        assert.deepEqual(await switchLook(), { code: 'AUTO', icon: 'fa-circle-half-stroke', label: 'System', title: 'System',
          preference: 'system', resolved: 'dark', stored: null });
        const cycle = [];
        for (const expected of ['LIGHT', 'DARK', 'AUTO']) {
          const i = cycle.length;
          await page.click('.quillbox-theme-switch__btn');
          await page.waitForFunction((code) => document.querySelector('.quillbox-theme-switch__code').textContent === code, expected);
          cycle.push(await switchLook());
          cycle[i].host = (await invoke(page, 'theme_get')).preference;
        }
        assert.deepEqual(cycle, [
          { code: 'LIGHT', icon: 'fa-sun', label: 'Light', title: 'Light', preference: 'light', resolved: 'light', stored: 'light', host: 'light' },
          { code: 'DARK', icon: 'fa-moon', label: 'Dark', title: 'Dark', preference: 'dark', resolved: 'dark', stored: 'dark', host: 'dark' },
          { code: 'AUTO', icon: 'fa-circle-half-stroke', label: 'System', title: 'System', preference: 'system', resolved: 'dark', stored: 'system', host: 'system' }
        ]);
        await page.emulateMedia({ colorScheme: 'light' });
        await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
        assert.equal(await page.evaluate(() => document.body.getAttribute('data-theme')), 'light');
        await page.evaluate(() => window.quillboxTheme.setPreference('dark', false));
        // Changes of the system's scheme reach the page's own listener before this later one.
        await page.evaluate(() => {
          window.__schemeChanges = [];
          window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', (event) => window.__schemeChanges.push(event.matches));
        });
        await page.emulateMedia({ colorScheme: 'dark' });
        await page.emulateMedia({ colorScheme: 'light' });
        await page.waitForFunction(() => window.__schemeChanges.join() === 'true,false');
        assert.equal(await page.evaluate(() => window.quillboxTheme.getResolved()), 'dark', 'a fixed choice ignores the system');

        // Dark chosen and the page reloaded: the pre-paint script paints dark before the scripts run.
        await page.evaluate(() => window.quillboxTheme.setPreference('dark', true));
        await page.addInitScript(() => {
          document.addEventListener('readystatechange', () => {
            if (!window.__firstTheme) window.__firstTheme = document.documentElement.getAttribute('data-theme');
          });
        });
        await page.reload();
        await page.waitForFunction(() => window.quillboxTheme.getPreference() === 'dark');
        assert.equal(await page.evaluate(() => window.__firstTheme), 'dark');
        // The host's value wins at start over a stale stored copy; an unknown stored value counts as System.
        await invoke(page, 'theme_set', { theme: 'light' });
        await page.reload();
        await page.waitForFunction(() => window.quillboxTheme.getResolved() === 'light');
        assert.equal(await page.evaluate(() => window.localStorage.getItem('quillbox-theme')), 'dark');
        const labels = await page.evaluate(async () => {
          await window.quillboxI18n.setPreference('de_DE', false);
          return ['light', 'dark', 'system', 'auto'].map(window.quillboxTheme.labelFor);
        });
        const de = readPack('de_DE');
        assert.deepEqual(labels, [de.Light, de.Dark, de.System, de.System]);
      } finally {
        await resetHost(page);
      }
    }
  }
];
