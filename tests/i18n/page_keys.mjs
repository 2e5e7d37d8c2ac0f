// The page's vocabulary: every English text that a translation pack must map. It is the
// union of three sources, so a text added to the page shows up as a missing pack entry:
//   - tests/i18n/keys.txt, one text per line (texts of the start page, texts that reach
//     quillboxI18n.t through a variable, and texts of screens still to come),
//   - every string of the English string bag in ui/js/quillbox-vars.js,
//   - every literal text passed to t(...) or pageText(...) in the page's scripts, and the
//     English HTML of elements translated as HTML (data-i18n-html) in ui/index.html.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const packDir = path.join(repoRoot, 'ui/i18n');
export const PACK_IDS = ['de_DE', 'fr_FR', 'it_IT', 'es_ES', 'ja', 'ru_RU', 'zh_CN', 'hi_IN'];

export function collapse(text) {
  return String(text).replace(/\s+/g, ' ').trim();
}

function listFileKeys() {
  return fs.readFileSync(path.join(repoRoot, 'tests/i18n/keys.txt'), 'utf8').split('\n')
    .map(collapse).filter((line) => line && !line.startsWith('#'));
}

function bagStrings(value, out) {
  if (typeof value === 'string') { out.push(value); }
  else if (Array.isArray(value)) { value.forEach((item) => bagStrings(item, out)); }
  else if (value && typeof value === 'object') { Object.values(value).forEach((item) => bagStrings(item, out)); }
  return out;
}

function englishBag() {
  const sandbox = { window: {} };
  vm.runInNewContext(fs.readFileSync(path.join(repoRoot, 'ui/js/quillbox-vars.js'), 'utf8'), sandbox);
  return sandbox.window.quillboxVars.i18n;
}

function bagKeys() {
  return bagStrings(englishBag(), []).map(collapse).filter(Boolean);
}

function scriptFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return scriptFiles(full);
    return entry.name.endsWith('.js') ? [full] : [];
  });
}

/* A JavaScript string literal's value; only the escapes the page's sources use. */
function unquote(literal) {
  return literal.slice(1, -1).replace(/\\(['"\\])/g, '$1');
}

function literalCallKeys() {
  const call = /\b(?:t|pageText)\(\s*('(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*")\s*\)/g;
  const keys = [];
  for (const file of scriptFiles(path.join(repoRoot, 'ui/js'))) {
    const source = fs.readFileSync(file, 'utf8');
    for (const match of source.matchAll(call)) keys.push(collapse(unquote(match[1])));
  }
  return keys.filter(Boolean);
}

function htmlKeys() {
  const html = fs.readFileSync(path.join(repoRoot, 'ui/index.html'), 'utf8');
  const decode = (text) => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&amp;/g, '&');
  return [...html.matchAll(/data-i18n-html="([^"]*)"/g)].map((match) => collapse(decode(match[1]))).filter(Boolean);
}

/*
 * The explorer reads its texts from the bag by name, with the English text as fallback:
 * a name the bag lacks would show that fallback in every language. Lists "file: name".
 */
export function namesMissingFromBag() {
  const bag = englishBag();
  const read = /\btxt(?:List)?\(\s*'([A-Za-z0-9_]+)'/g;
  const missing = [];
  for (const file of scriptFiles(path.join(repoRoot, 'ui/js/admin'))) {
    for (const match of fs.readFileSync(file, 'utf8').matchAll(read)) {
      if (!(match[1] in bag)) missing.push(`${path.basename(file)}: ${match[1]}`);
    }
  }
  return [...new Set(missing)];
}

/* Each key once, in the order first seen. */
export function pageKeys() {
  return [...new Set([...listFileKeys(), ...bagKeys(), ...literalCallKeys(), ...htmlKeys()])];
}

export function readPack(id) {
  return JSON.parse(fs.readFileSync(path.join(packDir, `${id}.json`), 'utf8'));
}
