// A loopback stand-in for an Elasticsearch 8 cluster, for the tests and the
// benchmark: the few REST endpoints the explorer reads, a handful of fixed
// indices, credentials checked on every request, and a record of every
// request it was sent. It also serves the awkward answers a real cluster or
// a proxy in front of it can give (errors in every form, redirects, cut-off
// bodies, oversized bodies with and without a declared length) and the same
// API over https with a self-signed certificate.
//
// As a program: node es_standin.mjs [--docs N]   (N documents in "bench")
// prints ES_STANDIN_URL=..., ES_STANDIN_TLS_URL=... and ES_STANDIN_READY.
// As a module: const standin = await startStandin({ docs }); ... standin.close().
//
// Control paths, neither recorded nor checked for credentials:
//   GET /_standin/requests   the record since the last reset, as JSON
//   POST /_standin/reset     empties the record and serves the real index list again
//   POST /_standin/cat?shape=many|bloated   serves a hostile index list
//     instead: more indices than anyone has, or entries padded with long
//     texts and members nobody asked for
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const STANDIN_USER = 'reader';
export const STANDIN_PASSWORD = 'reader-pass';
export const STANDIN_API_KEY = 'standin-api-key';
export const STANDIN_CLUSTER = 'standin-cluster';
const RESULT_WINDOW = 10000;

const BOOKS_MAPPING = {
  title: { type: 'text', fields: { raw: { type: 'keyword' } } },
  author: { properties: { name: { type: 'keyword' }, born: { type: 'integer' } } },
  year: { type: 'integer' },
  tags: { type: 'keyword' },
};
const BOOKS = [
  { _id: 'b1', _source: { title: 'Dune', author: { name: 'Frank Herbert', born: 1920 }, year: 1965, tags: ['sf', 'classic'] } },
  { _id: 'b2', _source: { title: 'Solaris', author: { name: 'Stanisław Lem', born: 1921 }, year: 1961, tags: ['sf'] } },
  { _id: 'b3', _source: { title: '<img src=x onerror="window.__esMarkup=1"><b>Bold</b>', author: { name: 'Markup Tester' }, year: 2001 } },
  { _id: 'b4', _source: { title: 'Emma', author: { name: 'Jane Austen', born: 1775 }, year: 1815, tags: [] } },
];

function logDocs() {
  const levels = ['info', 'warn', 'error'];
  const docs = [];
  for (let n = 1; n <= 120; n++) {
    docs.push({ _id: `log-${String(n).padStart(3, '0')}`, _source: {
      level: levels[n % 3], message: `request ${n} ${n % 10 === 0 ? 'timeout upstream' : 'served'}`,
      service: { name: n % 2 ? 'api' : 'web' }, code: 200 + (n % 5) } });
  }
  return docs;
}
const LOGS_MAPPING = {
  level: { type: 'keyword' }, message: { type: 'text' }, service: { properties: { name: { type: 'keyword' } } },
  code: { type: 'integer' },
};

// Ten fields, one of them an object, as a log or order store would hold.
const BENCH_MAPPING = {
  order_id: { type: 'long' }, customer: { properties: { name: { type: 'keyword' }, city: { type: 'keyword' } } },
  status: { type: 'keyword' }, amount: { type: 'double' }, currency: { type: 'keyword' }, items: { type: 'integer' },
  created: { type: 'date' }, channel: { type: 'keyword' }, note: { type: 'text' },
};
function benchDocs(count) {
  const cities = ['Bern', 'Lyon', 'Porto', 'Graz', 'Turku', 'Cork', 'Split'];
  const statuses = ['new', 'paid', 'shipped', 'returned'];
  const docs = new Array(count);
  for (let n = 0; n < count; n++) {
    docs[n] = { _id: `order-${n}`, _source: {
      order_id: n, customer: { name: `customer ${n % 997}`, city: cities[n % cities.length] },
      status: statuses[n % statuses.length], amount: Math.round(n * 37.31) / 100, currency: n % 3 ? 'EUR' : 'CHF',
      items: 1 + (n % 9), created: new Date(Date.UTC(2024, 0, 1) + n * 60000).toISOString(),
      channel: n % 2 ? 'web' : 'shop', note: `order ${n} ${n % 50 === 0 ? 'gift wrapped' : 'standard'}` } };
  }
  return docs;
}

