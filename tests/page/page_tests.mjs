// Page tests against the running testhost: bridge, boot, connection dialog, overview,
// structure, Edit-Mode, browse grid, cell editing and the markup fixture.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { querySqlite } from './fixture.mjs';
import { invoke, wrapHostInvoke } from './host_calls.mjs';

export const text = (page, selector) => page.locator(selector).first().innerText();

export { invoke };

/* Each test starts from a known host state: disconnected and read-only, whatever the last test left. */
export async function openFresh(page, ctx) {
  await page.goto(ctx.host.url);
  await page.waitForSelector('#dbx-connection-gate', { state: 'attached' });
  const status = await invoke(page, 'connection_status');
  if (status.edit_mode) {
    await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
    await invoke(page, 'quillbox_ajax', { params: { sub_action: 'edit_mode_set', enabled: '0' } });
  }
  if (status.connected || status.edit_mode) {
    await invoke(page, 'connection_disconnect');
    await page.reload();
    await page.waitForSelector('#dbx-connection-gate');
  }
  await waitForDialogStart(page);
}

/* The page opens with the gate's class already set; the gate itself is built once the
   language and theme are in, so its presence is what says the start has run. */
function waitForDialogStart(page) {
  return page.waitForFunction(() => document.getElementById('dbx-connection-gate') !== null &&
    document.body.classList.contains('dbx-gate-open'));
}

async function submitSqliteDialog(page, ctx, save = false) {
  await page.click('.dbx-gate__engine[data-engine="sqlite"]');
  await page.fill('#dbx-conn-path', ctx.dbFile);
  await page.click(save ? '.dbx-gate__btn--save' : '#dbx-gate-connect');
}

async function connectFromDialog(page, ctx, save = false) {
  await submitSqliteDialog(page, ctx, save);
  await page.waitForSelector('#dbx-connection-gate', { state: 'hidden' });
  await page.waitForSelector('.dbx-table--overview');
}

async function connected(page, ctx) {
  await openFresh(page, ctx);
  await connectFromDialog(page, ctx);
}

/* Opens the fixture through the connection dialog's "Connect & save", under the given name. */
export async function connectAndSave(page, ctx, name) {
  await openFresh(page, ctx);
  await page.click('.dbx-gate__engine[data-engine="sqlite"]');
  await page.fill('#dbx-conn-path', ctx.dbFile);
  await page.fill('#dbx-conn-name', name);
  await page.click('.dbx-gate__btn--save');
  await page.waitForSelector('.dbx-table--overview');
}

export async function openBrowse(page, table) {
  await page.click(`#dbx-table-list .dbx-table-item[data-table="${table}"]`);
  await page.waitForSelector('#dbx-browse-title');
  await page.waitForFunction((t) => document.querySelector('.dbx-browse-nav__table')?.textContent.trim() === t, table);
  await page.waitForSelector('#dbx-browse-content .dbx-table');
}

export async function turnOnEditMode(page) {
  await page.click('#dbx-mode-badge');
  await page.fill('#dbx-edit-mode-confirm', 'Edit-Mode');
  await page.click('#dbx-edit-mode-confirm-btn');
  await page.waitForFunction(() => document.getElementById('dbx-mode-badge').textContent === 'Edit-Mode');
}

/*
 * Opens the terms from the credit strip as a user does. After a while the strip tucks itself
 * below the window's edge and peeks when the pointer moves near that edge; on a busy machine
 * that may happen at any moment, also after the button was seen and before the click, with the
 * pointer already resting at the edge. So the pointer moves to the edge anew before every try,
 * and a try waits until the whole button is inside the window.
 */
export async function openTerms(page) {
  const size = page.viewportSize();
  for (let attempt = 1; ; attempt++) {
    await page.mouse.move(size.width / 2, size.height - 4);
    await page.mouse.move(size.width / 2, size.height - 2);
    try {
      await page.waitForFunction(() => {
        const box = document.getElementById('dbx-terms-open').getBoundingClientRect();
        return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
      }, null, { timeout: 5000 });
      await page.click('#dbx-terms-open', { timeout: 5000 });
      break;
    } catch (error) {
      if (attempt >= 5) throw error;
    }
  }
  await page.waitForSelector('#dbx-terms-modal:not([hidden])');
}

export async function toastTexts(page) {
  return page.locator('#dbx-toasts .dbx-toast').allInnerTexts();
}

export async function waitForToast(page, expected) {
  await page.waitForFunction((t) => [...document.querySelectorAll('#dbx-toasts .dbx-toast')].some((n) => n.textContent === t), expected);
}

/* Holds the host's replies to table_browse until released, to play a slow page against a quick click. */
async function holdBrowseReplies(page) {
  await page.evaluate(() => {
    const pageFetch = window.fetch;
    window.__heldBrowse = [];
    window.fetch = (input, options) => {
      const body = options && options.body;
      if (window.__heldBrowse && body && typeof body.get === 'function' && body.get('sub_action') === 'table_browse') {
        return new Promise((resolve) => window.__heldBrowse.push(() => { const p = pageFetch(input, options); resolve(p); return p; }));
      }
      return pageFetch(input, options);
    };
  });
}

