// The window's own road, measured in the real window (WebKitGTK, on the
// display the caller gives): a page script (bench/window/road.js) times the
// page -> host -> page road of a connection status and a 50-row browse page,
// and one sql_export of 500,000 texts of 500 characters read into a value in
// the page. The references, in the same run and alternated with the window's
// runs: the same commands as plain HTTP round trips to the test host over one
// kept-alive loopback connection (the request written and the response read
// to its Content-Length as bytes, as any HTTP client must at least do), and
// `sqlite3 -json` of the same column written to a file. The texts read like
// prose, and about one in a thousand holds quotes, a backslash, control
// characters and characters outside Latin-1, as build/bench/quillbox_bench
// makes them. Memory: the sum over the window's processes (UI, web and
// network) of what each holds above its own idle size just before the
// export: its resident size, plus the pages of memory files the processes
// hold open but no process maps. The peak is each process's own peak
// (the kernel's, reset at the idle moment); "after" is what is still held
// once the page has let the value go and the figure has settled (or five
// seconds have passed).
// Usage: node bench/window_road.mjs [--app build/src/shell/quillbox-selftest]
//   [--host build/src/testhost/quillbox-testhost] [--rounds 3] [--table-rows]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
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
// Back near idle: what stays once the value is let go, against the reply.
const AFTER_GOAL = 0.25;
const MiB = 1024 * 1024;

const median = (list) => { const s = [...list].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

// The texts of the export, made as build/bench/quillbox_bench makes its own:
// prose, cut at a place that moves from row to row, and in every thousandth
// row quotes, a backslash, a tab, U+0001, a newline, é, ✓ and an emoji.
function textsDatabase() {
  const dir = process.env.QB_BENCH_DIR || '/tmp/quillbox-bench';
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'window-road-texts.db');
  const ready = () => {
    try {
      return execFileSync('sqlite3', [file, 'SELECT (SELECT count(*) FROM long500) || (SELECT count(*) FROM long500 ' +
        'WHERE id = 1000 AND instr(body, char(128512)) > 0)'], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim() === '5000001';
    } catch { return false; }
  };
  if (!ready()) {
    process.stderr.write(`building ${file} ...\n`);
    const prose = "'Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore. '";
    const mixed = "'Say \"hi\" \\ ' || char(9) || char(1) || char(10) || ' caf\u00e9 \u2713 ' || char(128512) || ' '";
    const body = `substr(i || ' ' || CASE WHEN i % 1000 = 0 THEN ${mixed} ELSE '' END || substr(${prose}, 1 + i % 40) || ` +
      `replace(printf('%.7c', '*'), '*', ${prose}), 1, 500)`;
    execFileSync('sqlite3', [file], { input: `BEGIN; DROP TABLE IF EXISTS long500;
      CREATE TABLE long500 (id INTEGER PRIMARY KEY, body TEXT);
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000)
      INSERT INTO long500 SELECT i, ${body} FROM n; COMMIT;` });
  }
  return file;
}

// The steps the driver has taken, which the page script waits for.
function driverStep(database, step) {
  execFileSync('sqlite3', [database, `CREATE TABLE IF NOT EXISTS road_go (step TEXT); INSERT INTO road_go VALUES ('${step}');`]);
}

function clearSteps(database) {
  execFileSync('sqlite3', [database, 'DROP TABLE IF EXISTS road_go; CREATE TABLE road_go (step TEXT);']);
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

// A process's resident size and its peak since the last reset, from the
// kernel's own counters: reading them costs the process nothing, where
// walking its pages for the proportional size (smaps_rollup) holds up its
// every mapping change for tens of milliseconds and slowed the very export
// measured. Pages that several of the processes map count in each, which
// can only make the figure larger.
function residentOf(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (key) => Number((new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status) || [0, 0])[1]) * 1024;
    return { now: kib('VmRSS'), peak: kib('VmHWM') };
  } catch { return { now: 0, peak: 0 }; }
}

