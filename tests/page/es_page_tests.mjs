// Page tests on an Elasticsearch connection: the testhost talks to the
// loopback stand-in (ctx.es), the page shows its indices, mappings and
// documents, and nothing in it can write.
import assert from 'node:assert/strict';
import path from 'node:path';
import { invoke, openFresh, openBrowse, waitForToast } from './page_tests.mjs';
import { STANDIN_USER, STANDIN_PASSWORD } from '../support/es_standin.mjs';

const text = (page, selector) => page.locator(selector).first().innerText();

async function connectToStandin(page, ctx) {
  await openFresh(page, ctx);
  await page.click('.dbx-gate__engine[data-engine="elasticsearch"]');
  await page.fill('#dbx-conn-host', '127.0.0.1');
  await page.fill('#dbx-conn-port', String(new URL(ctx.es.url).port));
  await page.fill('#dbx-conn-user', STANDIN_USER);
  await page.fill('#dbx-conn-pass', STANDIN_PASSWORD);
  await page.click('#dbx-gate-connect');
  await page.waitForSelector('#dbx-connection-gate', { state: 'hidden' });
  await page.waitForSelector('.dbx-table--overview');
}

export const esPageTests = [
  {
    name: 'Elasticsearch: connect from the dialog; indices with counts and sizes; structure and mapping',
    async run(page, ctx) {
      await connectToStandin(page, ctx);
      await page.screenshot({ path: path.join(ctx.shotsDir, 'es-overview.png') });
      assert.equal(await text(page, '#dbx-sidebar-db'), 'standin-cluster');
      const sidebar = await page.locator('#dbx-table-list .dbx-table-item').evaluateAll((nodes) =>
        nodes.map((n) => n.getAttribute('data-table') + ' ' + n.querySelector('.dbx-table-item__meta').textContent));
      assert.deepEqual(sidebar, ['logs-2024 ~120', 'books ~4', 'archive ~0'], 'hidden indices stay out');
      assert.equal(await text(page, '.dbx-overview-row[data-table="books"] td:nth-child(3)'), '480 B');
      assert.equal(await text(page, '.dbx-overview-row[data-table="archive"] td:nth-child(2)'), '~0');

      await page.click('.dbx-overview-row[data-table="books"] .dbx-icon-btn--structure');
      await page.waitForSelector('#dbx-create-sql');
      await page.screenshot({ path: path.join(ctx.shotsDir, 'es-structure.png') });
      const fields = await page.locator('#dbx-structure-content table').first().locator('tbody tr td:first-child').allInnerTexts();
      assert.deepEqual(fields.map((f) => f.trim()), ['_id', 'author', 'author.born', 'author.name', 'tags', 'title', 'title.raw', 'year']);
      assert.equal(await page.locator('#dbx-structure-content .dbx-empty', { hasText: 'Nothing to show here.' }).count(), 1);
      const mapping = JSON.parse(await page.locator('#dbx-create-sql').textContent());
      assert.equal(mapping.books.mappings.properties.title.fields.raw.type, 'keyword');
    }
  },
  {
    name: 'Elasticsearch: browse pages and searches documents; markup in a value stays text',
    async run(page, ctx) {
      await connectToStandin(page, ctx);
      await openBrowse(page, 'logs-2024');
      const heads = await page.locator('#dbx-browse-content thead th').allTextContents();
      assert.deepEqual(heads.map((h) => h.replace(/[↑↓]/g, '').trim()).filter(Boolean), ['_id', 'code', 'level', 'message', 'service.name']);
      assert.equal(await text(page, '#dbx-browse-content tbody tr:first-child td:first-child'), 'log-001');
      await page.click('#dbx-browse-next');
      await page.waitForFunction(() => document.querySelector('#dbx-browse-content tbody tr:first-child td:first-child')?.textContent === 'log-051');
      await page.fill('#dbx-browse-search', 'timeout');
      await page.press('#dbx-browse-search', 'Enter');
      await page.waitForFunction(() => /records match/.test(document.getElementById('dbx-browse-title').textContent));
      assert.equal(await page.locator('#dbx-browse-content tbody tr').count(), 12);
      assert.equal(await text(page, '#dbx-browse-content tbody tr:first-child td:first-child'), 'log-010');
      await page.screenshot({ path: path.join(ctx.shotsDir, 'es-browse-search.png') });

      await openBrowse(page, 'books');
      assert.equal(await page.locator('#dbx-browse-content img, #dbx-browse-content b').count(), 0);
      assert.equal(await page.locator('#dbx-browse-content td', { hasText: '<img src=x onerror="window.__esMarkup=1"><b>Bold</b>' }).count(), 1);
      assert.equal(await page.locator('#dbx-browse-content td', { hasText: '["sf","classic"]' }).count(), 1);
      assert.equal(await page.evaluate(() => window.__esMarkup), undefined);
    }
  },
  {
    name: 'Elasticsearch: Edit-Mode refused, quill and AI modes hidden, ES|QL editor and run; the cluster gets no write',
    async run(page, ctx) {
      await connectToStandin(page, ctx);
      ctx.es.record.length = 0;
      await page.click('#dbx-mode-badge');
      await waitForToast(page, 'Elasticsearch is read-only in Quillbox v1. Use Browse or ES|QL in pro mode.');
      assert.equal(await page.isVisible('#dbx-edit-mode-modal'), false);
      assert.equal(await text(page, '#dbx-mode-badge'), 'Read-only');

      await page.click('#dbx-table-list .dbx-table-item[data-table="books"]');
      await page.waitForSelector('#dbx-browse-content .dbx-table');
      await page.click('#dbx-tab-query');
      assert.equal(await page.isVisible('#dbx-mode-guided'), false);
      assert.equal(await page.isVisible('#dbx-mode-ai'), false);
      assert.equal(await text(page, 'label[for="dbx-sql-input"]'), 'ES|QL');
      assert.equal(await page.inputValue('#dbx-sql-input'), 'FROM books | LIMIT 20');
      // The editor's Run button belongs to the pro-mode editor; the query goes
      // through the page's own transport here, as the button will send it.
      const run = (sql) => page.evaluate(async (query) => {
        const body = new URLSearchParams({ action: 'quillbox_ajax', sub_action: 'sql_run', nonce: window.quillboxVars.nonce || '', sql: query });
        const response = await fetch(window.quillboxVars.ajaxUrl, { method: 'POST', body });
        return response.json();
      }, sql);
      const answer = await run(await page.inputValue('#dbx-sql-input'));
      assert.equal(answer.success, true, JSON.stringify(answer));
      assert.equal(answer.data.rows.length, 4);
      assert.equal(answer.data.rows[0]['author.name'], 'Frank Herbert');
      const refused = await run('FROM books | DROP title');
      assert.equal(refused.data.message, 'Keyword or API "DROP" is not allowed \u2014 Elasticsearch is read-only in Quillbox v1.');
      const sent = ctx.es.record.map((r) => `${r.method} ${r.path}`).filter((line) => !line.startsWith('GET '));
      assert.deepEqual(sent, ['POST /books/_search', 'POST /_query'], 'only searches and the one ES|QL read reached the cluster');
    }
  },
];