function buildIndices(docs) {
  const indices = new Map();
  indices.set('books', { mapping: BOOKS_MAPPING, docs: BOOKS, health: 'green', status: 'open' });
  indices.set('logs-2024', { mapping: LOGS_MAPPING, docs: logDocs(), health: 'yellow', status: 'open' });
  indices.set('.security-7', { mapping: {}, docs: [], health: 'green', status: 'open' });
  indices.set('archive', { mapping: {}, docs: [], health: '', status: 'close', closed: true });
  if (docs > 0) indices.set('bench', { mapping: BENCH_MAPPING, docs: benchDocs(docs), health: 'green', status: 'open' });
  for (const index of indices.values()) {
    index.bytes = index.closed ? null : JSON.stringify(index.docs).length;
    index.texts = index.docs.map((doc) => leafTexts(doc._source).join('\n').toLowerCase());
    index.searches = new Map();
  }
  return indices;
}

// Indices a hostile cluster could serve, made when first asked for and
// never listed: documents and a mapping of deeply nested long keys, whose
// dotted field paths grow with the square of their depth, a document
// with more fields than anyone needs, and documents of awkward values
// (integers past the range a JavaScript number holds exactly, escapes and
// characters outside ASCII, arrays of objects, a source member named _id)
// that the quick reader takes.
function nestedSource(levels, keyBytes, leaf) {
  let value = { a: 1 };
  for (let level = levels; level > 0; level--) {
    const node = { [`${String(level).padStart(4, '0')}${'k'.repeat(keyBytes - 4)}`]: value };
    if (leaf) node.a = level;
    value = node;
  }
  return value;
}
function nestedMapping(levels, keyBytes) {
  let properties = { a: { type: 'keyword' } };
  for (let level = levels; level > 0; level--) {
    properties = { a: { type: 'keyword' }, [`${String(level).padStart(4, '0')}${'k'.repeat(keyBytes - 4)}`]: { properties } };
  }
  return properties;
}
function deepShortMapping(levels, leaves) {
  let properties = {};
  for (let leaf = 0; leaf < leaves; leaf++) properties[`f${String(leaf).padStart(5, '0')}`] = { type: 'keyword' };
  for (let level = 0; level < levels; level++) properties = { n: { properties } };
  return properties;
}
const HOSTILE = {
  'hostile-deep': () => ({ mapping: {}, docs: [{ _id: 'deep', _source: nestedSource(400, 12 * 1024, false) }] }),
  'hostile-long-paths': () => ({ mapping: {}, docs: [{ _id: 'paths', _source: nestedSource(100, 50 * 1024, true) }] }),
  'hostile-deep-keys': () => ({ mapping: {}, docs: [{ _id: 'keys', _source: nestedSource(120, 30 * 1024, false) }] }),
  'hostile-wide': () => {
    const source = {};
    for (let field = 0; field < 60000; field++) source[`field_${field}`] = field;
    return { mapping: {}, docs: [{ _id: 'wide', _source: source }] };
  },
  // Columns whose list is longer than the room an export first leaves for it.
  'hostile-many-columns': () => ({ mapping: {}, docs: [0, 1, 2].map((doc) => {
    const source = {};
    for (let field = 0; field < 1500; field++) source[`a_rather_long_column_name_${doc}_${field}`] = `${doc}/${field}`;
    return { _id: `many${doc}`, _source: source };
  }) }),
  'hostile-values': () => ({ mapping: {}, docs: [
    { _id: 'v1', _source: { big: 2 ** 60, low: -(2 ** 55), safe: Number.MAX_SAFE_INTEGER, past: Number.MAX_SAFE_INTEGER + 1,
      tiny: 0.1, huge: 1e300, zero: -0, yes: true, none: null, text: 'say "hi"\n\t é ✓ 😀 \u2028',
      list: [1, { b: 2, a: [2 ** 60] }, 'x'], nested: { deeper: { big: 2 ** 62, empty: {} } } } },
    { _id: 'v2', _source: { _id: 'own id', big: 7, text: '' } },
    { _id: 'v3' },
  ] }),
  'hostile-mapping': () => ({ mapping: nestedMapping(100, 24 * 1024), docs: [] }),
  'hostile-deep-mapping': () => ({ mapping: deepShortMapping(120, 20000), docs: [] }),
};
function hostileIndex(hostile, name) {
  if (!hostile.has(name) && HOSTILE[name]) {
    const index = { health: 'green', status: 'open', ...HOSTILE[name]() };
    index.texts = index.docs.map(() => '');
    index.searches = new Map();
    hostile.set(name, index);
  }
  return hostile.get(name);
}

