// Render benchmark of the browse grid: one page of 200 rows x 40 columns, from the
// arrival of the table_browse reply to the grid drawn (layout included), against a
// bare <table> of the same cells built with textContent, in Chromium, in one run.
// Usage: node bench/page_render.mjs [--host build/src/testhost/quillbox-testhost] [--runs 15] [--table-rows]
// With --table-rows the result is a row in the columns of build/bench/quillbox_bench.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { buildWideDatabase, startHost } from './bench_support.mjs';
import { plainTable } from './plain_table.mjs';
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
    await page.selectOption('#dbx-browse-per-page', '200');
    await page.waitForFunction(() => document.querySelectorAll('#dbx-browse-content tbody tr').length === 200);

    // The reply's arrival is the moment the host command resolves; the grid is drawn when the
    // grid container holds the new table and layout has run.
    await page.evaluate(() => {
      const shell = window.__QUILLBOX__;
      const original = shell.invoke.bind(shell);
      window.__bench = { arrived: 0, drawn: 0, reply: null };
      shell.invoke = (command, params) => original(command, params).then((value) => {
        if (command === 'quillbox_ajax' && params.params.sub_action === 'table_browse') {
          window.__bench.reply = value;
          window.__bench.arrived = performance.now();
        }
        return value;
      });
      new MutationObserver(() => {
        if (window.__bench.arrived && !window.__bench.drawn && document.querySelectorAll('#dbx-browse-content tbody tr').length === 200) {
          void document.getElementById('dbx-browse-content').offsetHeight;
          window.__bench.drawn = performance.now();
        }
      }).observe(document.getElementById('dbx-browse-content'), { childList: true, subtree: true });
    });

    await page.evaluate(`window.__plainTable = ${plainTable}`);
    const ours = [];
    const bare = [];
    for (let run = 0; run < runs; run++) {
      ours.push(await page.evaluate(async (nextPage) => {
        window.__bench.arrived = 0;
        window.__bench.drawn = 0;
        document.getElementById(nextPage ? 'dbx-browse-next' : 'dbx-browse-prev').click();
        while (!window.__bench.drawn) await new Promise((r) => setTimeout(r, 5));
        return window.__bench.drawn - window.__bench.arrived;
      }, run % 2 === 0));
      bare.push(await page.evaluate(() => {
        const { columns, rows } = window.__bench.reply.data;
        const holder = document.getElementById('dbx-browse-content');
        const start = performance.now();
        holder.replaceChildren(window.__plainTable(columns, rows));
        void holder.offsetHeight;
        return performance.now() - start;
      }));
    }
    const columns = await page.evaluate(() => window.__bench.reply.data.columns.length);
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
