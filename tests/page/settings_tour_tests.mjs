// Page tests of the Settings dialog, the guided tour and the page's extras (support row,
// thanks and terms, title egg, credit strip, outbound links). Timers run on the browser's
// fake clock where the behaviour depends on them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { invoke, wrapHostInvoke } from './host_calls.mjs';
import { openTerms } from './page_tests.mjs';

const SECRET_KEY = 'sk-test-7f3a9c-never-shown';

/* Records every host call of the page in window.__calls; `pendingTour` makes the status report the tour as pending. */
async function spyHost(page, { pendingTour = false, failSave = null } = {}) {
  await wrapHostInvoke(page, {
    prepare: () => { window.__calls = []; },
    wrap: (real, command, args, [pending, failure]) => {
      window.__calls.push({ command, args: JSON.parse(JSON.stringify(args || {})) });
      if (command === 'quillbox_ajax' && args.params.sub_action === 'tour_dismiss' && pending) {
        return Promise.resolve({ success: true, data: { ok: true } });
      }
      if (command === 'ai_settings_set' && failure) return Promise.reject(new Error(failure));
      return real(command, args).then((reply) => {
        if (pending && reply && typeof reply === 'object' && 'tour_pending' in reply) return { ...reply, tour_pending: true };
        return reply;
      });
    },
  }, [pendingTour, failSave]);
}

const calls = (page, command, subAction) => page.evaluate(([c, s]) => window.__calls.filter((call) =>
  call.command === c && (!s || (call.args.params && call.args.params.sub_action === s))), [command, subAction]);

async function openConnected(page, ctx) {
  await page.goto(ctx.host.url);
  await page.waitForSelector('#dbx-connection-gate', { state: 'attached' });
  await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
  await page.reload();
  await page.waitForSelector('.dbx-table--overview');
}

/* Connects from the dialog with the page's clock stopped, so timers started by the explorer wait for runFor. */
async function connectOnPausedClock(page, ctx, beforeConnect = async () => {}) {
  await page.clock.install();
  await page.goto(ctx.host.url);
  await page.waitForSelector('#dbx-connection-gate', { state: 'attached' });
  await invoke(page, 'connection_disconnect');
  await page.reload();
  await page.waitForSelector('#dbx-gate-connect');
  await beforeConnect();
  await page.clock.pauseAt(Date.now() + 5000);
  await page.click('.dbx-gate__engine[data-engine="sqlite"]');
  await page.fill('#dbx-conn-path', ctx.dbFile);
  await page.click('#dbx-gate-connect');
  // The overview is drawn from the table list, and the explorer's timers start in the same
  // turn of the page, so from here they wait only for runFor.
  await page.waitForSelector('.dbx-table--overview');
}

async function openSettings(page) {
  await page.click('#dbx-open-ai-settings');
  await page.waitForSelector('#dbx-settings');
}

async function fields(page) {
  return page.evaluate(() => {
    const value = (id) => document.getElementById(id).value;
    const shown = (id) => !document.getElementById(id).hidden;
    return {
      model: value('dbx-ai-model'), base: value('dbx-ai-base'), product: value('dbx-ai-product'), key: value('dbx-ai-key'),
      productShown: shown('dbx-ai-product-wrap'), baseShown: shown('dbx-ai-base-wrap'),
      signup: shown('dbx-ai-signup') ? document.getElementById('dbx-ai-signup').textContent : null,
      hint: document.getElementById('dbx-ai-key-hint').textContent
    };
  });
}

async function tourView(page) {
  return page.evaluate(() => {
    const shown = (id) => { const n = document.getElementById(id); return !!n && !n.hidden; };
    const spot = document.querySelector('.dbx-tour-spotlight');
    return {
      step: document.getElementById('dbx-tour-step').textContent,
      title: document.getElementById('dbx-tour-title').textContent,
      next: document.getElementById('dbx-tour-next').textContent,
      back: shown('dbx-tour-back'), skip: shown('dbx-tour-skip'),
      ring: shown('dbx-tour-hole') ? (spot ? spot.id : '?') : null,
      dots: document.querySelectorAll('#dbx-tour-dots .is-active').length
    };
  });
}