function leafTexts(value, out = []) {
  if (value === null || value === undefined) return out;
  if (Array.isArray(value)) { value.forEach((item) => leafTexts(item, out)); return out; }
  if (typeof value === 'object') { Object.values(value).forEach((item) => leafTexts(item, out)); return out; }
  out.push(String(value));
  return out;
}

function errorDocument(status, type, reason, extra = {}) {
  return { error: { root_cause: [{ type, reason, ...extra }], type, reason, ...extra }, status };
}

function sendJson(res, status, value, headers = {}) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body),
    'x-elastic-product': 'Elasticsearch', ...headers });
  res.end(body);
}

function notFound(res, name) {
  sendJson(res, 404, errorDocument(404, 'index_not_found_exception', `no such index [${name}]`,
    { 'resource.type': 'index_or_alias', 'resource.id': name, index: name }));
}

// Basic user:password or an API key; anything else is refused the way a
// secured cluster refuses it.
function checkCredentials(req, res, urlPath) {
  const header = req.headers.authorization || '';
  if (header.startsWith('Basic ')) {
    const decoded = Buffer.from(header.slice(6), 'base64').toString('utf8');
    if (decoded === `${STANDIN_USER}:${STANDIN_PASSWORD}`) return true;
    const user = decoded.split(':')[0];
    sendJson(res, 401, errorDocument(401, 'security_exception', `unable to authenticate user [${user}] for REST request [${urlPath}]`,
      { header: { 'WWW-Authenticate': 'Basic realm="security" charset="UTF-8"' } }), { 'www-authenticate': 'Basic realm="security" charset="UTF-8"' });
    return false;
  }
  if (header.startsWith('ApiKey ') && header.slice(7) === STANDIN_API_KEY) return true;
  const reason = header ? `unable to authenticate with provided credentials and anonymous access is not allowed for this request`
    : `missing authentication credentials for REST request [${urlPath}]`;
  sendJson(res, 401, errorDocument(401, 'security_exception', reason), { 'www-authenticate': 'Basic realm="security" charset="UTF-8"' });
  return false;
}

function hostileCat(shape) {
  const rows = [];
  if (shape === 'many') {
    for (let n = 0; n < 120000; n++) rows.push({ index: `i${n}`, 'docs.count': '1', 'store.size': '1', 'pri.store.size': '1', health: 'green', status: 'open' });
  } else {
    const padding = 'p'.repeat(20 * 1024);
    for (let n = 0; n < 500; n++) {
      rows.push({ index: `padded-${String(n).padStart(4, '0')}`, 'docs.count': '7', 'store.size': '100', 'pri.store.size': '90',
        health: padding, status: 'open', extra: { nested: [padding] }, [`unasked-${n}`]: padding });
    }
  }
  return JSON.stringify(rows);
}

function catIndices(indices, query, res) {
  const wanted = (query.get('h') || 'health,status,index,docs.count,store.size,pri.store.size').split(',');
  const rows = [...indices.entries()].map(([name, index]) => {
    const full = { health: index.health || null, status: index.status, index: name,
      'docs.count': index.closed ? null : String(index.docs.length),
      'store.size': index.bytes === null ? null : String(index.bytes),
      'pri.store.size': index.bytes === null ? null : String(Math.floor(index.bytes * 0.9)) };
    return Object.fromEntries(wanted.map((key) => [key, full[key] ?? null]));
  });
  if (query.get('format') !== 'json') { res.writeHead(200, { 'content-type': 'text/plain' }); res.end(rows.map((r) => Object.values(r).join(' ')).join('\n')); return; }
  sendJson(res, 200, rows);
}

function matches(text, queryText) {
  const words = queryText.replace(/^\*+|\*+$/g, '').toLowerCase().split(/\s+/).filter((w) => w && w !== 'and');
  return words.every((word) => text.includes(word));
}