async function releaseBrowseReplies(page) {
  await page.evaluate(async () => {
    const held = window.__heldBrowse || [];
    window.__heldBrowse = null;
    await Promise.all(held.map((release) => release()));
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

/* Wraps the shell's invoke so a test can see what the dialog sends and answer the list itself. */
async function recordHostCalls(page) {
  await wrapHostInvoke(page, {
    prepare: () => { window.__sentConfigs = []; },
    wrap: (realInvoke, command, args) => {
      const stub = JSON.parse(sessionStorage.getItem('qbSavedStub') || 'null');
      if (command === 'connection_connect' && args.config.engine !== 'sqlite') {
        window.__sentConfigs.push(args);
        return Promise.reject(new Error('refused by the test'));
      }
      if (stub && command === 'connections_list') return Promise.resolve(stub);
      return realInvoke(command, args);
    },
  });
}

async function savedListShape(page) {
  return page.locator('#dbx-gate-saved-list > *').evaluateAll((nodes) => nodes.map((n) => {
    if (n.classList.contains('dbx-gate__saved-group')) return '#' + n.textContent;
    if (!n.classList.contains('dbx-gate__saved-item')) return n.textContent;
    const badge = n.querySelector('.dbx-gate__saved-badge');
    return n.querySelector('.dbx-gate__saved-name').textContent + (n.classList.contains('is-favorite') ? '*' : '') +
      ' ' + badge.textContent + '/' + badge.className.replace(/.*dbx-gate__saved-badge--/, '');
  }));
}

export const pageTests = [
  {
    name: 'bridge: resolve, rejection as failure envelope, pass-through fetch',
    async run(page, ctx) {
      await openFresh(page, ctx);
      const result = await page.evaluate(async () => {
        const status = await window.quillboxDesktop.invoke('connection_status');
        const post = (sub) => fetch('', { method: 'POST', body: new URLSearchParams({ action: 'quillbox_ajax', sub_action: sub, nonce: 'n', table: 'app_users' }) })
          .then((r) => r.json().then((j) => ({ ok: r.ok, j })));
        const rejected = await post('table_browse');
        const pack = await fetch('i18n/de_DE.json').then((r) => r.json());
        const other = await fetch('/nothing-here', { method: 'POST', body: new URLSearchParams({ action: 'other' }) }).then((r) => r.status);
        let direct = null;
        try { await window.quillboxDesktop.invoke('no_such_command'); } catch (e) { direct = (e && e.message) || String(e); }
        return { status, rejected, packType: typeof pack, other, direct };
      });
      assert.equal(result.status.connected, false);
      assert.deepEqual(result.rejected, { ok: true, j: { success: false, data: { message: 'Not connected. Open Connect and choose a database.' } } });
      assert.equal(result.packType, 'object');
      assert.notEqual(result.other, 200);
      assert.ok(result.direct && result.direct.length > 0, 'a rejected host command carries its text');
    }
  },
  {
    name: 'bridge: no shell interface',
    async run(page, ctx) {
      await page.addInitScript(() => {
        Object.defineProperty(window, '__QUILLBOX__', { configurable: true, get: () => undefined, set: () => {} });
      });
      await page.goto(ctx.host.url);
      await page.waitForSelector('#dbx-connection-gate');
      const result = await page.evaluate(async () => {
        const reply = await fetch('', { method: 'POST', body: new URLSearchParams({ action: 'quillbox_ajax', sub_action: 'tables_list' }) });
        let direct = null;
        try { await window.quillboxDesktop.invoke('connection_status'); } catch (e) { direct = e.message; }
        return { ok: reply.ok, body: await reply.json(), direct };
      });
      assert.deepEqual(result, {
        ok: false,
        body: { success: false, data: { message: 'Quillbox bridge unavailable. Run inside the Quillbox desktop app.' } },
        direct: 'Quillbox bridge unavailable'
      });
      await page.click('.dbx-gate__engine[data-engine="sqlite"]');
      await page.fill('#dbx-conn-path', ctx.dbFile);
      await page.click('#dbx-gate-connect');
      await page.waitForFunction(() => document.getElementById('dbx-gate-error').textContent === 'Quillbox bridge unavailable');
    }
  },
  {
    name: 'boot: dialog shown without a connection; reload with a connection opens the explorer',
    async run(page, ctx) {
      await openFresh(page, ctx);
      assert.equal(await page.isVisible('#dbx-header-connection'), false, 'the page behind the open dialog is not drawn');
      assert.equal(await page.locator('#dbx-header-connection-label').textContent(), 'Connect');
      assert.equal(await page.locator('#dbx-connection-gate').getAttribute('role'), 'dialog');
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#dbx-connection-gate'), true, 'Escape does not close the dialog');
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme') !== null), true);
      await page.screenshot({ path: path.join(ctx.shotsDir, 'connection-dialog.png') });
      await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
      await page.reload();
      await page.waitForSelector('.dbx-table--overview');
      assert.equal(await page.isVisible('#dbx-connection-gate'), false);
      assert.equal(await page.isVisible('#dbx-header-connection'), true);
      assert.equal(await text(page, '#dbx-header-connection-label'), 'Disconnect');
      assert.equal(await text(page, '#dbx-db-name .dbx-badge__label'), 'fixture.db');
    }
  },
  {
    name: 'boot: a connection made while the explorer\'s script is still on its way opens the explorer once it has run',
    async run(page, ctx) {
      await openFresh(page, ctx);
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      await page.route('**/js/quillbox-admin.js', async (route) => { await held; await route.continue(); });
      await page.reload();
      await waitForDialogStart(page);
      await submitSqliteDialog(page, ctx);
      await page.waitForFunction(() => window.__QUILLBOX__.invoke('connection_status', {}).then((s) => s.connected === true));
      assert.equal(await page.isVisible('#dbx-connection-gate'), true, 'the explorer is not shown before its script has run');
      release();
      await page.waitForSelector('.dbx-table--overview');
      assert.equal(await page.isVisible('#dbx-connection-gate'), false);
      assert.equal(await text(page, '#dbx-table-count'), '7 tables');
      assert.equal(await text(page, '#dbx-header-connection-label'), 'Disconnect');
    }
  },
  {
    name: 'connect from the dialog; host errors shown as sent; disconnect',
    async run(page, ctx) {
      await openFresh(page, ctx);
      await page.click('.dbx-gate__engine[data-engine="sqlite"]');
      await page.click('#dbx-gate-connect');
      await page.waitForFunction(() => document.getElementById('dbx-gate-error').textContent === 'Choose a SQLite database file.');
      await page.click('.dbx-gate__path-browse');
      await page.waitForFunction((p) => document.getElementById('dbx-conn-path').value === p, ctx.dbFile);
      await page.click('#dbx-gate-connect');
      await page.waitForSelector('.dbx-table--overview');
      assert.equal(await text(page, '#dbx-table-count'), '7 tables');
      assert.equal(await text(page, '#dbx-sidebar-db'), 'fixture.db');
      assert.equal(await text(page, '#dbx-sidebar-prefix'), 'app_');
      await page.click('#dbx-header-connection');
      await page.waitForSelector('#dbx-connection-gate', { state: 'visible' });
      assert.equal(await text(page, '#dbx-header-connection-label'), 'Connect');
      assert.equal(await page.inputValue('#dbx-conn-path'), ctx.dbFile, 'the dialog keeps its values');
    }
  },
  {
    name: 'connection dialog: the record sent per engine',
    async run(page, ctx) {
      await recordHostCalls(page);
      await openFresh(page, ctx);
      const connectWith = async (fields) => {
        for (const [id, value] of Object.entries(fields)) await page.fill(id, value);
        await page.click('#dbx-gate-connect');
        await page.waitForFunction(() => document.getElementById('dbx-gate-error').textContent === 'refused by the test');
        return page.evaluate(() => window.__sentConfigs.pop());
      };
      const base = { id: '', host: '127.0.0.1', user: '', password: '', database: '', path: '' };
      assert.deepEqual(await connectWith({}), { save: false, config: { ...base, name: 'mysql connection', engine: 'mysql', port: 3306, user: 'root' } });
      for (const [typed, port] of [['0', 3306], ['3307', 3307], ['', 3306], [' 3308 ', 3308]]) {
        assert.equal((await connectWith({ '#dbx-conn-port': typed })).config.port, port, `port "${typed}"`);
      }
      // A port that is not a port number is refused with a clear text, and nothing is sent.
      for (const typed of ['abc', '3307x', '70000', '-1', '33 07']) {
        await page.fill('#dbx-conn-port', typed);
        await page.click('#dbx-gate-connect');
        await page.waitForFunction(() => document.getElementById('dbx-gate-error').textContent === 'The port must be a number from 1 to 65535.');
        assert.equal(await page.evaluate(() => window.__sentConfigs.length), 0, `port "${typed}" is not sent`);
      }
      await page.fill('#dbx-conn-port', '');
      assert.equal((await connectWith({ '#dbx-conn-pass': '  secret  ', '#dbx-conn-host': '' })).config.password, '  secret  ', 'a password travels as typed');
      assert.equal(await page.inputValue('#dbx-conn-pass'), '  secret  ', 'a failed connect keeps what was typed');
      await page.fill('#dbx-conn-host', 'db.example');
      await page.click('.dbx-gate__engine[data-engine="postgres"]');
      await page.click('.dbx-gate__engine[data-engine="mysql"]');
      assert.equal(await page.inputValue('#dbx-conn-host'), '127.0.0.1', 'switching engine discards what was typed');
      await page.click('.dbx-gate__engine[data-engine="postgres"]');
      assert.deepEqual((await connectWith({ '#dbx-conn-name': '  Shop  ' })).config,
        { ...base, name: 'Shop', engine: 'postgres', port: 5432, user: 'postgres', database: 'postgres' });
      await page.click('.dbx-gate__engine[data-engine="elasticsearch"]');
      assert.equal(await page.locator('#dbx-conn-db').count(), 0);
      assert.deepEqual((await connectWith({})).config, { ...base, name: 'elasticsearch connection', engine: 'elasticsearch', port: 9200 });
      await page.click('.dbx-gate__engine[data-engine="sqlfile"]');
      assert.deepEqual(await connectWith({ '#dbx-conn-path': ' /tmp/dump.sql ' }),
        { save: false, config: { ...base, host: '', name: 'sqlfile connection', engine: 'sqlfile', port: 0, path: '/tmp/dump.sql' } });
      await page.click('.dbx-gate__btn--save');
      await page.waitForFunction(() => window.__sentConfigs.length === 1);
      assert.equal(await page.evaluate(() => window.__sentConfigs[0].save), true);
    }
  },
  {
    name: 'connection dialog: Enter in any field connects, once, as Connect does',
    async run(page, ctx) {
      await recordHostCalls(page);
      await openFresh(page, ctx);
      const cases = [
        ['mysql', ['#dbx-conn-host', '#dbx-conn-port', '#dbx-conn-db', '#dbx-conn-user', '#dbx-conn-pass', '#dbx-conn-name']],
        ['postgres', ['#dbx-conn-host', '#dbx-conn-pass']],
        ['elasticsearch', ['#dbx-conn-user', '#dbx-conn-pass']],
        ['sqlfile', ['#dbx-conn-path', '#dbx-conn-name']]
      ];
      for (const [engine, fields] of cases) {
        await page.click(`.dbx-gate__engine[data-engine="${engine}"]`);
        for (const field of fields) {
          await page.evaluate(() => { window.__sentConfigs.length = 0; document.getElementById('dbx-gate-error').textContent = ''; });
          await page.focus(field);
          await page.keyboard.press('Enter');
          await page.waitForFunction(() => document.getElementById('dbx-gate-error').textContent === 'refused by the test');
          const sent = await page.evaluate(() => window.__sentConfigs);
          assert.equal(sent.length, 1, `${engine} ${field}: one connect per Enter`);
          assert.equal(sent[0].save, false, `${engine} ${field}`);
          assert.equal(sent[0].config.engine, engine, `${engine} ${field}`);
        }
      }
      // Keys are handled in order: once the Enter after it has connected, a connect of
      // Shift+Enter would have been recorded before it.
      await page.evaluate(() => { window.__sentConfigs.length = 0; document.getElementById('dbx-gate-error').textContent = ''; });
      await page.focus('#dbx-conn-path');
      await page.keyboard.press('Shift+Enter');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('dbx-gate-error').textContent === 'refused by the test');
      assert.equal(await page.evaluate(() => window.__sentConfigs.length), 1, 'Shift+Enter is not Enter');
      await page.click('.dbx-gate__engine[data-engine="sqlite"]');
      await page.fill('#dbx-conn-path', ctx.dbFile);
      await page.press('#dbx-conn-path', 'Enter');
      await page.waitForSelector('#dbx-connection-gate', { state: 'hidden' });
      await page.waitForSelector('.dbx-table--overview');
    }
  },
  {
    name: 'icons: every icon of the dialog, the explorer and the grid has its glyph',
    async run(page, ctx) {
      const withoutGlyph = () => page.evaluate(() => {
        const styles = new Set(['fa-solid', 'fa-regular', 'fa-brands']);
        return [...document.querySelectorAll('[class*="fa-"]')]
          .filter((node) => [...node.classList].some((name) => name.startsWith('fa-') && !styles.has(name)))
          .filter((node) => !/^".+"$/.test(getComputedStyle(node, '::before').content))
          .map((node) => node.className);
      });
      await openFresh(page, ctx);
      assert.deepEqual(await withoutGlyph(), []);
      await connectFromDialog(page, ctx);
      await openBrowse(page, 'app_users');
      assert.deepEqual(await withoutGlyph(), []);
    }
  },
  {
    name: 'page policy: nothing from outside at start, bundled Poppins, no eval, no other host',
    async run(page, ctx) {
      const requested = [];
      page.on('request', (request) => requested.push(request.url()));
      await page.addInitScript(() => {
        window.__violations = [];
        document.addEventListener('securitypolicyviolation', (event) => window.__violations.push(event.effectiveDirective));
      });
      await connected(page, ctx);
      await openBrowse(page, 'app_users');
      const outside = requested.filter((url) => !url.startsWith(ctx.host.url) && !url.startsWith('data:'));
      assert.deepEqual(outside, [], 'every request goes to the page\'s own origin');
      assert.deepEqual(await page.evaluate(() => window.__violations), [], 'the page itself keeps to its policy');
      const fonts = await page.evaluate(async () => {
        await document.fonts.ready;
        return ['400', '500', '600', '700'].map((weight) => document.fonts.check(`${weight} 14px Poppins`, 'Quillbox'));
      });
      assert.deepEqual(fonts, [true, true, true, true], 'Poppins in the four weights from the bundle');
      const refused = await page.evaluate(async () => {
        const results = {};
        // The test's own evaluation may use eval; a timer runs as the page does.
        await new Promise((done) => setTimeout(() => {
          try { results.eval = String(eval('1 + 1')); } catch (error) { results.eval = error.name; }
          try { results.fn = String(new Function('return 2')()); } catch (error) { results.fn = error.name; }
          done();
        }, 0));
        try { await fetch('http://example.org/'); results.fetch = 'fetched'; } catch (error) { results.fetch = 'refused'; }
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true;';
        // An inline script runs as it is inserted, or not at all.
        document.head.appendChild(script);
        results.inline = window.__inlineRan === true ? 'ran' : 'blocked';
        return results;
      });
      assert.deepEqual(refused, { eval: 'EvalError', fn: 'EvalError', fetch: 'refused', inline: 'blocked' });
      // The reports of the refusals are events of their own, which follow.
      await page.waitForFunction(() => window.__violations.length >= 4);
      assert.deepEqual((await page.evaluate(() => window.__violations)).sort(), ['connect-src', 'script-src', 'script-src', 'script-src-elem']);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light',
        'the inline pre-paint script still runs');
    }
  },
  {
    name: 'saved list: favourites first, groups in list order, headings only when they help',
    async run(page, ctx) {
      await recordHostCalls(page);
      await openFresh(page, ctx);
      const show = async (profiles) => {
        await page.evaluate((p) => sessionStorage.setItem('qbSavedStub', JSON.stringify(p)), profiles);
        await page.reload();
        await page.waitForSelector('#dbx-gate-saved-list > *');
        return savedListShape(page);
      };
      const p = (name, engine, favorite = false) => ({ id: name, name, engine, database: '', path: '', favorite });
      assert.deepEqual(await show([p('a', 'mysql'), p('b', 'postgres', true), p('c', 'sqlite', true)]),
        ['#Favorites', 'b* Postgres/postgres', 'c* SQLite/sqlite', 'a MySQL/mysql']);
      assert.deepEqual(await show([p('a', 'mysql'), p('b', 'PostgreSQL', true), p('c', 'sqlite3')]),
        ['#Favorites', 'b* Postgres/postgres', '#MySQL', 'a MySQL/mysql', '#SQLite', 'c SQLite/sqlite']);
      assert.deepEqual(await show([p('a', 'pg'), p('b', 'mariadb'), p('c', 'sql'), p('d', 'postgres')]),
        ['#Postgres', 'a Postgres/postgres', 'd Postgres/postgres', '#MySQL', 'b MySQL/mysql', '#SQLite', 'c SQL/sqlite']);
      assert.deepEqual(await show([p('a', 'es'), p('b', 'oracle'), p('c', '')]),
        ['a ES/elasticsearch', 'b oracle/other', 'c DB/other']);
      assert.equal(await text(page, '#dbx-gate-saved-count'), '3');
      assert.equal(await page.locator('.dbx-gate__saved-open').first().getAttribute('title'), 'a (es)');
    }
  },
  {
    name: 'language switch: flags and codes; Swiss German shown and marked as German',
    async run(page, ctx) {
      await openFresh(page, ctx);
      const shape = () => page.evaluate(() => ({
        code: document.querySelector('.quillbox-lang-switch__code').textContent,
        flag: document.querySelector('.quillbox-lang-switch__btn img').getAttribute('src'),
        active: [...document.querySelectorAll('.quillbox-lang-switch__option.is-active')].map((o) => o.textContent),
        options: document.querySelectorAll('.quillbox-lang-switch__option').length
      }));
      assert.deepEqual(await shape(), { code: 'AUTO', flag: 'images/flags/auto.svg', active: ['System default'], options: 10 });
      try {
        await invoke(page, 'locale_set', { locale: 'de_CH' });
        await page.reload();
        await page.waitForSelector('.quillbox-lang-switch__option', { state: 'attached' });
        assert.deepEqual(await shape(), { code: 'DE', flag: 'images/flags/de.svg', active: ['Deutsch'], options: 10 });
      } finally {
        await invoke(page, 'locale_set', { locale: 'auto' });
      }
    }
  },
  {
    name: 'language switch: the closed menu fetches its flags when it opens, and shows them all',
    async run(page, ctx) {
      await openFresh(page, ctx);
      const fetchedFlags = () => page.evaluate(() => performance.getEntriesByType('resource')
        .map((entry) => new URL(entry.name).pathname).filter((path) => path.endsWith('.svg')));
      // The button's own flag is fetched at once, together with any other that is not held back.
      await page.waitForFunction(() => {
        const shown = document.querySelector('.quillbox-lang-switch__btn img');
        return shown && shown.complete && shown.naturalWidth > 0;
      });
      assert.deepEqual((await fetchedFlags()).filter((path) => path !== '/images/flags/auto.svg'), []);
      await page.click('.quillbox-lang-switch__btn');
      await page.waitForFunction(() => [...document.querySelectorAll('.quillbox-lang-switch__option img')]
        .every((image) => image.complete && image.naturalWidth > 0));
      const flags = await fetchedFlags();
      assert.equal(new Set(flags).size, 10, flags.join(' '));
    }
  },
  {
    name: 'saved profiles: save, favourite, open, delete',
    async run(page, ctx) {
      await connectAndSave(page, ctx, 'Fixture <b>DB</b>');
      await page.click('#dbx-header-connection');
      await page.waitForSelector('.dbx-gate__saved-item');
      assert.equal(await text(page, '.dbx-gate__saved-name'), 'Fixture <b>DB</b>');
      assert.equal(await text(page, '.dbx-gate__saved-badge'), 'SQLite');
      assert.equal(await text(page, '#dbx-gate-saved-count'), '1');
      await page.click('.dbx-gate__saved-fav');
      await page.waitForSelector('.dbx-gate__saved-fav[aria-pressed="true"]');
      // The list regroups once the pointer has left it, not under the pointer.
      assert.equal(await page.locator('.dbx-gate__saved-group--favorites').count(), 0, 'not regrouped under the pointer');
      await page.mouse.move(5, 5);
      await page.waitForSelector('.dbx-gate__saved-item.is-favorite');
      assert.equal(await page.locator('.dbx-gate__saved-group--favorites').textContent(), 'Favorites');
      assert.equal(await page.locator('.dbx-gate__saved-fav').getAttribute('aria-pressed'), 'true');
      await page.click('.dbx-gate__saved-open');
      await page.waitForSelector('#dbx-connection-gate', { state: 'hidden' });
      await page.waitForSelector('.dbx-table--overview');
      await page.click('#dbx-header-connection');
      await page.waitForSelector('.dbx-gate__saved-del');
      // Removing asks first, with the connection's name; Cancel keeps it.
      await page.click('.dbx-gate__saved-del');
      assert.equal(await text(page, '.dbx-gate__saved-question'), 'Remove “Fixture <b>DB</b>”?');
      await page.click('.dbx-gate__saved-confirm-cancel');
      assert.equal(await text(page, '.dbx-gate__saved-name'), 'Fixture <b>DB</b>');
      assert.equal((await invoke(page, 'connections_list')).length, 1, 'nothing removed');
      await page.click('.dbx-gate__saved-del');
      await page.click('.dbx-gate__saved-confirm-remove');
      await page.waitForSelector('.dbx-gate__saved-empty');
      assert.equal(await text(page, '.dbx-gate__saved-empty'), 'No saved connections yet.');
    }
  },
  {
    name: 'overview: sort, filter, pills and sidebar',
    async run(page, ctx) {
      await connected(page, ctx);
      const names = () => page.locator('.dbx-overview-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-table')));
      assert.equal((await names())[0], 'big_events', 'first sort is by records, descending');
      assert.equal(await text(page, '#dbx-sidebar-sort'), '#↓');
      await page.screenshot({ path: path.join(ctx.shotsDir, 'overview.png') });
      await page.click('th[data-overview-sort="rows"]');
      assert.match(await text(page, 'th[data-overview-sort="rows"]'), /↑$/);
      assert.equal(await text(page, '#dbx-sidebar-sort'), '#↓');
      await page.click('th[data-overview-sort="name"]');
      assert.deepEqual((await names()).slice(0, 3), ['app_logs', 'app_orders', 'app_users']);
      await page.click('#dbx-sidebar-sort');
      assert.equal(await text(page, '#dbx-sidebar-sort'), 'Z↓');
      assert.equal((await names())[0], 'wide_table');
      await page.click('#dbx-table-search');
      await page.keyboard.type('app_');
      assert.equal((await names()).length, 3);
      assert.match(await text(page, '#dbx-overview-summary'), /3 \/ 7/);
      await page.fill('#dbx-table-search', 'zzz');
      assert.equal(await text(page, '#dbx-overview-content'), 'No tables found.');
      assert.match(await text(page, '#dbx-overview-summary'), /0 \/ 7[\s\S]*0 B[\s\S]*~0/);
      await page.click('#dbx-sidebar-filter-toggle');
      await page.keyboard.type('nothing');
      assert.equal(await text(page, '#dbx-table-list'), 'Nothing matches that text.');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#dbx-table-list .dbx-table-item').count(), 7);
      await page.click('#dbx-table-search');
      assert.equal(await page.locator('#dbx-table-search').getAttribute('readonly'), null, 'a filter is writable while used');
      await page.click('#dbx-sidebar-db');
      await page.waitForFunction(() => document.getElementById('dbx-table-search').readOnly);
    }
  },
  {
    name: 'structure tabs: columns, keys, CREATE SQL, tab switching',
    async run(page, ctx) {
      await connected(page, ctx);
      assert.equal(await page.locator('.dbx-overview-row[data-table="pair_key"] .dbx-icon-btn--browse').getAttribute('title'), 'Browse');
      await page.click('.dbx-overview-row[data-table="pair_key"] .dbx-icon-btn--structure');
      await page.waitForSelector('#dbx-create-sql');
      const heads = await page.locator('#dbx-structure-content th').allTextContents();
      for (const head of ['Column', 'Type', 'Null', 'Key', 'Default', 'Extra']) assert.ok(heads.includes(head), `structure heading "${head}" in ${heads}`);
      assert.equal(await page.locator('#dbx-active-meta .dbx-pill--engine').getAttribute('aria-label'), 'Engine: sqlite');
      assert.equal(await page.locator('#dbx-structure-content .dbx-key--pri').count(), 2);
      assert.match(await text(page, '#dbx-create-sql'), /PRIMARY KEY \(a, b\)/);
      assert.equal(await page.locator('.dbx-tab.is-active').getAttribute('data-tab'), 'structure');
      assert.match(await text(page, '#dbx-active-meta'), /3/);
      await page.click('#dbx-tab-browse');
      await page.waitForSelector('#dbx-browse-content .dbx-table');
      assert.equal(await page.isVisible('#dbx-panel-structure'), false);
      await page.click('#dbx-tab-query');
      assert.equal(await page.isVisible('#dbx-query-modes'), true);
      await page.click('#dbx-back-overview');
      assert.equal(await page.isVisible('#dbx-overview'), true);
      await page.click('#dbx-tab-structure').catch(() => {});
      assert.equal(await page.isVisible('#dbx-overview'), true);
    }
  },
  {
    name: 'Edit-Mode: wrong word refused, typed word accepted, off again',
    async run(page, ctx) {
      await connected(page, ctx);
      await page.click('#dbx-mode-badge');
      for (const wrong of ['edit-mode', 'Edit-Mode ', 'Edit']) {
        await page.fill('#dbx-edit-mode-confirm', wrong);
        assert.equal(await page.isDisabled('#dbx-edit-mode-confirm-btn'), true, `"${wrong}" is refused`);
      }
      await page.press('#dbx-edit-mode-confirm', 'Enter');
      assert.equal(await page.isVisible('#dbx-edit-mode-modal'), true);
      await page.press('#dbx-edit-mode-confirm', 'Escape');
      assert.equal(await page.isVisible('#dbx-edit-mode-modal'), false);
      await turnOnEditMode(page);
      assert.equal(await page.isVisible('#dbx-edit-mode-modal'), false);
      assert.equal(await page.evaluate(() => document.body.classList.contains('dbx-edit-mode-on')), true);
      await page.waitForSelector('.dbx-overview-check[data-overview-select="app_users"]');
      assert.equal((await invoke(page, 'connection_status')).edit_mode, true);
      await page.check('.dbx-overview-check[data-overview-select="app_users"]');
      assert.equal(await text(page, '#dbx-overview-bulk-count'), 'Selected: 1');
      await page.click('#dbx-mode-badge');
      await page.waitForFunction(() => document.getElementById('dbx-mode-badge').textContent === 'Read-only');
      assert.equal(await page.locator('.dbx-overview-check').count(), 0);
      assert.equal(await page.isVisible('#dbx-overview-bulk'), false);
      assert.equal((await invoke(page, 'connection_status')).edit_mode, false);
    }
  },
  {
    name: 'Edit-Mode is for the connection it was turned on for: a new connection starts read-only',
    async run(page, ctx) {
      await connected(page, ctx);
      await turnOnEditMode(page);
      assert.equal(await page.textContent('#dbx-mode-badge'), 'Edit-Mode');
      const other = path.join(ctx.work, 'other.db');
      fs.copyFileSync(ctx.dbFile, other);
      await page.click('#dbx-header-connection');
      await page.waitForFunction(() => document.body.classList.contains('dbx-gate-open'));
      await page.click('.dbx-gate__engine[data-engine="sqlite"]');
      await page.fill('#dbx-conn-path', other);
      await page.click('#dbx-gate-connect');
      await page.waitForSelector('#dbx-connection-gate', { state: 'hidden' });
      await page.waitForSelector('.dbx-table--overview');
      assert.equal(await page.textContent('#dbx-mode-badge'), 'Read-only');
      assert.equal(await page.evaluate(() => document.body.classList.contains('dbx-edit-mode-on')), false);
      assert.equal((await invoke(page, 'connection_status')).edit_mode, false);
      const refused = await invoke(page, 'quillbox_ajax', { params: { sub_action: 'sql_run', sql: 'DELETE FROM app_logs' } });
      assert.equal(refused.success, false, 'the host refuses writes on the new connection');
    }
  },
  {
    name: 'SQLite: a path without a file opens a new empty database and says so until closed',
    async run(page, ctx) {
      await page.clock.install();
      await openFresh(page, ctx);
      const typo = path.join(ctx.work, 'fixtur.db');
      await page.click('.dbx-gate__engine[data-engine="sqlite"]');
      await page.fill('#dbx-conn-path', typo);
      await page.click('#dbx-gate-connect');
      await page.waitForSelector('#dbx-connection-gate', { state: 'hidden' });
      const note = `Created a new empty database: ${typo}`;
      const shown = page.locator('#dbx-toasts .dbx-toast', { hasText: 'Created a new empty database' });
      await shown.waitFor();
      assert.equal(await shown.textContent(), note);
      await page.clock.runFor(10 * 1000);
      assert.equal(await shown.count(), 1, 'the note stays longer than a toast');
      await shown.locator('.dbx-toast__close').click();
      assert.equal(await shown.count(), 0);
      // The same path again is an existing database: no note.
      await invoke(page, 'connection_disconnect');
      await page.reload();
      await page.click('.dbx-gate__engine[data-engine="sqlite"]');
      await page.fill('#dbx-conn-path', typo);
      await page.click('#dbx-gate-connect');
      await page.waitForSelector('.dbx-table--overview, #dbx-overview .dbx-empty');
      assert.equal(await shown.count(), 0);
      fs.rmSync(typo, { force: true });
    }
  },
  {
    name: 'error toast convention: a host refusal becomes an error toast',
    async run(page, ctx) {
      await connected(page, ctx);
      await turnOnEditMode(page);
      await page.waitForSelector('.dbx-overview-row[data-table="app_users"] .dbx-icon-btn--optimize');
      await invoke(page, 'connection_disconnect');
      await page.click('.dbx-overview-row[data-table="app_users"] .dbx-icon-btn--optimize');
      assert.equal(await text(page, '#dbx-confirm-title'), 'Optimize table');
      assert.equal(await text(page, '#dbx-confirm-table'), 'app_users');
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#dbx-confirm-modal'), false, 'Escape drops the pending action');
      await page.click('.dbx-overview-row[data-table="app_users"] .dbx-icon-btn--optimize');
      await page.click('#dbx-confirm-ok');
      await waitForToast(page, 'Not connected. Open Connect and choose a database.');
      assert.equal(await page.locator('#dbx-toasts .dbx-toast--error', { hasText: 'Not connected' }).count(), 1);
    }
  },
  {
    name: 'table action in Edit-Mode runs the engine form and reloads the list',
    async run(page, ctx) {
      await connected(page, ctx);
      await turnOnEditMode(page);
      await page.click('.dbx-overview-row[data-table="app_orders"] .dbx-icon-btn--erase');
      assert.equal(await page.locator('#dbx-confirm-ok').getAttribute('class'), 'dbx-btn dbx-btn--danger');
      await page.click('#dbx-confirm-ok');
      await waitForToast(page, 'Rows erased: app_orders');
      assert.deepEqual(querySqlite(ctx.dbFile, 'SELECT COUNT(*) AS n FROM app_orders'), [{ n: 0 }]);
      await page.waitForFunction(() => document.querySelector('#dbx-table-list .dbx-table-item[data-table="app_orders"] .dbx-table-item__meta')?.textContent === '0');
    }
  },
  {
    name: 'browse: paging, sorting, per page, search',
    async run(page, ctx) {
      await connected(page, ctx);
      await openBrowse(page, 'big_events');
      // The time is rounded as the Ask answer rounds it.
      assert.match(await text(page, '#dbx-browse-title'), /big_events — showing page 1 of about 200 — (\d+ ms|\d+(\.\d)? seconds)$/);
      assert.equal(await page.isDisabled('#dbx-browse-prev'), true);
      await page.screenshot({ path: path.join(ctx.shotsDir, 'browse-grid.png') });
      assert.equal(await page.locator('#dbx-browse-slider').getAttribute('max'), '200');
      await page.click('#dbx-browse-next');
      await page.waitForFunction(() => /showing page 2 /.test(document.getElementById('dbx-browse-title').textContent));
      assert.equal(await text(page, '#dbx-browse-content tbody tr:first-child td:first-child'), '51');
      await page.click('th[data-sort-col="id"]');
      await page.waitForFunction(() => /↑/.test(document.querySelector('th[data-sort-col="id"]')?.textContent));
      assert.match(await text(page, '#dbx-browse-title'), /showing page 1 /);
      await page.click('th[data-sort-col="id"]');
      await page.waitForFunction(() => /↓/.test(document.querySelector('th[data-sort-col="id"]')?.textContent));
      assert.equal(await text(page, '#dbx-browse-content tbody tr:first-child td:first-child'), '10000');
      await page.selectOption('#dbx-browse-per-page', '100');
      await page.waitForFunction(() => /of about 100 /.test(document.getElementById('dbx-browse-title').textContent));
      assert.equal(await page.locator('#dbx-browse-content tbody tr').count(), 100);
      await page.fill('#dbx-browse-search', 'event 999');
      await page.press('#dbx-browse-search', 'Enter');
      await page.waitForFunction(() => /records match/.test(document.getElementById('dbx-browse-title').textContent));
      assert.equal(await text(page, '.dbx-browse-nav__match'), "11/10'000 records match “event 999”");
      assert.equal(await page.evaluate(() => document.activeElement.id), 'dbx-browse-search');
    }
  },
  {
    name: 'browse: column picker on the wide table',
    async run(page, ctx) {
      await connected(page, ctx);
      await openBrowse(page, 'wide_table');
      assert.equal(await page.locator('#dbx-browse-content th').count(), 46);
      await page.click('#dbx-browse-cols-toggle');
      assert.equal(await text(page, '.dbx-browse-cols__count'), '46 of 46 columns selected');
      await page.uncheck('.dbx-browse-cols__check[value="c02"]');
      assert.equal(await page.locator('#dbx-browse-content th').count(), 45);
      assert.equal(await text(page, '.dbx-browse-cols__count'), '45 of 46 columns selected');
      await page.click('#dbx-browse-cols-none');
      assert.equal(await text(page, '#dbx-browse-content'), 'Select at least one column to display.');
      await openBrowse(page, 'app_orders');
      assert.equal(await page.locator('#dbx-browse-content th').count(), 3, 'another table keeps its own choice');
      await page.click('#dbx-table-list .dbx-table-item[data-table="wide_table"]');
      await page.waitForFunction(() => document.getElementById('dbx-browse-content').textContent === 'Select at least one column to display.');
      await page.click('#dbx-browse-cols-toggle');
      await page.click('#dbx-browse-cols-all');
      assert.equal(await page.locator('#dbx-browse-content th').count(), 46);
    }
  },
  {
    name: 'browse: a late page of a table the user has left is dropped',
    async run(page, ctx) {
      await connected(page, ctx);
      await holdBrowseReplies(page);
      await page.click('#dbx-table-list .dbx-table-item[data-table="app_users"]');
      await page.click('#dbx-back-overview');
      await page.click('.dbx-overview-row[data-table="pair_key"] .dbx-icon-btn--structure');
      await page.waitForSelector('#dbx-create-sql');
      await releaseBrowseReplies(page);
      await page.click('#dbx-tab-browse');
      await page.waitForFunction(() => !document.getElementById('dbx-browse-content').classList.contains('is-loading'));
      const heads = await page.locator('#dbx-browse-content th').evaluateAll((cells) => cells.map((c) => c.getAttribute('data-sort-col')));
      assert.deepEqual(heads, ['a', 'b', 'note'], 'the table opened now shows all its own columns');
    }
  },
  {
    name: 'browse: a search still being typed stays with the table it was typed in',
    async run(page, ctx) {
      await page.clock.install();
      await connected(page, ctx);
      await openBrowse(page, 'big_events');
      // From here the page's time moves only when the test moves it.
      await page.clock.pauseAt(Date.now() + 1000);
      await page.evaluate(() => {
        const input = document.getElementById('dbx-browse-search');
        input.value = 'Ada';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        document.querySelector('#dbx-table-list .dbx-table-item[data-table="app_users"]').click();
      });
      // Well past the search delay: the typed text must not reach the new table.
      await page.clock.runFor(2000);
      await page.waitForFunction(() => document.querySelector('.dbx-browse-nav__table')?.textContent.trim() === 'app_users');
      await page.waitForFunction(() => !document.getElementById('dbx-browse-content').classList.contains('is-loading'));
      assert.equal(await page.inputValue('#dbx-browse-search'), '');
      assert.equal(await page.locator('.dbx-browse-nav__match').count(), 0);
      assert.equal(await page.locator('#dbx-browse-content tbody tr').count(), 3);
    }
  },
  {
    name: 'cell editing: refused in read-only, saved to the database, composite key, NULL',
    async run(page, ctx) {
      await connected(page, ctx);
      await openBrowse(page, 'pair_key');
      await page.click('#dbx-browse-content tbody tr:first-child td:nth-child(3)');
      assert.equal(await page.locator('.dbx-cell-editor').count(), 0, 'no editor in read-only');
      await turnOnEditMode(page);
      await page.waitForSelector('#dbx-browse-content .dbx-table--editable');
      const cell = page.locator('#dbx-browse-content tbody tr[data-row-idx="1"] td[data-col="note"]');
      await cell.click();
      await page.fill('.dbx-cell-editor__input', 'changed "value" 🦆');
      await page.click('[data-cell-save]');
      await waitForToast(page, 'Cell updated.');
      assert.equal(await cell.innerText(), 'changed "value" 🦆');
      assert.deepEqual(querySqlite(ctx.dbFile, 'SELECT note FROM pair_key ORDER BY a, b'),
        [{ note: 'first' }, { note: 'changed "value" 🦆' }, { note: 'third' }]);
      await cell.click();
      await page.click('[data-cell-null]');
      await page.waitForFunction(() => document.querySelector('tr[data-row-idx="1"] td[data-col="note"]').textContent === 'NULL');
      assert.deepEqual(querySqlite(ctx.dbFile, "SELECT note FROM pair_key WHERE a = 1 AND b = 'y'"), [{ note: null }]);
      // The editor of a NULL says so; saved untouched, by Enter or by Save, it sends nothing and stays NULL.
      await page.evaluate(() => {
        const pageFetch = window.fetch;
        window.__cellUpdates = 0;
        window.fetch = (input, options) => {
          const body = options && options.body;
          if (body && typeof body.get === 'function' && body.get('sub_action') === 'cell_update') window.__cellUpdates += 1;
          return pageFetch(input, options);
        };
      });
      for (const save of [() => page.press('.dbx-cell-editor__input', 'Enter'), () => page.click('[data-cell-save]')]) {
        await cell.click();
        assert.equal(await page.getAttribute('.dbx-cell-editor__input', 'placeholder'), 'NULL');
        assert.equal(await page.inputValue('.dbx-cell-editor__input'), '');
        await save();
        await page.locator('.dbx-cell-editor').waitFor({ state: 'detached' });
        assert.equal(await cell.innerText(), 'NULL');
      }
      assert.equal(await page.evaluate(() => window.__cellUpdates), 0, 'an untouched NULL sends no update');
      assert.deepEqual(querySqlite(ctx.dbFile, "SELECT note FROM pair_key WHERE a = 1 AND b = 'y'"), [{ note: null }]);
      // An empty text typed on purpose is saved as the empty text.
      await cell.click();
      await page.type('.dbx-cell-editor__input', 'x');
      await page.press('.dbx-cell-editor__input', 'Backspace');
      await page.evaluate(() => document.querySelectorAll('#dbx-toasts .dbx-toast').forEach((toast) => toast.remove()));
      await page.click('[data-cell-save]');
      await waitForToast(page, 'Cell updated.');
      assert.deepEqual(querySqlite(ctx.dbFile, "SELECT note FROM pair_key WHERE a = 1 AND b = 'y'"), [{ note: '' }]);
      await page.locator('#dbx-browse-content tbody tr[data-row-idx="0"] td[data-col="note"]').click();
      await page.locator('#dbx-browse-content tbody tr[data-row-idx="2"] td[data-col="note"]').click();
      assert.equal(await page.locator('.dbx-cell-editor').count(), 1, 'a second editor closes the first');
      await page.press('.dbx-cell-editor__input', 'Escape');
      assert.equal(await page.locator('.dbx-cell-editor').count(), 0);
      assert.deepEqual(querySqlite(ctx.dbFile, "SELECT note FROM pair_key WHERE a = 2"), [{ note: 'third' }], 'Escape saves nothing');
      // Enter saves; Shift+Enter puts a line break into the value instead.
      const third = page.locator('#dbx-browse-content tbody tr[data-row-idx="2"] td[data-col="note"]');
      await third.click();
      await page.fill('.dbx-cell-editor__input', 'line one');
      await page.press('.dbx-cell-editor__input', 'Shift+Enter');
      await page.type('.dbx-cell-editor__input', 'line two');
      assert.equal(await page.locator('.dbx-cell-editor').count(), 1, 'Shift+Enter keeps the editor open');
      // The earlier edit's toast says the same: only this save's may count.
      await page.evaluate(() => document.querySelectorAll('#dbx-toasts .dbx-toast').forEach((toast) => toast.remove()));
      await page.press('.dbx-cell-editor__input', 'Enter');
      await waitForToast(page, 'Cell updated.');
      await page.locator('.dbx-cell-editor').waitFor({ state: 'detached' });
      assert.deepEqual(querySqlite(ctx.dbFile, "SELECT note FROM pair_key WHERE a = 2"), [{ note: 'line one\nline two' }]);
      await openBrowse(page, 'app_logs');
      await waitForToast(page, 'This table has no primary key — click-to-edit needs one.');
    }
  },
  {
    name: 'browse: a count of 0 or below the rows seen claims no last page; has_more keeps Forward and the slider on',
    async run(page, ctx) {
      await connected(page, ctx);
      // Stands in for a server whose fast count of a view is an estimate.
      await page.evaluate(() => {
        const pageFetch = window.fetch;
        window.__browseTotal = 0;
        window.fetch = async (input, options) => {
          const response = await pageFetch(input, options);
          const body = options && options.body;
          if (!body || typeof body.get !== 'function' || body.get('sub_action') !== 'table_browse') return response;
          const reply = await response.json();
          if (reply.data) Object.assign(reply.data, { total: window.__browseTotal, total_exact: false });
          return new Response(JSON.stringify(reply), { headers: { 'Content-Type': 'application/json' } });
        };
      });
      await openBrowse(page, 'big_events');
      assert.equal(await text(page, '.dbx-browse-nav__page'), 'showing page 1');
      assert.equal(await page.isDisabled('#dbx-browse-next'), false);
      assert.equal(await page.locator('#dbx-browse-slider').getAttribute('max'), '2', 'the slider reaches one page further');
      await page.evaluate(() => { window.__browseTotal = 150; });
      await page.click('#dbx-browse-next');
      await page.waitForFunction(() => /showing page 2/.test(document.getElementById('dbx-browse-title').textContent));
      assert.equal(await text(page, '.dbx-browse-nav__page'), 'showing page 2 of about 3');
      assert.equal(await page.isDisabled('#dbx-browse-next'), false);
      await page.evaluate(() => { window.__browseTotal = 10; });
      await page.click('#dbx-browse-next');
      await page.waitForFunction(() => /showing page 3/.test(document.getElementById('dbx-browse-title').textContent));
      assert.equal(await text(page, '.dbx-browse-nav__page'), 'showing page 3');
      assert.equal(await page.locator('#dbx-browse-slider').getAttribute('max'), '4');
      assert.equal(await text(page, '#dbx-browse-content tbody tr:first-child td:first-child'), '101');
      await page.evaluate(() => { window.__browseTotal = 0; });
      await openBrowse(page, 'app_users');
      assert.equal(await text(page, '.dbx-browse-nav__page'), 'showing page 1');
      assert.equal(await page.isDisabled('#dbx-browse-next'), true, 'a page short of a full one ends the paging');
    }
  },
  {
    name: 'browse: the end of the slider is the last page by an exact count, and the slider keeps it',
    async run(page, ctx) {
      await connected(page, ctx);
      // Stands in for a server whose fast count (9'000 of 10'000 rows) is an estimate; the exact
      // count that the last page asks for comes from the host.
      await page.evaluate(() => {
        const pageFetch = window.fetch;
        window.__lastPageAsked = 0;
        window.fetch = async (input, options) => {
          const response = await pageFetch(input, options);
          const body = options && options.body;
          if (!body || typeof body.get !== 'function' || body.get('sub_action') !== 'table_browse') return response;
          if (body.get('last_page') === '1') { window.__lastPageAsked++; return response; }
          const reply = await response.json();
          if (reply.data) Object.assign(reply.data, { total: 9000, total_exact: false });
          return new Response(JSON.stringify(reply), { headers: { 'Content-Type': 'application/json' } });
        };
      });
      await openBrowse(page, 'big_events');
      assert.equal(await page.locator('#dbx-browse-slider').getAttribute('max'), '180');
      await page.evaluate(() => {
        const slider = document.getElementById('dbx-browse-slider');
        slider.value = '180';
        slider.dispatchEvent(new Event('change', { bubbles: true }));
      });
      await page.waitForFunction(() => /showing page 200 of about 200/.test(document.getElementById('dbx-browse-title').textContent));
      assert.equal(await page.evaluate(() => window.__lastPageAsked), 1);
      assert.equal(await text(page, '#dbx-browse-content tbody tr:last-child td:first-child'), '10000');
      assert.equal(await page.isDisabled('#dbx-browse-next'), true);
      await page.click('#dbx-browse-prev');
      await page.waitForFunction(() => /showing page 199 /.test(document.getElementById('dbx-browse-title').textContent));
      assert.equal(await page.locator('#dbx-browse-slider').getAttribute('max'), '200', 'the exact count stays with the table');
    }
  },
  {
    name: 'cell editing: integers beyond 2^53 shown exactly and keyed exactly',
    async run(page, ctx) {
      querySqlite(ctx.dbFile, "CREATE TABLE zz_big_keys (id INTEGER PRIMARY KEY, note TEXT); " +
        "INSERT INTO zz_big_keys VALUES (9007199254740992, 'a'), (9007199254740993, 'b')");
      try {
        await connected(page, ctx);
        await openBrowse(page, 'zz_big_keys');
        const ids = await page.locator('#dbx-browse-content tbody td:first-child').allInnerTexts();
        assert.deepEqual(ids, ['9007199254740992', '9007199254740993']);
        await turnOnEditMode(page);
        await page.waitForSelector('#dbx-browse-content .dbx-table--editable');
        await page.locator('#dbx-browse-content tbody tr[data-row-idx="1"] td[data-col="note"]').click();
        await page.fill('.dbx-cell-editor__input', 'changed');
        await page.click('[data-cell-save]');
        await waitForToast(page, 'Cell updated.');
        assert.deepEqual(querySqlite(ctx.dbFile, 'SELECT CAST(id AS TEXT) AS id, note FROM zz_big_keys ORDER BY id'),
          [{ id: '9007199254740992', note: 'a' }, { id: '9007199254740993', note: 'changed' }]);
      } finally {
        querySqlite(ctx.dbFile, 'DROP TABLE zz_big_keys');
      }
    }
  },
  {
    name: 'browse: binary values show their size and cannot be typed over; the key of a binary row still edits',
    async run(page, ctx) {
      querySqlite(ctx.dbFile, "CREATE TABLE zz_files (id BLOB PRIMARY KEY, body BLOB, note TEXT); " +
        "INSERT INTO zz_files VALUES (X'01ab', X'89504e470d0a1a0a', 'a')");
      try {
        await connected(page, ctx);
        await openBrowse(page, 'zz_files');
        assert.deepEqual(await page.locator('#dbx-browse-content tbody td').allInnerTexts(), ['<blob 2 bytes>', '<blob 8 bytes>', 'a']);
        await turnOnEditMode(page);
        await page.waitForSelector('#dbx-browse-content .dbx-table--editable');
        assert.equal(await page.locator('#dbx-browse-content tbody td.dbx-cell--editable').count(), 1, 'only the text cell edits');
        await page.locator('#dbx-browse-content tbody td[data-col="note"]').click();
        await page.fill('.dbx-cell-editor__input', 'changed');
        await page.click('[data-cell-save]');
        await waitForToast(page, 'Cell updated.');
        assert.deepEqual(querySqlite(ctx.dbFile, 'SELECT hex(id) AS id, hex(body) AS body, note FROM zz_files'),
          [{ id: '01AB', body: '89504E470D0A1A0A', note: 'changed' }]);
      } finally {
        querySqlite(ctx.dbFile, 'DROP TABLE zz_files');
      }
    }
  },
  {
    name: 'markup in names and values renders as plain text and runs nothing',
    async run(page, ctx) {
      await connected(page, ctx);
      assert.equal(await page.locator('#dbx-table-list img, #dbx-overview-content img').count(), 0);
      assert.equal(await page.locator('.dbx-overview-row[data-table="odd<b>name"] .dbx-table-link').innerText(), 'odd<b>name');
      await openBrowse(page, 'app_users');
      assert.equal(await page.locator('#dbx-browse-content img').count(), 0);
      assert.equal(await page.locator('#dbx-browse-content td', { hasText: '<img src=x onerror="window.__xss=1">' }).count(), 1);
      assert.match(await text(page, '#dbx-browse-content tbody tr[data-row-idx="0"]'), /2026-|2025-|20\d\d-\d\d-\d\d \d\d:\d\d:\d\d/);
      await openBrowse(page, 'app_logs');
      assert.equal(await page.locator('#dbx-browse-content img').count(), 0);
      // A name with markup in it is quoted like any other name and opens.
      await openBrowse(page, 'odd<b>name');
      assert.equal(await text(page, '#dbx-browse-content tbody td'), 'hidden');
      assert.equal(await page.locator('#dbx-browse-content b, #dbx-browse-nav b').count(), 0);
      assert.equal(await page.evaluate(() => window.__xss), undefined);
    }
  }
];
