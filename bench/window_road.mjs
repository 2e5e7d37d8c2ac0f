// The window's own road, measured in the real window (WebKitGTK, on the
// display the caller gives): a page script (bench/window/road.js) times the
// page -> host -> page road of a connection status and a 50-row browse page,
// and one sql_export of 500,000 texts of 500 characters read into a value in
// the page. The references, in the same run and alternated with the window's
// runs: the same commands as loopback HTTP round trips to the test host (one
// kept-alive connection), and `sqlite3 -json` of the same column. Memory: the
// peak of the window's processes (UI, web and network: their anonymous pages,
// plus the machine's shared memory, where a reply handed over as a memory file
// lives) above the idle size just before the export, sampled every 10 ms,
// against the reply's size.
// Usage: node bench/window_road.mjs [--app build/src/shell/quillbox-selftest]
//   [--host build/src/testhost/quillbox-testhost] [--rounds 3] [--table-rows]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost } from './bench_support.mjs';
import { tableRow } from './table_row.mjs';
import { windowSession } from './window_session.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => { const i = args.indexOf(name); return i === -1 ? fallback : args[i + 1]; };
const appCommand = option('--app', path.resolve(here, '../build/src/shell/quillbox-selftest'));
const hostCommand = option('--host', path.resolve(here, '../build/src/testhost/quillbox-testhost'));
const rounds = Number(option('--rounds', 3));
const tableRows = args.includes('--table-rows');
const CALLS = 200;
const CALL_GOAL = 2;
const EXPORT_GOAL = 1.5;
const MEMORY_GOAL = 2;
const MiB = 1024 * 1024;

const median = (list) => { const s = [...list].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// The texts of the export, as build/bench/quillbox_bench makes them.
function textsDatabase() {
  const dir = process.env.QB_BENCH_DIR || '/tmp/quillbox-bench';
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'window-road.db');
  const count = () => { try { return execFileSync('sqlite3', [file, 'SELECT count(*) FROM long500']).toString().trim(); } catch { return ''; } };
  if (count() !== '500000') {
    process.stderr.write(`building ${file} ...\n`);
    execFileSync('sqlite3', [file], { input: `DROP TABLE IF EXISTS long500;
      CREATE TABLE long500 (id INTEGER PRIMARY KEY, body TEXT);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000)
      INSERT INTO long500 SELECT i, substr(i || ' ' || printf('%.500c', 'x'), 1, 500) FROM n;` });
  }
  return file;
}

// A process's own memory: its anonymous resident pages.
function anonymousBytes(pid) {
  try {
    const match = /RssAnon:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return match ? Number(match[1]) * 1024 : 0;
  } catch { return 0; }
}

// The machine's shared memory, where a reply handed over as a memory file
// lives, counted once however many processes map it.
function sharedBytes() {
  const match = /^Shmem:\s+(\d+) kB/m.exec(fs.readFileSync('/proc/meminfo', 'utf8'));
  return match ? Number(match[1]) * 1024 : 0;
}

// The process and every process below it.
function processTree(root) {
  const parents = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone meanwhile */ }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) for (const [pid, parent] of parents) if (parent === tree[i]) tree.push(pid);
  return tree;
}

// One window session: the page script's figures and the memory around the export.
async function windowRun(database, work) {
  let idle = 0, peak = 0, sampler = null;
  const reports = await windowSession({
    app: appCommand, script: path.join(here, 'window/road.js'), values: { DATABASE: database, CALLS }, work,
    onReport: (report, pid) => {
      if (!report.idle || sampler) return;
      const sample = () => processTree(pid).reduce((sum, child) => sum + anonymousBytes(child), sharedBytes());
      idle = sample();
      peak = idle;
      sampler = setInterval(() => { peak = Math.max(peak, sample()); }, 10);
    },
  }).finally(() => clearInterval(sampler));
  const figures = reports.find((report) => !report.idle);
  if (!figures) throw new Error('the window reported no figures');
  return { ...figures, peak_above_idle: peak - idle };
}