// Starts each process's peak afresh from its present size.
function resetPeaks(pids) {
  for (const pid of pids) { try { fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'); } catch { /* gone */ } }
}

// The pages of the memory files the processes hold open that none of them
// maps (a mapped file's resident pages are in the mapper's size already).
function unmappedMemoryFileBytes(pids) {
  const open = new Map();
  for (const pid of pids) {
    let fds = [];
    try { fds = fs.readdirSync(`/proc/${pid}/fd`); } catch { continue; }
    for (const fd of fds) {
      try {
        if (!fs.readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('/memfd:')) continue;
        const stat = fs.statSync(`/proc/${pid}/fd/${fd}`);
        open.set(stat.ino, stat.blocks * 512);
      } catch { /* closed meanwhile */ }
    }
  }
  if (open.size === 0) return 0;
  for (const pid of pids) {
    try {
      for (const line of fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')) {
        if (line.includes('/memfd:')) open.delete(Number(line.split(/\s+/)[4]));
      }
    } catch { /* gone meanwhile */ }
  }
  let bytes = 0;
  for (const size of open.values()) bytes += size;
  return bytes;
}

// What the window's processes hold above their own idle sizes: now, or at
// their peaks since the idle moment.
function heldAbove(pids, idle, key) {
  let bytes = unmappedMemoryFileBytes(pids);
  for (const pid of pids) bytes += residentOf(pid)[key] - (idle.get(pid) || 0);
  return bytes;
}

// One window session: the page script's figures and the memory around the export.
async function windowRun(database, work) {
  clearSteps(database);
  let pids = [], idle = new Map(), files = 0, sampler = null, peak = 0, after = 0;
  const settle = async () => {
    // Settled means the figure has stayed within 2 MiB for two seconds
    // (samples every 250 ms), at most ten seconds on.
    let samples = [heldAbove(pids, idle, 'now')];
    for (let tries = 0; tries < 40; tries++) {
      await new Promise((resolve) => setTimeout(resolve, 250));
      samples = [...samples.slice(-7), heldAbove(pids, idle, 'now')];
      if (samples.length === 9 && Math.max(...samples) - Math.min(...samples) < 2 * MiB) break;
    }
    return samples[samples.length - 1];
  };
  const reports = await windowSession({
    app: appCommand, script: path.join(here, 'window/road.js'), values: { DATABASE: database, CALLS }, work,
    onReport: (report, pid) => {
      if (report.idle) {
        pids = processTree(pid);
        resetPeaks(pids);
        idle = new Map(pids.map((child) => [child, residentOf(child).now]));
        // Memory files no process maps are in no peak: they are sampled.
        sampler = setInterval(() => { files = Math.max(files, unmappedMemoryFileBytes(pids)); }, 100);
        driverStep(database, 'idle');
      } else {
        clearInterval(sampler);
        peak = heldAbove(pids, idle, 'peak') + files;
        process.stderr.write(`window road: peaks above idle ${pids.map((child) =>
          `${child} ${((residentOf(child).peak - (idle.get(child) || 0)) / MiB).toFixed(0)} MiB`).join(', ')}, ` +
          `memory files no process maps ${(files / MiB).toFixed(0)} MiB\n`);
        settle().then((held) => { after = held; driverStep(database, 'after'); });
      }
    },
  }).finally(() => clearInterval(sampler));
  const figures = reports.find((report) => !report.idle);
  if (!figures) throw new Error('the window reported no figures');
  if (pids.length < 3) process.stderr.write(`window road: only ${pids.length} window processes were measured\n`);
  return { ...figures, peak_above_idle: peak, after_above_idle: after };
}

// One kept-alive loopback connection to the test host: each call writes its
// request and reads the response's bytes to its Content-Length.
function httpConnection(host) {
  const url = new URL(host.url);
  const socket = net.connect({ host: url.hostname, port: Number(url.port) });
  socket.setNoDelay(true);
  // The bytes read and not yet taken: a list of chunks, joined only when a
  // whole response is there, so that a large one is not copied per chunk.
  let chunks = [], held = 0, head = null, bodyBytes = 0, waiting = null;
  const take = () => {
    if (!waiting) return;
    if (head === null) {
      const joined = chunks.length > 1 ? Buffer.concat(chunks) : chunks[0];
      chunks = joined ? [joined] : [];
      const headEnd = joined ? joined.indexOf('\r\n\r\n') : -1;
      if (headEnd < 0) return;
      head = joined.subarray(0, headEnd).toString('latin1');
      const length = /\r\ncontent-length:\s*(\d+)/i.exec(head);
      if (!length) { waiting.reject(new Error('the test host answered without a Content-Length: ' + head)); return; }
      bodyBytes = Number(length[1]);
      chunks = [joined.subarray(headEnd + 4)];
      held = chunks[0].length;
    }
    if (held < bodyBytes) return;
    const all = chunks.length > 1 ? Buffer.concat(chunks) : chunks[0];
    const body = all.subarray(0, bodyBytes);
    const rest = all.subarray(bodyBytes);
    chunks = rest.length ? [rest] : [];
    held = rest.length;
    const done = waiting, status = head;
    waiting = null;
    head = null;
    if (!/^HTTP\/1\.1 200/.test(status)) done.reject(new Error('the test host answered ' + status.split('\r\n')[0]));
    else done.resolve(body);
  };
  socket.on('data', (chunk) => { chunks.push(chunk); held += chunk.length; take(); });
  socket.on('error', (error) => { if (waiting) waiting.reject(error); });
  const ready = new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
  const call = (command, body) => new Promise((resolve, reject) => {
    const payload = Buffer.from(JSON.stringify(body));
    waiting = { resolve, reject };
    socket.write(Buffer.concat([Buffer.from(`POST /invoke/${command} HTTP/1.1\r\nHost: ${url.host}\r\n` +
      `Content-Type: application/json\r\nX-Quillbox-Token: ${host.token}\r\nContent-Length: ${payload.length}\r\n\r\n`), payload]));
  });
  return { ready, call, close: () => socket.destroy() };
}

// The same calls as plain HTTP round trips, each sent when the one before
// was answered, timed as the page times its own: the mean over the run.
async function httpRun(host) {
  const connection = httpConnection(host);
  await connection.ready;
  try {
    const browse = { params: { action: 'quillbox_ajax', nonce: 'x', sub_action: 'table_browse', table: 'long500', page: '1', per_page: '50' } };
    const meanOf = async (command, body) => {
      const started = performance.now();
      for (let i = 0; i < CALLS; i++) await connection.call(command, body);
      return (performance.now() - started) / CALLS;
    };
    await meanOf('connection_status', {});
    await meanOf('quillbox_ajax', browse);
    return { status_ms: await meanOf('connection_status', {}), browse_ms: await meanOf('quillbox_ajax', browse) };
  } finally {
    connection.close();
  }
}

async function hostCall(host, command, body) {
  const connection = httpConnection(host);
  await connection.ready;
  try { return await connection.call(command, body); } finally { connection.close(); }
}

// `sqlite3 -json` of the same column, written to a file as a user would.
function sqliteJsonMs(database, file) {
  const out = fs.openSync(file, 'w');
  try {
    const started = performance.now();
    execFileSync('sqlite3', ['-json', database, 'SELECT body FROM long500'], { stdio: ['ignore', out, 'inherit'] });
    return performance.now() - started;
  } finally {
    fs.closeSync(out);
    fs.rmSync(file, { force: true });
  }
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
  clearSteps(database);
  const host = await startHost(hostCommand, env);
  try {
    await hostCall(host, 'connection_connect',
      { config: { id: '', name: 'road', engine: 'sqlite', host: '', port: 0, user: '', password: '', database: '', path: database }, save: false });
    const replyBytes = (await hostCall(host, 'quillbox_ajax',
      { params: { action: 'quillbox_ajax', nonce: 'x', sub_action: 'sql_export', sql: 'SELECT body FROM long500' } })).length;
    const windowRuns = [], httpRuns = [], shellRuns = [];
    for (let round = 0; round < rounds; round++) {
      process.stderr.write(`window road: round ${round + 1} of ${rounds} ...\n`);
      windowRuns.push(await windowRun(database, work));
      httpRuns.push(await httpRun(host));
      shellRuns.push(sqliteJsonMs(database, path.join(work, 'sqlite3.json')));
    }
    for (const run of windowRuns) {
      if (run.export_values !== 500000 || !run.export_exact) {
        throw new Error(`the window's export answered ${run.export_values} values${run.export_exact ? '' : ', not the texts stored'}`);
      }
    }
    const pick = (runs, key) => median(runs.map((run) => run[key]));
    const rows = [
      tableRow('Window', 'connection_status: window road / HTTP', pick(windowRuns, 'status_ms'), pick(httpRuns, 'status_ms'), 'testhost', CALL_GOAL),
      tableRow('Window', 'browse 50 rows: window road / HTTP', pick(windowRuns, 'browse_ms'), pick(httpRuns, 'browse_ms'), 'testhost', CALL_GOAL),
      tableRow('Window', 'sql_export 500,000 texts of 500 / sqlite3 -json', pick(windowRuns, 'export_ms'), median(shellRuns), 'sqlite3', EXPORT_GOAL),
      memoryRow('sql_export 500,000 texts: peak above idle', pick(windowRuns, 'peak_above_idle') / MiB, replyBytes / MiB, 'reply', MEMORY_GOAL),
      memoryRow('sql_export 500,000 texts: held after', pick(windowRuns, 'after_above_idle') / MiB, replyBytes / MiB, 'reply', AFTER_GOAL),
    ];
    if (!tableRows) console.log(`window road, medians of ${rounds} alternated rounds (calls: means of ${CALLS} in a row):`);
    for (const row of rows) console.log(row);
  } finally {
    host.child.kill('SIGTERM');
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((error) => { console.error(error.message || error); process.exit(1); });
