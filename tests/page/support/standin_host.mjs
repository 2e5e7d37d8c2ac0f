// A stand-in for quillbox-testhost, for working on the page before the real host is
// built: it speaks the same HTTP contract (the URL and token lines, /invoke/<command>,
// the injected interface) and answers the commands the page uses for SQLite files
// through the sqlite3 command-line tool. The page tests run against the real host
// whenever it exists; this file is only picked when it does not.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
const uiDir = path.join(repo, 'ui');
const faDir = path.join(repo, 'node_modules/@fortawesome/fontawesome-free');
const token = crypto.randomBytes(16).toString('hex');
const configDir = path.join(process.env.XDG_CONFIG_HOME || '/tmp', 'quillbox');
const configFile = path.join(configDir, 'config.json');

const MIME = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.ttf': 'font/ttf' };

let store = { edit_mode: false, tour_dismissed: true, connections: [], locale: '', theme: '' };
try { store = { ...store, ...JSON.parse(fs.readFileSync(configFile, 'utf8')) }; } catch { /* first start */ }
const passwords = {};
let active = null;

function save() {
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(configFile, JSON.stringify(store, null, 2));
}

function sql(db, text) {
  const out = execFileSync('sqlite3', ['-bail', '-json', db, text], { encoding: 'utf8', maxBuffer: 64 << 20 });
  return out.trim() ? JSON.parse(out) : [];
}

function quote(name) {
  if (!String(name).split('.').every((part) => /^[A-Za-z_][A-Za-z0-9_]*$/.test(part))) throw new Error('Invalid identifier.');
  return String(name).split('.').map((part) => `"${part}"`).join('.');
}

function status() {
  return {
    connected: !!active, engine: active ? 'sqlite' : '', database: active ? path.basename(active) : '',
    path: active ? path.basename(active) : '', edit_mode: !!store.edit_mode, tour_pending: !store.tour_dismissed,
    ai_ready: false, saved_queries: [], import_note: null
  };
}

function countLabel(n) { return String(Math.abs(Math.trunc(n))).replace(/\B(?=(\d{3})+(?!\d))/g, "'"); }

