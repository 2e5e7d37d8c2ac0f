// Benchmark of the pro editor's completion: sqlAcBuildItems on a schema of 500 tables x 30
// columns, for a table prefix, a column prefix and a general prefix, against a plain prefix
// filter (startsWith over the same names) in the same run, in Chromium. Runs alternate;
// medians and the ratio are printed with the goal, and "MISSED" when the ratio is above it.
// Usage: node bench/ask_autocomplete.mjs [--script build/ui-gen/js/quillbox-admin.js] [--runs 15] [--table-rows]
// With --table-rows the result is a row in the columns of build/bench/quillbox_bench, timed per
// run of all the builds, so that the milliseconds keep their digits.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { tableRow } from './table_row.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => { const i = args.indexOf(name); return i === -1 ? fallback : args[i + 1]; };
const script = option('--script', path.resolve(here, '../build/ui-gen/js/quillbox-admin.js'));
const runs = Number(option('--runs', 15));
const tableRows = args.includes('--table-rows');
const GOAL = 2;
const ROUNDS = 50;

const median = (list) => { const s = [...list].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function main() {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-dev-shm-usage'] });
  try {
    const page = await browser.newPage();
    await page.setContent('<!DOCTYPE html><title>completion</title>');
    // Loaded as a CommonJS module the explorer script hands out its helpers instead of starting.
    await page.addScriptTag({ content: `var module = { exports: {} };\n${fs.readFileSync(script, 'utf8')}\nwindow.__qb = module.exports;` });
    await page.evaluate(() => {
      const qb = window.__qb;
      qb.pageVars.engine = 'mysql';
      const state = qb.askState();
      const kinds = ['users', 'orders', 'events', 'posts', 'logs'];
      state.tables = Array.from({ length: 500 }, (_, i) => ({ name: `${kinds[i % 5]}_${String(i).padStart(3, '0')}` }));
      state.structureCache = {};
      for (const table of state.tables) {
        state.structureCache[table.name] = { columns: Array.from({ length: 30 }, (_, c) => ({ field: `${['col', 'created', 'status'][c % 3]}_${c}` })) };
      }
      const token = { start: 0, end: 0, text: '' };
      window.__contexts = [
        { type: 'table', prefix: 'ord', token },
        { type: 'column', prefix: 'sta', table: 'orders_001', qualified: false, token },
        { type: 'general', prefix: 'se', token }
      ];
      // The reference: the same names, filtered by a plain prefix test.
      const keywords = ['SELECT * FROM ', 'UPDATE ', 'DELETE FROM ', 'INSERT INTO ', 'SHOW TABLES', 'DESCRIBE ', 'SELECT', 'FROM', 'WHERE', 'AND',
        'OR', 'NOT', 'IN', 'LIKE', 'BETWEEN', 'IS', 'NULL', 'ORDER BY', 'GROUP BY', 'HAVING', 'LIMIT', 'OFFSET', 'DISTINCT', 'JOIN', 'LEFT JOIN',
        'INNER JOIN', 'RIGHT JOIN', 'ON', 'AS', 'INSERT INTO', 'VALUES', 'UPDATE', 'SET', 'DELETE FROM', 'SHOW TABLES', 'SHOW COLUMNS FROM',
        'DESCRIBE', 'EXPLAIN', 'COUNT', 'SUM', 'AVG', 'MAX', 'MIN', 'ASC', 'DESC', 'UNION', 'CREATE TABLE', 'ALTER TABLE', 'DROP TABLE',
        'TRUNCATE', 'REPLACE INTO'];
      const tableNames = state.tables.map((t) => t.name);
      const namesFor = (context) => context.type === 'table' ? tableNames
        : context.type === 'column' ? state.structureCache[context.table].columns.map((c) => c.field) : keywords.concat(tableNames);
      window.__reference = (context) => {
        const prefix = context.prefix.toLowerCase();
        return namesFor(context).filter((name) => name.toLowerCase().startsWith(prefix));
      };
      window.__ours = (context) => qb.sqlAcBuildItems(context);
      window.__time = (which, rounds) => {
        const run = window[which];
        let sink = 0;
        const start = performance.now();
        for (let r = 0; r < rounds; r++) {
          for (const context of window.__contexts) sink += run(context).length;
        }
        return { ms: performance.now() - start, sink };
      };
    });
    await page.evaluate((rounds) => { for (let i = 0; i < 5; i++) { window.__time('__ours', rounds); window.__time('__reference', rounds); } }, ROUNDS);
    const ours = [];
    const reference = [];
    for (let i = 0; i < runs; i++) {
      // Alternate which side goes first, so neither always runs on a warmer engine.
      const order = i % 2 ? ['__reference', '__ours'] : ['__ours', '__reference'];
      for (const which of order) {
        const { ms } = await page.evaluate(([w, rounds]) => window.__time(w, rounds), [which, ROUNDS]);
        (which === '__ours' ? ours : reference).push(ms / (ROUNDS * 3));
      }
    }
    const oursMs = median(ours);
    const refMs = median(reference);
    const ratio = oursMs / refMs;
    if (tableRows) {
      const builds = ROUNDS * 3;
      console.log(tableRow('Page', `${builds} completion builds, 500 tables x 30 columns`, oursMs * builds, refMs * builds,
        'filter', GOAL));
      return;
    }
    console.log(`completion on 500 tables x 30 columns, ${runs} alternated runs of ${ROUNDS} x 3 prefixes`);
    console.log(`  sqlAcBuildItems (median per build): ${(oursMs * 1000).toFixed(1)} us`);
    console.log(`  startsWith filter (median per build): ${(refMs * 1000).toFixed(1)} us`);
    console.log(`  ratio ${ratio.toFixed(2)} x (goal at most ${GOAL} x)${ratio > GOAL ? ' MISSED' : ''}`);
  } finally {
    await browser.close();
  }
}

main().catch((error) => { console.error(error); process.exit(1); });
