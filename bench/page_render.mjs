// Render benchmark of the browse grid: one page of 200 rows x 40 columns, from the
// click on Forward or Back to the first painted frame that shows it, against the
// same page asked through the same `invoke` and put into a bare <table> built with
// textContent, timed the same way (bench/grid_paint.mjs), in Chromium, in one run.
// Usage: node bench/page_render.mjs [--host build/src/testhost/quillbox-testhost] [--runs 15] [--table-rows]
// With --table-rows the result is a row in the columns of build/bench/quillbox_bench.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { buildWideDatabase, startHost } from './bench_support.mjs';
import { timeGridPages } from './grid_paint.mjs';
import { tableRow } from './table_row.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => { const i = args.indexOf(name); return i === -1 ? fallback : args[i + 1]; };
const hostCommand = option('--host', path.resolve(here, '../build/src/testhost/quillbox-testhost'));
const runs = Number(option('--runs', 15));
const tableRows = args.includes('--table-rows');
const GOAL = 2;

const median = (list) => { const s = [...list].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbox-bench-'));
  const dbFile = path.join(work, 'bench.db');
  buildWideDatabase(dbFile);
  const env = { ...process.env, XDG_CONFIG_HOME: path.join(work, 'config'), XDG_DATA_HOME: path.join(work, 'data') };
  const host = await startHost(hostCommand, env);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'] });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
    await page.route((url) => !url.href.startsWith(host.url), (route) => route.abort());
    await page.goto(host.url);
    await page.waitForSelector('#dbx-connection-gate', { state: 'attached' });
    await page.evaluate((file) => window.__QUILLBOX__.invoke('connection_connect', { config: { engine: 'sqlite', path: file }, save: false }), dbFile);
    // The first connection would start the guided tour, whose backdrop takes the clicks below.
    await page.evaluate(() => window.__QUILLBOX__.invoke('quillbox_ajax', { params: { sub_action: 'tour_dismiss' } }));
    await page.reload();
    await page.waitForSelector('#dbx-table-list .dbx-table-item[data-table="wide"]');
    await page.click('#dbx-table-list .dbx-table-item[data-table="wide"]');
    await page.waitForSelector('#dbx-browse-per-page');
    // The arguments the grid fetches its page with, for the plain table to fetch the same.
    await page.evaluate(() => {
      const shell = window.__QUILLBOX__;
      const original = shell.invoke;
      shell.invoke = (command, params) => {
        if (command === 'quillbox_ajax' && params.params.sub_action === 'table_browse') window.__asked = params;
        return original(command, params);
      };
    });
    await page.selectOption('#dbx-browse-per-page', '200');
    await page.waitForFunction(() => document.querySelectorAll('#dbx-browse-content tbody tr').length === 200);

    const { ours, plain: bare, columns } = await page.evaluate(`(${timeGridPages})(window.__asked, ${runs})`);
    const oursMs = median(ours);
    const bareMs = median(bare);
    if (tableRows) {
      console.log(tableRow('Page', `browse grid, 200 rows x ${columns} columns`, oursMs, bareMs, '<table>', GOAL));
      return;
    }
    console.log(`browse page 200 rows x ${columns} columns, median of ${runs} runs`);
    console.log(`quillbox grid: ${oursMs.toFixed(2)} ms`);
    console.log(`bare <table> with textContent: ${bareMs.toFixed(2)} ms`);
    console.log(`ratio: ${(oursMs / bareMs).toFixed(2)}x (goal at most ${GOAL}x)`);
  } finally {
    await browser.close();
    host.child.kill('SIGTERM');
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => { console.error(error); process.exit(1); });
