// The test bridge's contract: loopback only, the two start lines, assets with
// the injected interface first, token and origin checks, 200/400 answers,
// the Host check, pickers from QUILLBOX_TESTHOST_PICK, the opener's record,
// command_stop beside a running command, SIGTERM.
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import http from 'node:http';
import { checkRunner, startTesthost } from '../support/testhost.mjs';

const [testhost, pageState] = process.argv.slice(2);
const hasPage = pageState === 'with-page';
const home = mkdtempSync(join(tmpdir(), 'qb-testhost-'));
const { child, lines } = await startTesthost(testhost, {
  XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data'), QUILLBOX_TESTHOST_PICK: '/tmp/picked.db',
});
// The contract fixes the order of the two start lines, so they are read by position.
const url = lines[0].replace('QUILLBOX_TESTHOST_URL=', '');
const token = lines[1].replace('QUILLBOX_TESTHOST_TOKEN=', '');
const { check, finish } = checkRunner();
const invoke = (command, args, headers = {}) => fetch(`${url}invoke/${encodeURIComponent(command)}`, {
  method: 'POST', headers: { 'X-Quillbox-Token': token, 'Content-Type': 'application/json', ...headers },
  body: typeof args === 'string' ? args : JSON.stringify(args),
});

await check('start lines name a loopback URL and a token', () => {
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
  assert.match(token, /^[0-9a-f]{32,}$/);
});
await check('the start page carries the injected interface before its own scripts', async () => {
  if (!hasPage) { console.log('skip - ui/index.html is not there yet'); return; }
  const html = await (await fetch(url)).text();
  const injected = html.indexOf('window.__QUILLBOX__');
  assert.ok(injected > 0);
  const firstOwnScript = html.indexOf('<script', html.indexOf('</script>'));
  assert.ok(firstOwnScript < 0 || injected < firstOwnScript);
});
await check('Font Awesome is served from the bundle', async () => {
  const response = await fetch(`${url}vendor/fontawesome/css/icons.min.css`);
  assert.equal(response.status, 200);
  assert.match(response.headers.get('content-type'), /text\/css/);
});
await check('a resolved command answers 200 with its JSON', async () => {
  const response = await invoke('theme_set', { theme: ' Dark ' });
  assert.equal(response.status, 200);
  assert.deepEqual(await response.json(), { preference: 'dark' });
  assert.ok(existsSync(join(home, 'config', 'quillbox', 'config.json')));
});
await check('a rejected command answers 400 with the text', async () => {
  const response = await invoke('Theme_get', {});
  assert.equal(response.status, 400);
  assert.equal(await response.json(), 'Command Theme_get not found');
});
await check('a wrong token, no token or a foreign origin runs nothing', async () => {
  for (const headers of [{ 'X-Quillbox-Token': 'wrong' }, { Origin: 'http://evil.example' }]) {
    const response = await invoke('theme_set', { theme: 'light' }, headers);
    assert.equal(response.status, 403);
  }
  const bare = await fetch(`${url}invoke/theme_set`, { method: 'POST', body: '{"theme":"light"}' });
  assert.equal(bare.status, 403);
  assert.deepEqual(await (await invoke('theme_get', {})).json(), { preference: 'dark' });
});
await check('only requests named to its own address and port are answered', async () => {
  const { port } = new URL(url);
  const get = (path, host, extra = {}) => new Promise((resolve, reject) => {
    const headers = { Host: host, ...extra };
    const request = http.request({ host: '127.0.0.1', port, path, method: 'GET', headers, setHost: false }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    request.on('error', reject);
    request.end();
  });
  const opened = { 'X-Quillbox-Token': token };
  assert.equal(await get('/vendor/fontawesome/css/icons.min.css', `127.0.0.1:${port}`), 200);
  assert.equal(await get('/__opened', `127.0.0.1:${port}`, opened), 200);
  for (const host of [`localhost:${port}`, 'rebound.example', `rebound.example:${port}`, `127.0.0.1:${Number(port) + 1}`,
                      '127.0.0.1', `[::1]:${port}`, `127.0.0.1.evil:${port}`]) {
    assert.equal(await get('/vendor/fontawesome/css/icons.min.css', host), 403, `asset with Host ${host}`);
    assert.equal(await get('/__opened', host, opened), 403, `call with Host ${host}`);
  }
});
await check('pickers answer QUILLBOX_TESTHOST_PICK', async () => {
  assert.equal(await (await invoke('pick_sql_file', {})).json(), '/tmp/picked.db');
});
await check('the opener records web addresses and refuses others', async () => {
  assert.equal((await invoke('plugin:opener|open_url', { url: 'https://example.org/' })).status, 200);
  assert.equal((await invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })).status, 400);
  const opened = await fetch(`${url}__opened`, { headers: { 'X-Quillbox-Token': token } });
  assert.deepEqual(await opened.json(), ['https://example.org/']);
  assert.equal((await fetch(`${url}__opened`)).status, 403);
});
await check('command_stop is answered beside the running command, which answers Stopped.', async () => {
  const config = { engine: 'sqlite', path: join(home, 'stop.db') };
  assert.equal((await invoke('connection_connect', { config, save: false })).status, 200);
  const endless = 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c';
  const running = invoke('quillbox_ajax', { params: { sub_action: 'sql_run', sql: endless } });
  // The stop answers false until the query has begun on the command thread.
  while (!(await (await invoke('command_stop', {})).json())) { /* polled */ }
  const stopped = await running;
  assert.equal(stopped.status, 200);
  assert.deepEqual((await stopped.json()).data.message, 'Stopped.');
  assert.deepEqual(await (await invoke('command_stop', {})).json(), false);
  assert.deepEqual(await (await invoke('theme_get', {})).json(), { preference: 'dark' });
});
await check('SIGTERM ends it', async () => {
  const ended = new Promise((resolve) => child.on('exit', resolve));
  child.kill('SIGTERM');
  await ended;
});
rmSync(home, { recursive: true, force: true });
finish();