function tablesList() {
  const names = sql(active, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  const tables = names.map(({ name }) => {
    const rows = sql(active, `SELECT COUNT(*) AS n FROM "${name.replace(/"/g, '""')}"`)[0].n;
    return { name, engine: 'sqlite', rows, rows_approx: false, data_length: rows * 64, index_length: 0, data_free: 0,
      collation: '', comment: '', auto_increment: null, size_bytes: rows * 64, size_label: `${((rows * 64) / 1024).toFixed(1)} KB`,
      data_free_label: '—', rows_label: countLabel(rows) };
  });
  return { database: path.basename(active), table_count: tables.length, tables, prefix: 'app_',
    total_size_bytes: 0, total_size_label: '0 B', total_rows: 0, total_rows_label: '0' };
}

function columnsOf(table) {
  return sql(active, `PRAGMA table_info(${quote(table)})`);
}

function structure(table) {
  const cols = columnsOf(table);
  const meta = tablesList().tables.find((t) => t.name === table) || null;
  const create = sql(active, `SELECT sql FROM sqlite_master WHERE name='${table.replace(/'/g, "''")}'`)[0];
  return { table, meta, create_sql: create ? create.sql : '', indexes: [],
    columns: cols.map((c) => ({ field: c.name, type: c.type, collation: '', null: c.notnull ? 'NO' : 'YES', key: c.pk ? 'PRI' : '',
      default: c.dflt_value, extra: '', comment: '', privileges: '' })) };
}

function browse(p) {
  const table = quote(p.table);
  const cols = columnsOf(p.table);
  const page = Math.max(1, parseInt(p.page, 10) || 1);
  const perPage = Math.min(200, Math.max(1, parseInt(p.per_page, 10) || 1));
  const order = p.order_by ? ` ORDER BY ${quote(p.order_by)} ${String(p.order).toUpperCase() === 'DESC' ? 'DESC' : 'ASC'}` : '';
  const search = String(p.search || '').trim().replace(/[%_]/g, '').replace(/'/g, "''");
  const where = search ? ' WHERE ' + cols.map((c) => `CAST(${quote(c.name)} AS TEXT) LIKE '%${search}%'`).join(' OR ') : '';
  const total = sql(active, `SELECT COUNT(*) AS n FROM ${table}${where}`)[0].n;
  const text = `SELECT * FROM ${table}${where}${order} LIMIT ${perPage} OFFSET ${(page - 1) * perPage}`;
  const rows = sql(active, text);
  return { ok: true, columns: cols.map((c) => c.name), rows, page, per_page: perPage, total, has_more: rows.length === perPage,
    sql: text, elapsed_ms: 1, approx_jump: false, mode: search ? 'search' : 'offset',
    pk_columns: cols.filter((c) => c.pk).sort((a, b) => a.pk - b.pk).map((c) => c.name), search };
}

function literal(value) {
  if (value === null) return 'NULL';
  if (typeof value === 'number') return String(value);
  return `'${String(value).replace(/'/g, "''")}'`;
}

function cellUpdate(p) {
  if (!store.edit_mode) throw new Error('Edit-Mode is off.');
  const key = JSON.parse(p.pk || '{}');
  if (!Object.keys(key).length) throw new Error('Primary key required for cell update.');
  const value = p.is_null === '1' ? 'NULL' : literal(p.value);
  const where = Object.keys(key).map((k) => `${quote(k)} = ${literal(key[k])}`).join(' AND ');
  const text = `UPDATE ${quote(p.table)} SET ${quote(p.column)} = ${value} WHERE ${where}`;
  sql(active, text);
  return { ok: true, affected_rows: 1, sql: text };
}

function action(params) {
  if (!active) throw new Error('Not connected. Open Connect and choose a database.');
  switch (params.sub_action) {
    case 'tables_list': return tablesList();
    case 'table_structure': return structure(params.table);
    case 'table_browse': return browse(params);
    case 'cell_update': return cellUpdate(params);
    case 'sql_run':
      if (!store.edit_mode) throw new Error('Read-only mode: only SELECT, SHOW, DESCRIBE and EXPLAIN are allowed.');
      sql(active, params.sql);
      return { ok: true, columns: [], rows: [], row_count: 0, truncated: false, elapsed_ms: 1, sql: params.sql, affected_rows: 0 };
    case 'edit_mode_set':
      if (params.enabled === '1' && params.confirm !== 'Edit-Mode') throw new Error('Type “Edit-Mode” exactly to turn on Edit-Mode.');
      store.edit_mode = params.enabled === '1';
      save();
      return { edit_mode: store.edit_mode, label: store.edit_mode ? 'Edit-Mode' : 'Read-only' };
    default: throw new Error(`Unknown action: ${params.sub_action}`);
  }
}

function openSqlite(file) {
  if (!file) throw new Error('Choose a SQLite database file.');
  if (!fs.existsSync(file)) throw new Error(`SQLite: unable to open database file`);
  active = file;
  return status();
}

const commands = {
  connection_status: () => status(),
  connection_disconnect: () => { active = null; return status(); },
  connection_connect: ({ config, save: keep }) => {
    if (config.engine !== 'sqlite') throw new Error(`Connection refused (${config.host}:${config.port})`);
    const reply = openSqlite(config.path);
    if (keep) {
      const id = crypto.randomUUID();
      store.connections.unshift({ id, name: config.name, engine: config.engine, host: '', port: 0, user: '', database: '',
        path: config.path, password_key: id, favorite: false });
      passwords[id] = config.password;
      save();
    }
    return reply;
  },
  connection_connect_saved: ({ id }) => {
    const profile = store.connections.find((c) => c.id === id);
    if (!profile) throw new Error('Saved connection not found.');
    return openSqlite(profile.path);
  },
  connections_list: () => {
    const list = store.connections.map(({ id, name, engine, database, path: p, favorite }) => ({ id, name, engine, database, path: p, favorite }));
    return [...list.filter((c) => c.favorite), ...list.filter((c) => !c.favorite)];
  },
  connection_favorite: ({ id, favorite }) => {
    const profile = store.connections.find((c) => c.id === id);
    if (!profile) throw new Error('Saved connection not found.');
    profile.favorite = favorite === true;
    save();
    return null;
  },
  connection_delete: ({ id }) => { store.connections = store.connections.filter((c) => c.id !== id); save(); return null; },
  locale_get: () => ({ preference: store.locale || 'auto' }),
  locale_set: ({ locale }) => { store.locale = locale === 'auto' ? '' : locale; save(); return { preference: locale }; },
  theme_get: () => ({ preference: store.theme || 'system' }),
  theme_set: ({ theme }) => { store.theme = theme === 'system' ? '' : theme; save(); return { preference: theme }; },
  pick_sqlite_file: () => process.env.QUILLBOX_TESTHOST_PICK || null,
  pick_sql_file: () => process.env.QUILLBOX_TESTHOST_PICK || null,
  quillbox_ajax: ({ params }) => {
    try { return { success: true, data: action(params) }; } catch (error) {
      return { success: false, data: { message: error.message.split('\n')[0].replace(/^Error: /, '') } };
    }
  }
};

const injected = `<script>window.__QUILLBOX__={invoke:function(c,a){return fetch('/invoke/'+c,{method:'POST',headers:{'X-Quillbox-Token':${JSON.stringify(token)},'Content-Type':'application/json'},body:JSON.stringify(a||{})}).then(function(r){return r.json().then(function(j){if(r.ok){return j;}throw new Error(String(j));});});}};</script>`;

function serveAsset(req, res) {
  const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const rel = urlPath === '/' ? '/index.html' : urlPath;
  const file = rel.startsWith('/vendor/fontawesome/') ? path.join(faDir, rel.slice('/vendor/fontawesome/'.length)) : path.join(uiDir, rel);
  if (!file.startsWith(uiDir) && !file.startsWith(faDir)) { res.writeHead(404).end(); return; }
  fs.readFile(file, (error, data) => {
    if (error) { res.writeHead(404).end(); return; }
    let body = data;
    if (rel === '/index.html') body = data.toString('utf8').replace('<head>', '<head>' + injected);
    res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream' }).end(body);
  });
}

const server = http.createServer((req, res) => {
  if (req.method === 'POST' && req.url.startsWith('/invoke/')) {
    if (req.headers['x-quillbox-token'] !== token) { res.writeHead(403).end(); return; }
    let raw = '';
    req.on('data', (chunk) => { raw += chunk; });
    req.on('end', () => {
      const name = req.url.slice('/invoke/'.length);
      const handler = commands[name];
      try {
        if (!handler) throw new Error(`Unknown command: ${name}`);
        const result = handler(JSON.parse(raw || '{}'));
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(result === undefined ? null : result));
      } catch (error) {
        res.writeHead(400, { 'Content-Type': 'application/json' }).end(JSON.stringify(error.message));
      }
    });
    return;
  }
  serveAsset(req, res);
});

server.listen(Number(process.argv[2] === '--port' ? process.argv[3] : 0) || 0, '127.0.0.1', () => {
  console.log(`QUILLBOX_TESTHOST_URL=http://127.0.0.1:${server.address().port}/`);
  console.log(`QUILLBOX_TESTHOST_TOKEN=${token}`);
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