function search(name, index, body, res) {
  if (index.closed) { sendJson(res, 400, errorDocument(400, 'index_closed_exception', 'closed', { index: name })); return; }
  const from = body.from ?? 0;
  const size = body.size ?? 10;
  if (from + size > RESULT_WINDOW) {
    sendJson(res, 400, errorDocument(400, 'illegal_argument_exception', `Result window is too large, from + size must be less than or equal to: [${RESULT_WINDOW}] but was [${from + size}]. See the scroll api for a more efficient way to request large data sets. This limit can be set by changing the [index.max_result_window] index level setting.`));
    return;
  }
  let selected = index.docs;
  const queryString = body.query && body.query.query_string;
  if (queryString) {
    // The matches of a query are kept: a repeated search costs the
    // stand-in next to nothing, so timings measure the client.
    const text = String(queryString.query || '');
    if (!index.searches.has(text)) index.searches.set(text, index.docs.filter((doc, n) => matches(index.texts[n], text)));
    selected = index.searches.get(text);
  }
  const hits = selected.slice(from, from + size).map((doc) => ({ _index: name, _id: doc._id, _score: 1.0, _source: doc._source }));
  sendJson(res, 200, { took: 1, timed_out: false, _shards: { total: 1, successful: 1, skipped: 0, failed: 0 },
    hits: { total: { value: selected.length, relation: 'eq' }, max_score: hits.length ? 1.0 : null, hits } });
}

function leafFields(mapping, prefix = '', out = []) {
  for (const key of Object.keys(mapping).sort()) {
    const name = prefix ? `${prefix}.${key}` : key;
    const definition = mapping[key];
    if (definition.properties) leafFields(definition.properties, name, out);
    else out.push({ name, type: definition.type === 'text' ? 'text' : definition.type || 'keyword' });
  }
  return out;
}

function fieldValue(source, dotted) {
  let value = source;
  for (const part of dotted.split('.')) { value = value && typeof value === 'object' ? value[part] : undefined; }
  return value === undefined ? null : value;
}

// ES|QL: FROM <index> with an optional LIMIT, which is all the explorer's
// tests send; anything else is a parsing error as the cluster gives it.
function esql(indices, body, res) {
  const text = String(body.query || '');
  const parsed = /^\s*FROM\s+([^\s|]+)\s*(?:\|\s*LIMIT\s+(\d+)\s*)?$/i.exec(text);
  if (!parsed) {
    sendJson(res, 400, errorDocument(400, 'parsing_exception', `line 1:1: mismatched input '${text.split(/\s/)[0]}' expecting {'from', 'row', 'show'}`));
    return;
  }
  const index = indices.get(parsed[1]);
  if (!index) { sendJson(res, 400, errorDocument(400, 'verification_exception', `Found 1 problem\nline 1:6: Unknown index [${parsed[1]}]`)); return; }
  const columns = leafFields(index.mapping);
  const limit = parsed[2] === undefined ? 1000 : Number(parsed[2]);
  const values = index.docs.slice(0, limit).map((doc) => columns.map((column) => fieldValue(doc._source, column.name)));
  sendJson(res, 200, { columns, values });
}

// The awkward answers, each under its own path.
function cannedAnswer(urlPath, query, req, res, baseUrl) {
  switch (urlPath) {
    case '/_standin/answer': {
      const status = Number(query.get('status') || 200);
      const body = query.get('body') || '';
      res.writeHead(status, { 'content-type': query.get('type') || 'application/json', 'content-length': Buffer.byteLength(body) });
      res.end(body);
      return true;
    }
    case '/_standin/redirect':
      res.writeHead(302, { location: `${baseUrl}/_standin/landed`, 'content-type': 'text/plain', 'content-length': 5 });
      res.end('moved');
      return true;
    case '/_standin/landed':
      sendJson(res, 200, { landed: true });
      return true;
    case '/_standin/truncated':
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': 1000 });
      res.write('{"hits":');
      setTimeout(() => res.socket && res.socket.destroy(), 20);
      return true;
    case '/_standin/huge-declared':
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': 300 * 1024 * 1024 });
      res.write(Buffer.alloc(1024, 0x20));
      setTimeout(() => res.socket && res.socket.destroy(), 5000);
      return true;
    case '/_standin/huge': {
      // Chunked, without a length: only the bytes received tell the size.
      res.writeHead(200, { 'content-type': 'application/json' });
      const chunk = Buffer.alloc(1024 * 1024, 0x20);
      let sent = 0;
      const more = () => {
        while (sent < 300 && !res.destroyed) {
          sent++;
          if (!res.write(chunk)) { res.once('drain', more); return; }
        }
        res.end();
      };
      res.on('close', () => { sent = 1000; });
      more();
      return true;
    }
    default:
      return false;
  }
}

async function readBody(req) {
  const parts = [];
  for await (const part of req) parts.push(part);
  return Buffer.concat(parts).toString('utf8');
}