// The same calls as loopback HTTP round trips, each sent when the one before
// was answered, timed as the page times its own: the mean over the run.
async function httpRun(host) {
  const call = async (command, body) => {
    const response = await fetch(`${host.url}invoke/${command}`, { method: 'POST', body: JSON.stringify(body),
      headers: { 'Content-Type': 'application/json', 'X-Quillbox-Token': host.token } });
    return response.json();
  };
  const browse = { params: { action: 'quillbox_ajax', nonce: 'x', sub_action: 'table_browse', table: 'long500', page: '1', per_page: '50' } };
  const meanOf = async (command, body) => {
    const started = performance.now();
    for (let i = 0; i < CALLS; i++) await call(command, body);
    return (performance.now() - started) / CALLS;
  };
  await meanOf('connection_status', {});
  await meanOf('quillbox_ajax', browse);
  return { status_ms: await meanOf('connection_status', {}), browse_ms: await meanOf('quillbox_ajax', browse) };
}

// The reply's size, as the test host sends the same export.
async function exportBytes(host) {
  const response = await fetch(`${host.url}invoke/quillbox_ajax`, { method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Quillbox-Token': host.token },
    body: JSON.stringify({ params: { action: 'quillbox_ajax', nonce: 'x', sub_action: 'sql_export', sql: 'SELECT body FROM long500' } }) });
  return (await response.arrayBuffer()).byteLength;
}

function sqliteJsonMs(database) {
  const started = performance.now();
  execFileSync('sqlite3', ['-json', database, 'SELECT body FROM long500'], { stdio: ['ignore', 'ignore', 'inherit'] });
  return performance.now() - started;
}

function memoryRow(what, oursMiB, referenceMiB, who, goal) {
  const ratio = oursMiB / referenceMiB;
  return `${'Window'.padEnd(11)} ${what.padEnd(46)} ${oursMiB.toFixed(0).padStart(8)} MiB ${referenceMiB.toFixed(0).padStart(8)} MiB ` +
    `${who.padEnd(9)} ${ratio.toFixed(2).padStart(6)} ${goal.toFixed(2).padStart(6)}${ratio > goal ? '  MISSED' : ''}`;
}

async function main() {
  const database = textsDatabase();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillbox-road-'));
  const env = { ...process.env, XDG_CONFIG_HOME: path.join(work, 'host-config'), XDG_DATA_HOME: path.join(work, 'host-data') };
  const host = await startHost(hostCommand, env);
  try {
    const connected = await fetch(`${host.url}invoke/connection_connect`, { method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Quillbox-Token': host.token },
      body: JSON.stringify({ config: { id: '', name: 'road', engine: 'sqlite', host: '', port: 0, user: '', password: '', database: '', path: database }, save: false }) });
    if (!connected.ok) throw new Error('the test host did not connect: ' + await connected.text());
    const replyBytes = await exportBytes(host);
    const windowRuns = [], httpRuns = [], shellRuns = [];
    for (let round = 0; round < rounds; round++) {
      process.stderr.write(`window road: round ${round + 1} of ${rounds} ...\n`);
      windowRuns.push(await windowRun(database, work));
      httpRuns.push(await httpRun(host));
      shellRuns.push(sqliteJsonMs(database));
    }
    for (const run of windowRuns) {
      if (run.export_values !== 500000) throw new Error(`the window's export answered ${run.export_values} values`);
    }
    const pick = (runs, key) => median(runs.map((run) => run[key]));
    const rows = [
      tableRow('Window', 'connection_status: window road / HTTP', pick(windowRuns, 'status_ms'), pick(httpRuns, 'status_ms'), 'testhost', CALL_GOAL),
      tableRow('Window', 'browse 50 rows: window road / HTTP', pick(windowRuns, 'browse_ms'), pick(httpRuns, 'browse_ms'), 'testhost', CALL_GOAL),
      tableRow('Window', 'sql_export 500,000 texts of 500 / sqlite3 -json', pick(windowRuns, 'export_ms'), median(shellRuns), 'sqlite3', EXPORT_GOAL),
      memoryRow('sql_export 500,000 texts: peak above idle', pick(windowRuns, 'peak_above_idle') / MiB, replyBytes / MiB, 'reply', MEMORY_GOAL),
    ];
    if (!tableRows) console.log(`window road, medians of ${rounds} alternated rounds (calls: means of ${CALLS} in a row):`);
    for (const row of rows) console.log(row);
  } finally {
    host.child.kill('SIGTERM');
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => { console.error(error.message || error); process.exit(1); });
