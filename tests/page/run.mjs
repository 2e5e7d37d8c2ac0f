// Runs the page tests: starts quillbox-testhost with fresh settings folders and a fixture
// database, drives the real page in Debian's Chromium, and ends with "N passed, N failed".
// Usage: node tests/page/run.mjs --host <quillbox-testhost> [--shots <dir>] [--suite <name>] [--only <text>]
// Each suite runs with a testhost, fixture and browser of its own, so CTest can run them side by side.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { buildFixture } from './fixture.mjs';
import { pageTests } from './page_tests.mjs';
import { formatTests } from './format_tests.mjs';
import { settingsTourTests } from './settings_tour_tests.mjs';
import { dumpImportTests } from './dump_import_tests.mjs';
import { fileTests } from './file_tests.mjs';
import { filePageTests } from './file_page_tests.mjs';
import { esPageTests } from './es_page_tests.mjs';
import { startStandin } from '../support/es_standin.mjs';
import { askTests, askCaseTests } from './ask_tests.mjs';
import { aiPanelTests, aiPanelCaseTests } from './ai_panel_tests.mjs';
import { i18nThemeTests } from './i18n_theme_tests.mjs';
import { steadyCaseTests, steadyTests } from './steady_tests.mjs';
import { lookTests } from './look_tests.mjs';

process.env.TZ = 'UTC';
const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => { const i = args.indexOf(name); return i === -1 ? fallback : args[i + 1]; };
const hostCommand = option('--host', path.resolve(here, '../../build/src/testhost/quillbox-testhost'));
const shotsDir = option('--shots', path.resolve(here, '../../build/page-screenshots'));
const only = option('--only', '');

const SUITES = {
  core: { plain: [...formatTests, ...fileTests], page: pageTests },
  extras: { plain: [], page: settingsTourTests },
  dump: { plain: [], page: dumpImportTests },
  files: { plain: [], page: filePageTests },
  es: { plain: [], page: esPageTests },
  ask: { plain: askCaseTests, page: askTests },
  ai: { plain: aiPanelCaseTests, page: aiPanelTests },
  i18n: { plain: [], page: i18nThemeTests },
  steady: { plain: steadyCaseTests, page: steadyTests },
  look: { plain: [], page: lookTests },
};
const suiteName = option('--suite', '');
if (suiteName && !SUITES[suiteName]) {
  console.log(`unknown suite ${suiteName}; known: ${Object.keys(SUITES).join(', ')}`);
  process.exit(2);
}
const chosen = suiteName ? [SUITES[suiteName]] : Object.values(SUITES);
const plainTests = chosen.flatMap((suite) => suite.plain);
const suiteTests = chosen.flatMap((suite) => suite.page);

const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'];

function startHost(env) {
  const child = spawn(hostCommand, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('testhost did not print its address within 120 s')), 120000);
    child.on('exit', (code) => reject(new Error(`testhost exited with ${code}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const url = /QUILLBOX_TESTHOST_URL=(\S+)/.exec(out);
      const token = /QUILLBOX_TESTHOST_TOKEN=(\S+)/.exec(out);
      if (url && token) {
        clearTimeout(timer);
        resolve({ child, url: url[1], token: token[1] });
      }
    });
  });
}

/* The first connection would start the guided tour over every test; its own tests bring it back. */
async function dismissTourOnce(browser, host) {
  const page = await browser.newPage();
  await page.goto(host.url);
  await page.evaluate(() => window.__QUILLBOX__.invoke('quillbox_ajax', { params: { sub_action: 'tour_dismiss' } }));
  await page.close();
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbox-page-'));
  const dbFile = path.join(work, 'fixture.db');
  buildFixture(dbFile);
  fs.mkdirSync(shotsDir, { recursive: true });
  const env = { ...process.env, XDG_CONFIG_HOME: path.join(work, 'config'), XDG_DATA_HOME: path.join(work, 'data'), QUILLBOX_TESTHOST_PICK: dbFile,
    QUILLBOX_TESTHOST_PICK_SQL: path.join(work, 'shop dump.sql') };
  fs.mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  fs.mkdirSync(env.XDG_DATA_HOME, { recursive: true });

  let passed = 0;
  let failed = 0;
  const report = (name, error) => {
    if (error) { failed++; console.log(`FAIL ${name}\n     ${String(error && error.stack || error).split("\n").slice(0, 14).join('\n     ')}`); }
    else { passed++; console.log(`ok   ${name}`); }
  };

  for (const test of plainTests) {
    if (only && !test.name.includes(only)) continue;
    try { test.run(); report(test.name); } catch (error) { report(test.name, error); }
  }

  let host = null;
  let browser = null;
  let es = null;
  try {
    host = await startHost(env);
    es = await startStandin();
    // The browser needs no session bus; without this it keeps asking the
    // test's private bus for desktop portals that are not there.
    const browserEnv = { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'disabled:' };
    const launch = () => chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS,
      env: browserEnv });
    browser = await launch();
    const ctx = { host, dbFile, shotsDir, work, browser, es };
    const runOne = async (test) => {
      const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
      // Every wait of a test is for a state of the page; on a busy machine the page may take
      // its time to reach it, so the bound is well above Playwright's 30 s.
      context.setDefaultTimeout(90000);
      // Nothing leaves the machine: the web font and any other outside address are refused.
      await context.route((url) => !url.href.startsWith(host.url), (route) => route.abort());
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (error) => errors.push(error));
      try {
        const outcome = await test.run(page, ctx);
        if (errors.length) throw errors[0];
        return outcome && outcome.skipped ? outcome : null;
      } catch (error) {
        await page.screenshot({ path: path.join(shotsDir, `failed-${test.name.replace(/\W+/g, '-')}.png`) }).catch(() => {});
        return error;
      } finally {
        await context.close().catch(() => {});
      }
    };
    await dismissTourOnce(browser, host);
    for (const test of suiteTests) {
      if (only && !test.name.includes(only)) continue;
      let error = await runOne(test).catch((thrown) => thrown);
      // A browser that went away mid-test says nothing about the page: the
      // test runs once more in a new browser.
      if (error && !browser.isConnected()) {
        console.log(`note ${test.name}: the browser went away (${String(error.message || error).split('\n')[0]}); running it again`);
        browser = await launch();
        ctx.browser = browser;
        error = await runOne(test).catch((thrown) => thrown);
      }
      if (error && error.skipped) { console.log(`skip ${test.name}: ${error.skipped}`); continue; }
      report(test.name, error);
    }
  } catch (error) {
    report('page test set-up', error);
  } finally {
    if (browser) await browser.close();
    if (host) host.child.kill('SIGTERM');
    if (es) es.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main();