function makeHandler(indices, record, baseUrlOf) {
  const hostile = new Map();
  let hostileCatBody = null;
  const indexNamed = (name) => indices.get(name) || hostileIndex(hostile, name);
  return async (req, res) => {
    const url = new URL(req.url, 'http://standin');
    const body = await readBody(req);
    if (url.pathname === '/_standin/requests') { sendJson(res, 200, record); return; }
    if (url.pathname === '/_standin/reset' && req.method === 'POST') {
      record.length = 0;
      hostileCatBody = null;
      sendJson(res, 200, { reset: true });
      return;
    }
    if (url.pathname === '/_standin/cat' && req.method === 'POST') {
      hostileCatBody = hostileCat(url.searchParams.get('shape'));
      sendJson(res, 200, { bytes: hostileCatBody.length });
      return;
    }
    record.push({ method: req.method, path: req.url, headers: req.headers, body });
    if (!checkCredentials(req, res, url.pathname)) return;
    if (req.method !== 'GET' && req.method !== 'POST') {
      sendJson(res, 405, { error: `Incorrect HTTP method for uri [${req.url}] and method [${req.method}], allowed: [GET, POST]`, status: 405 });
      return;
    }
    if (cannedAnswer(url.pathname, url.searchParams, req, res, baseUrlOf())) return;
    let parsedBody = {};
    if (body.trim()) {
      try { parsedBody = JSON.parse(body); } catch (error) {
        sendJson(res, 400, errorDocument(400, 'x_content_parse_exception', `Failed to parse request body: ${error.message}`));
        return;
      }
    }
    const segments = url.pathname.split('/').slice(1).map((segment) => decodeURIComponent(segment));
    if (url.pathname === '/' && req.method === 'GET') {
      sendJson(res, 200, { name: 'standin-node', cluster_name: STANDIN_CLUSTER, cluster_uuid: 'c0ffee', version: { number: '8.13.4', build_flavor: 'default' }, tagline: 'You Know, for Search' });
    } else if (url.pathname === '/_cluster/health' && req.method === 'GET') {
      sendJson(res, 200, { cluster_name: STANDIN_CLUSTER, status: 'yellow', timed_out: false, number_of_nodes: 1 });
    } else if (url.pathname === '/_cat/indices' && req.method === 'GET' && hostileCatBody) {
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(hostileCatBody) });
      res.end(hostileCatBody);
    } else if (url.pathname === '/_cat/indices' && req.method === 'GET') {
      catIndices(indices, url.searchParams, res);
    } else if (url.pathname === '/_query' && req.method === 'POST') {
      esql(indices, parsedBody, res);
    } else if (segments.length === 2 && segments[1] === '_mapping' && req.method === 'GET') {
      const index = indexNamed(segments[0]);
      if (!index) { notFound(res, segments[0]); return; }
      sendJson(res, 200, { [segments[0]]: { mappings: index.closed ? {} : { properties: index.mapping } } });
    } else if (segments.length === 2 && segments[1] === '_search' && req.method === 'POST') {
      const index = indexNamed(segments[0]);
      if (!index) { notFound(res, segments[0]); return; }
      search(segments[0], index, parsedBody, res);
    } else {
      sendJson(res, 400, { error: `no handler found for uri [${req.url}] and method [${req.method}]` });
    }
  };
}

function selfSignedCertificate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qb-es-standin-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const pair = { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
  fs.rmSync(dir, { recursive: true, force: true });
  return pair;
}

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

export async function startStandin({ docs = 0 } = {}) {
  const indices = buildIndices(docs);
  const record = [];
  let url = '';
  const handler = makeHandler(indices, record, () => url);
  const plain = http.createServer(handler);
  plain.keepAliveTimeout = 60000;
  const secure = https.createServer(selfSignedCertificate(), handler);
  url = `http://127.0.0.1:${await listen(plain)}`;
  const tlsUrl = `https://127.0.0.1:${await listen(secure)}`;
  return {
    url, tlsUrl, record,
    close: () => { plain.closeAllConnections(); secure.closeAllConnections(); plain.close(); secure.close(); },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const docsAt = process.argv.indexOf('--docs');
  const standin = await startStandin({ docs: docsAt === -1 ? 0 : Number(process.argv[docsAt + 1]) });
  process.stdout.write(`ES_STANDIN_URL=${standin.url}\nES_STANDIN_TLS_URL=${standin.tlsUrl}\nES_STANDIN_READY\n`);
  process.on('SIGTERM', () => { standin.close(); process.exit(0); });
  // The stand-in ends with the test that started it.
  process.stdin.on('end', () => { standin.close(); process.exit(0); });
  process.stdin.resume();
}
