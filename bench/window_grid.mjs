// The browse grid in the real window (WebKitGTK, on the display the caller
// gives): one page of 200 rows x 40 columns from the click on Forward or Back
// to the first painted frame that shows it, against the same page asked
// through the same `invoke` and put into a plain <table> with textContent in
// the same place of the same window, timed the same way, alternated in one
// session (bench/window/grid.js, bench/grid_paint.mjs). Medians of the runs,
// over several sessions.
// Usage: node bench/window_grid.mjs [--app build/src/shell/quillbox-selftest] [--runs 15] [--sessions 3] [--table-rows]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildWideDatabase } from './bench_support.mjs';
import { timeGridPages } from './grid_paint.mjs';
import { tableRow } from './table_row.mjs';
import { windowSession } from './window_session.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => { const i = args.indexOf(name); return i === -1 ? fallback : args[i + 1]; };
const app = option('--app', path.resolve(here, '../build/src/shell/quillbox-selftest'));
const runs = Number(option('--runs', 15));
const sessions = Number(option('--sessions', 3));
const tableRows = args.includes('--table-rows');
const GOAL = 1.5;

const median = (list) => { const s = [...list].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbox-grid-'));
  try {
    const database = path.join(work, 'grid.db');
    buildWideDatabase(database);
    const grid = [], plain = [];
    let columns = 0;
    for (let session = 0; session < sessions; session++) {
      process.stderr.write(`window grid: session ${session + 1} of ${sessions} ...\n`);
      const [report] = await windowSession({ app, script: path.join(here, 'window/grid.js'),
        values: { DATABASE: database, RUNS: runs, TIME_GRID_PAGES: timeGridPages.toString() }, work });
      grid.push(report.grid_ms);
      plain.push(report.plain_ms);
      columns = report.columns;
    }
    const row = tableRow('Window', `browse grid, 200 rows x ${columns} columns`, median(grid), median(plain), '<table>', GOAL);
    if (!tableRows) console.log(`window grid, medians of ${runs} runs in each of ${sessions} sessions:`);
    console.log(row);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => { console.error(error.message || error); process.exit(1); });