const TOUR_STEPS = [
  { step: 'Step 1 of 5', title: 'Welcome to Quillbox', next: 'Let’s go', back: false, skip: true, ring: null },
  { step: 'Step 2 of 5', title: 'Connect a database', next: 'Next', back: true, skip: true, ring: 'dbx-header-connection' },
  { step: 'Step 3 of 5', title: 'How to use Ask', next: 'Next', back: true, skip: true, ring: 'dbx-ask-wrap' },
  { step: 'Step 4 of 5', title: 'Read-only vs Edit-Mode', next: 'Next', back: true, skip: true, ring: 'dbx-mode-badge' },
  { step: 'Step 5 of 5', title: 'How to be happy in life', next: 'Start exploring', back: true, skip: false, ring: null }
];

async function waitForTour(page) {
  await page.waitForFunction(() => !document.getElementById('dbx-tour').hidden);
}

async function tourEndsWith(page, action) {
  await action();
  await page.waitForFunction(() => document.getElementById('dbx-tour').hidden);
  // The tour is hidden and dismissed in one go; a second dismissal would come with the first.
  await page.waitForFunction(() => window.__calls.some((call) => call.args.params && call.args.params.sub_action === 'tour_dismiss'));
  assert.equal((await calls(page, 'quillbox_ajax', 'tour_dismiss')).length, 1, 'tour_dismiss is sent exactly once');
  assert.equal(await page.evaluate(() => window.quillboxVars.tourPending), false);
}

