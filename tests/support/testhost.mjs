// Shared by the scripts that drive quillbox-testhost over HTTP: starting it
// and reading its two start lines, calling it, and a tiny check runner that
// ends with "N passed, N failed".
import { spawn } from 'node:child_process';

// How long the testhost may take to start, and a call to be answered: far
// more than the busiest machine needs, so that passing it is a fault.
const BOUND_MS = 120000;

// Starts the testhost with the given environment; resolves once both start
// lines are printed, with the lines in the order they came.
export async function startTesthost(binary, env) {
  const child = spawn(binary, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      reject(new Error(`testhost did not print its address within ${BOUND_MS / 1000} s`));
    }, BOUND_MS);
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if ((text.match(/\n/g) || []).length >= 2) {
        clearTimeout(timer);
        resolve(text.split('\n'));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`testhost ended early with ${code}`));
    });
  });
  const value = (prefix) => (lines.find((line) => line.startsWith(prefix)) || '').slice(prefix.length);
  return { child, lines, url: value('QUILLBOX_TESTHOST_URL='), token: value('QUILLBOX_TESTHOST_TOKEN=') };
}

// The testhost's two doors as the page uses them: `invoke` posts a host command with the
// session token and resolves with the status and the JSON body; `ajax` sends one action
// through the transport with every field as text, the way the page does.
export function hostCalls(url, token) {
  async function invoke(command, args) {
    const response = await fetch(`${url}invoke/${command}`, {
      method: 'POST', headers: { 'X-Quillbox-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify(args), signal: AbortSignal.timeout(BOUND_MS),
    });
    return { status: response.status, body: await response.json() };
  }
  const ajax = (subAction, fields = {}) =>
    invoke('quillbox_ajax', { params: { action: 'quillbox_ajax', sub_action: subAction, nonce: 'n', ...fields } });
  return { invoke, ajax };
}

export function checkRunner() {
  let passed = 0;
  let failed = 0;
  return {
    async check(name, body) {
      try { await body(); passed += 1; console.log(`ok - ${name}`); }
      catch (error) { failed += 1; console.log(`FAIL - ${name}: ${error.message}`); }
    },
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed === 0 ? 0 : 1);
    },
  };
}
