// The AI chat over quillbox-testhost, as the page will call it: settings
// through ai_settings_set, the history as JSON text through the transport,
// and a loopback provider stand-in that answers and records.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { checkRunner, hostCalls, startTesthost } from '../support/testhost.mjs';
import { startAiStandIn } from '../support/ai_stand_in.mjs';

const [testhost] = process.argv.slice(2);
const home = mkdtempSync(join(tmpdir(), 'qb-ai-chat-http-'));
const provider = await startAiStandIn();
const { child, url, token } = await startTesthost(testhost, { XDG_CONFIG_HOME: join(home, 'config') });
const { check, finish } = checkRunner();
const { invoke, ajax } = hostCalls(url, token);
const ask = (question, table = '') =>
  ajax('ai_chat', { messages: JSON.stringify([{ role: 'user', content: question }]), table });

await check('a provider configured in the settings makes the chat ready', async () => {
  const settings = { active_provider: 'custom', model: 'stand-in', base_url: provider.baseUrl, product_id: '', api_key: null, clear_key: false };
  const saved = await invoke('ai_settings_set', { settings });
  assert.equal(saved.body, true, JSON.stringify(saved.body));
  await invoke('connection_connect', { config: { engine: 'sqlite', path: join(home, 'shop.db') }, save: false });
  await ajax('edit_mode_set', { enabled: '1', confirm: 'Edit-Mode' });
  await ajax('sql_run', { sql: 'CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)' });
  await ajax('sql_run', { sql: "INSERT INTO items (name) VALUES ('pen'), ('ink')" });
  await ajax('edit_mode_set', { enabled: '0' });
  const status = await invoke('connection_status', {});
  assert.equal(status.body.ai_ready, true);
});
await check('a turn answers with the reply, the capped SQL and its rows', async () => {
  provider.queue('Two items.\n```sql\nSELECT name FROM items ORDER BY id\n```');
  const { status, body } = await ask('What items are there?', 'items');
  assert.equal(status, 200, JSON.stringify(body));
  assert.equal(body.success, true, JSON.stringify(body));
  assert.deepEqual(Object.keys(body.data), ['reply', 'result', 'sql', 'steps_sql']);
  assert.equal(body.data.reply, 'Two items.');
  assert.equal(body.data.sql, 'SELECT name FROM items ORDER BY id LIMIT 200');
  assert.deepEqual(body.data.steps_sql, ['SELECT name FROM items ORDER BY id']);
  assert.deepEqual(body.data.result.rows, [{ name: 'pen' }, { name: 'ink' }]);
  const sent = JSON.parse(provider.requests.at(-1).body);
  assert.equal(provider.requests.at(-1).path, '/chat/completions');
  assert.match(sent.messages[0].content, /\nEngine: sqlite\. Tables: items\nFocus table `items` columns: id, name\nRules:/);
  assert.deepEqual(sent.messages.slice(1), [{ content: 'What items are there?', role: 'user' }]);
});
await check('a write the provider proposes is refused and nothing changes', async () => {
  await ajax('edit_mode_set', { enabled: '1', confirm: 'Edit-Mode' });
  provider.queue('Cleared.\n```sql\nDELETE FROM items\n```');
  provider.queue('I cannot change data.');
  const { body } = await ask('Clear the items');
  await ajax('edit_mode_set', { enabled: '0' });
  assert.equal(body.data.reply, 'I cannot change data.');
  assert.equal(body.data.result, null);
  const count = await ajax('sql_run', { sql: 'SELECT COUNT(*) AS n FROM items' });
  assert.equal(count.body.data.rows[0].n, 2);
});
await check('a provider error rejects the command with its text', async () => {
  provider.queue('busy', 429);
  const { status, body } = await ask('Again?');
  assert.equal(status, 400);
  assert.equal(body, 'AI provider error (429 Too Many Requests): {"error":{"message":"busy"}}');
});

child.kill('SIGTERM');
await provider.close();
rmSync(home, { recursive: true, force: true });
finish();