export const settingsTourTests = [
  {
    name: 'settings: one dialog per double click, drafts per provider, blocks and sign-up link by provider',
    async run(page, ctx) {
      await spyHost(page);
      await openConnected(page, ctx);
      // Each click asks the host as it is handled, and the dialog comes with the answer: by
      // then both clicks of the double click have asked all they would.
      await page.dblclick('#dbx-open-ai-settings');
      await page.waitForSelector('#dbx-settings');
      assert.equal((await calls(page, 'ai_settings_get')).length, 1);
      assert.equal(await page.locator('#dbx-settings').count(), 1);
      assert.equal(await page.isVisible('#dbx-settings-panel-general'), true);
      assert.equal(await page.isVisible('#dbx-settings-panel-ai'), false);
      await page.click('#dbx-settings-tab-ai');
      assert.equal(await page.isVisible('#dbx-settings-panel-general'), false);
      assert.equal(await page.getAttribute('#dbx-settings-tab-ai', 'aria-selected'), 'true');

      await page.selectOption('#dbx-ai-provider', 'openai');
      await page.fill('#dbx-ai-model', 'typed-model');
      await page.selectOption('#dbx-ai-provider', 'anthropic');
      assert.notEqual((await fields(page)).model, 'typed-model');
      await page.selectOption('#dbx-ai-provider', 'openai');
      assert.equal((await fields(page)).model, 'typed-model', 'the draft comes back');

      const cases = [
        ['infomaniak', { productShown: true, baseShown: false, signup: 'Sign up / get credentials & product ID', hint: 'API key required.' }],
        ['custom', { productShown: false, baseShown: true, signup: null, hint: 'API key optional for local / some proxies.' }],
        ['local', { productShown: false, baseShown: true, hint: 'API key optional for local / some proxies.' }],
        // Other suites may store an OpenAI key in the shared keyring meanwhile, so its hint is not fixed here.
        ['openai', { productShown: false, baseShown: false, signup: 'Get API credentials' }]
      ];
      for (const [provider, expected] of cases) {
        await page.selectOption('#dbx-ai-provider', provider);
        const seen = await fields(page);
        for (const [key, value] of Object.entries(expected)) assert.equal(seen[key], value, `${provider}: ${key}`);
      }
      await page.mouse.click(5, 5);
      await page.waitForSelector('#dbx-settings', { state: 'detached' });
      assert.equal((await calls(page, 'ai_settings_set')).length, 0, 'a click beside the card saves nothing');
    }
  },
  {
    name: 'settings: save sends the record, keeps the key out of the page and the file; a failed save stays open',
    async run(page, ctx) {
      await spyHost(page, { failSave: null });
      await openConnected(page, ctx);
      await openSettings(page);
      await page.click('#dbx-settings-tab-ai');
      await page.selectOption('#dbx-ai-provider', 'anthropic');
      await page.fill('#dbx-ai-model', '  claude-test  ');
      await page.fill('#dbx-ai-key', SECRET_KEY);
      await page.click('#dbx-settings-save');
      await page.waitForSelector('#dbx-settings', { state: 'detached' });
      const sent = (await calls(page, 'ai_settings_set'))[0].args.settings;
      assert.deepEqual(sent, { active_provider: 'anthropic', model: '  claude-test  ', base_url: '', product_id: '', api_key: SECRET_KEY, clear_key: false });

      await openSettings(page);
      await page.click('#dbx-settings-tab-ai');
      const reopened = await fields(page);
      assert.equal(reopened.key, '', 'the stored key is never shown');
      assert.equal(await page.getAttribute('#dbx-ai-key', 'placeholder'), '•••• (saved — enter new key to replace)');
      assert.equal(reopened.hint, 'A key is saved. Leave blank to keep it.');
      await page.click('#dbx-settings-save');
      await page.waitForSelector('#dbx-settings', { state: 'detached' });
      assert.equal((await calls(page, 'ai_settings_set'))[1].args.settings.api_key, null, 'an empty field keeps the stored key');

      const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
      assert.equal(storage.includes(SECRET_KEY), false);
      assert.equal((await page.content()).includes(SECRET_KEY), false);
      const configFile = path.join(ctx.work, 'config', 'quillbox', 'config.json');
      assert.equal(fs.readFileSync(configFile, 'utf8').includes(SECRET_KEY), false);

      await page.evaluate(() => {
        const real = window.__QUILLBOX__.invoke;
        window.__QUILLBOX__.invoke = (c, a) => (c === 'ai_settings_set' ? Promise.reject(new Error('Unknown AI provider.')) : real(c, a));
      });
      await openSettings(page);
      await page.click('#dbx-settings-save');
      await page.waitForFunction(() => document.getElementById('dbx-settings-error').textContent === 'Unknown AI provider.');
      assert.equal(await page.isVisible('#dbx-settings'), true);
    }
  },
  {
    name: 'settings: language and theme apply at once and reach the host; the picker locks after one change',
    async run(page, ctx) {
      await spyHost(page);
      await openConnected(page, ctx);
      await openSettings(page);
      await page.selectOption('#dbx-ui-theme', 'dark');
      await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
      assert.equal((await invoke(page, 'theme_get')).preference, 'dark');
      await page.selectOption('#dbx-ui-theme', 'light');
      await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');

      await page.click('#dbx-ui-locale-btn');
      assert.equal(await page.isVisible('#dbx-ui-locale-menu'), true);
      await page.click('#dbx-ui-locale-menu [data-value="ja"]');
      assert.equal(await page.inputValue('#dbx-ui-locale'), 'ja');
      assert.equal(await page.isDisabled('#dbx-ui-locale-btn'), true);
      await page.waitForFunction(() => document.documentElement.lang.startsWith('ja'));
      assert.equal(await page.getAttribute('#dbx-ui-locale-menu [data-value="ja"]', 'aria-selected'), 'true');
      assert.equal((await invoke(page, 'locale_get')).preference, 'ja');
      await page.click('#dbx-settings button.dbx-btn--ghost');
      await invoke(page, 'locale_set', { locale: 'auto' });
      await invoke(page, 'theme_set', { theme: 'system' });
    }
  },
  {
    name: 'tour: five steps, rings, buttons; Skip, Escape and finishing each dismiss once',
    async run(page, ctx) {
      await spyHost(page, { pendingTour: true });
      await openConnected(page, ctx);
      await waitForTour(page);
      for (const [index, expected] of TOUR_STEPS.entries()) {
        const seen = await tourView(page);
        assert.deepEqual({ ...seen, dots: undefined }, { ...expected, dots: undefined }, `step ${index + 1}`);
        assert.equal(seen.dots, 1);
        if (index === 2) await page.screenshot({ path: path.join(ctx.shotsDir, 'tour-step-3.png') });
        if (index === 0) await page.screenshot({ path: path.join(ctx.shotsDir, 'tour-step-1.png') });
        if (index < TOUR_STEPS.length - 1) await page.click('#dbx-tour-next');
      }
      await page.click('#dbx-tour-back');
      assert.equal((await tourView(page)).step, 'Step 4 of 5');
      await page.click('#dbx-tour-next');
      await tourEndsWith(page, () => page.click('#dbx-tour-next'));
    }
  },
  {
    name: 'tour: skip on step 2 and Escape on step 4 dismiss once; replay from Settings',
    async run(page, ctx) {
      await spyHost(page, { pendingTour: true });
      await openConnected(page, ctx);
      await waitForTour(page);
      await page.click('#dbx-tour-next');
      await tourEndsWith(page, () => page.click('#dbx-tour-skip'));

      await openSettings(page);
      await page.click('#dbx-settings-tour-replay');
      assert.equal(await page.locator('#dbx-settings').count(), 0);
      await waitForTour(page);
      assert.equal((await tourView(page)).step, 'Step 1 of 5');
      for (let i = 0; i < 3; i++) await page.click('#dbx-tour-next');
      assert.equal((await tourView(page)).step, 'Step 4 of 5');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.getElementById('dbx-tour').hidden);
      assert.equal((await calls(page, 'quillbox_ajax', 'tour_dismiss')).length, 2);
    }
  },
  {
    name: 'tour: starts 400 ms after the first table list only while pending, not on a later connection',
    async run(page, ctx) {
      await spyHost(page, { pendingTour: true });
      await connectOnPausedClock(page, ctx);
      await page.clock.runFor(350);
      assert.equal(await page.isHidden('#dbx-tour'), true, 'not yet at 350 ms');
      await page.clock.runFor(100);
      await waitForTour(page);
      await page.click('#dbx-tour-skip');
      await invoke(page, 'connection_connect', { config: { engine: 'sqlite', path: ctx.dbFile }, save: false });
      await page.evaluate(() => document.dispatchEvent(new CustomEvent('quillbox-ready', { detail: {} })));
      await page.evaluate(() => { window.quillboxVars.tourPending = true; });
      await page.clock.runFor(2000);
      assert.equal(await page.isHidden('#dbx-tour'), true, 'a reconnect does not start the tour');

      const quiet = await page.context().newPage();
      await quiet.clock.install();
      await quiet.goto(ctx.host.url);
      await quiet.waitForSelector('.dbx-table--overview');
      await quiet.clock.runFor(2000);
      assert.equal(await quiet.isHidden('#dbx-tour'), true, 'a dismissed tour stays away');
    }
  },
  {
    name: 'extras: title egg hides at 7, restores at 10, resets after 4 s; reduced motion skips fireworks',
    async run(page, ctx) {
      await connectOnPausedClock(page, ctx);
      await page.evaluate(() => localStorage.clear());
      await page.evaluate(() => document.getElementById('dbx-cta-row').hidden = false);
      const clickEgg = async (n) => { for (let i = 0; i < n; i++) await page.click('#dbx-title-egg'); };
      await clickEgg(6);
      await page.clock.runFor(4100);
      await clickEgg(6);
      assert.equal(await page.isVisible('#dbx-cta-row'), true, 'clicks more than 4 s apart never count up');
      await page.clock.runFor(4100);
      await clickEgg(7);
      assert.equal(await page.isHidden('#dbx-cta-row'), true);
      assert.equal(await page.evaluate(() => localStorage.getItem('quillbox_contribute_supporter')), '1');
      assert.equal(await page.isVisible('#dbx-thanks-modal'), true);
      assert.equal(await page.isVisible('#dbx-fireworks'), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'dbx-thanks-close');
      await page.click('#dbx-thanks-close');
      await clickEgg(7);
      assert.equal(await page.isVisible('#dbx-thanks-modal'), true, 'a fresh run celebrates again at seven');
      await page.click('#dbx-thanks-close');
      await clickEgg(3);
      assert.equal(await page.isVisible('#dbx-cta-row'), true);
      assert.equal(await page.evaluate(() => localStorage.getItem('quillbox_contribute_supporter')), null);
      await page.waitForFunction(() => [...document.querySelectorAll('.dbx-toast')].some((n) =>
        n.textContent === 'Support banners restored. Click 🤪 seven times again to hide them.'));

      await page.emulateMedia({ reducedMotion: 'reduce' });
      await page.clock.runFor(12000);
      assert.equal(await page.isHidden('#dbx-fireworks'), true, 'the display ends by itself');
      await page.evaluate(() => localStorage.clear());
      await clickEgg(7);
      assert.equal(await page.isVisible('#dbx-thanks-modal'), true);
      assert.equal(await page.isHidden('#dbx-fireworks'), true, 'no fireworks with reduced motion');
    }
  },
  {
    name: 'extras: snooze migration and expiry; the dismiss button dodges first; Escape closes in order',
    async run(page, ctx) {
      await page.goto(ctx.host.url);
      const day = 24 * 60 * 60 * 1000;
      const rowAfterBoot = async (setup) => {
        await page.evaluate((s) => { localStorage.clear(); for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); }, setup);
        await openConnected(page, ctx);
        return { shown: await page.isVisible('#dbx-cta-row'), keys: await page.evaluate(() => ({ ...localStorage })) };
      };
      let seen = await rowAfterBoot({ quillbox_contribute_dismissed: '1' });
      assert.equal(seen.shown, false);
      assert.equal(seen.keys.quillbox_contribute_dismissed, undefined, 'the old key is turned into a snooze');
      const until = Number(seen.keys.quillbox_contribute_dismissed_until);
      assert.ok(Math.abs(until - (Date.now() + 7 * day)) < 60000);
      seen = await rowAfterBoot({ quillbox_contribute_dismissed_until: String(Date.now() - 1000) });
      assert.equal(seen.shown, true);
      assert.equal(seen.keys.quillbox_contribute_dismissed_until, undefined, 'an expired snooze is removed');
      seen = await rowAfterBoot({ quillbox_contribute_dismissed_until: 'junk' });
      assert.equal(seen.shown, true);

      await page.screenshot({ path: path.join(ctx.shotsDir, 'support-row.png') });
      await page.hover('#dbx-contribute-dismiss');
      assert.equal(await page.isVisible('#dbx-contribute-dismiss-joke'), true);
      assert.equal(await page.isVisible('#dbx-contribute-donor-note'), true);
      assert.equal(await page.getAttribute('#dbx-contribute-dismiss', 'aria-label'), 'Dismiss for real');
      assert.equal(await page.isVisible('#dbx-cta-row'), true, 'hovering alone dismisses nothing');
      await page.click('#dbx-contribute-dismiss');
      assert.equal(await page.isHidden('#dbx-cta-row'), true);
      assert.ok(Number(await page.evaluate(() => localStorage.getItem('quillbox_contribute_dismissed_until'))) > Date.now() + 6 * day);

      // Escape closes the dialog on top, one per key press: the thanks over the terms here.
      await openTerms(page);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'dbx-terms-close');
      await page.evaluate(() => { for (let i = 0; i < 7; i++) document.getElementById('dbx-title-egg').click(); });
      await page.waitForSelector('#dbx-thanks-modal:not([hidden])');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'dbx-thanks-close');
      await page.keyboard.press('Escape');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('dbx-terms-modal').hidden, document.getElementById('dbx-thanks-modal').hidden]), [false, true]);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'dbx-terms-close', 'focus goes back to the dialog below');
      await page.keyboard.press('Escape');
      assert.equal(await page.isHidden('#dbx-terms-modal'), true);
    }
  },
  {
    name: 'extras: outbound links carry the page language; social links carry their query keys',
    async run(page, ctx) {
      await openConnected(page, ctx);
      const links = async () => page.evaluate(() => {
        const href = (sel) => new URL(document.querySelector(sel).href);
        return {
          donate: [...document.querySelectorAll('[data-dbx-donate-link]')].map((a) => new URL(a.href).searchParams.get('lang')),
          ticket: href('#dbx-credit-ticket').searchParams.get('lang'),
          share: new URL(document.getElementById('dbx-share-copy').title).searchParams.get('lang'),
          x: [...href('#dbx-share-x').searchParams.keys()], wa: [...href('#dbx-share-wa').searchParams.keys()],
          fb: [...href('#dbx-share-fb').searchParams.keys()], li: [...href('#dbx-share-li').searchParams.keys()],
          waText: href('#dbx-share-wa').searchParams.get('text'), fbU: href('#dbx-share-fb').searchParams.get('u'),
          liText: href('#dbx-share-li').searchParams.get('text')
        };
      });
      const en = await links();
      assert.deepEqual([en.donate, en.ticket, en.share], [['en_US', 'en_US', 'en_US'], 'en_US', 'en_US']);
      assert.deepEqual([en.x, en.wa, en.fb, en.li], [['text', 'url'], ['text'], ['u'], ['shareActive', 'mini', 'text']]);
      const share = await page.getAttribute('#dbx-share-copy', 'title');
      assert.equal(en.fbU, share);
      assert.equal(en.waText, 'Check out Quillbox 🤪 — explore & manage your DB like a quill (in a good way). ' + share);
      assert.ok(en.liText.endsWith('\n\n' + share));
      for (const id of ['dbx-share-x', 'dbx-share-wa', 'dbx-share-fb', 'dbx-share-li', 'dbx-credit-ticket']) {
        assert.equal(await page.getAttribute('#' + id, 'target'), '_blank');
        assert.equal(await page.getAttribute('#' + id, 'rel'), 'noopener noreferrer');
      }
      await invoke(page, 'locale_set', { locale: 'ja' });
      await page.reload();
      await page.waitForSelector('.dbx-table--overview');
      const ja = await links();
      assert.deepEqual([ja.donate[0], ja.ticket, ja.share], ['ja', 'ja', 'ja']);
      await invoke(page, 'locale_set', { locale: 'auto' });
    }
  },
  {
    name: 'extras: the credit strip tucks after 10 s, peeks near the bottom edge and closes for good',
    async run(page, ctx) {
      await connectOnPausedClock(page, ctx, () => page.evaluate(() => localStorage.clear()));
      await page.clock.runFor(9000);
      assert.equal(await page.evaluate(() => document.getElementById('dbx-credit').classList.contains('is-autohide')), false);
      await page.clock.runFor(1500);
      assert.equal(await page.evaluate(() => document.body.classList.contains('dbx-credit-autohide')), true);
      const peeking = () => page.evaluate(() => document.getElementById('dbx-credit').classList.contains('is-peek'));
      await page.mouse.move(640, 855);
      assert.equal(await peeking(), true);
      await page.mouse.move(640, 400);
      assert.equal(await peeking(), true, 'it stays a moment');
      await page.clock.runFor(500);
      assert.equal(await peeking(), false);
      await page.mouse.move(640, 855);
      await page.click('#dbx-credit-close');
      assert.equal(await page.evaluate(() => localStorage.getItem('quillbox_credit_dismissed')), '1');
      await page.reload();
      await page.waitForSelector('.dbx-table--overview');
      assert.equal(await page.isHidden('#dbx-credit'), true);
    }
  }
];
