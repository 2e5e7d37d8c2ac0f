// Checks the translation packs against the page's vocabulary: every pack maps exactly the
// page's keys, each value is non-empty and keeps its key's placeholders, bold markup, emoji
// and open brackets, a capital at the start stays a capital in the cased languages, and the
// Swiss German pack is a byte-identical copy of the German one.
// Usage: node tests/i18n/pack_check.mjs            (the check; ends with "N passed, N failed")
//        node tests/i18n/pack_check.mjs --missing  (lists each pack's missing keys as JSON)
import fs from 'node:fs';
import path from 'node:path';
import { PACK_IDS, namesMissingFromBag, packDir, pageKeys, readPack } from './page_keys.mjs';

const PLACEHOLDER = /%(?:\d+\$)?[sd]/g;
const MARKUP = /<\/?[a-zA-Z][^>]*>/g;
const EMOJI = /\p{Extended_Pictographic}/gu;
// Round and square brackets and corner quotes, in their ASCII and full-width forms.
const OPENING = /[(（[［「『]/g;
const CLOSING = /[)）\]］」』]/g;
// Packs whose script has capital letters: a text that starts a sentence with a capital keeps it.
const CASED = new Set(['de_DE', 'fr_FR', 'it_IT', 'es_ES', 'ru_RU']);

const sorted = (text, pattern) => (text.match(pattern) || []).sort().join(' ');

/* The faults of one value against its key, as short English texts. */
export function valueFaults(key, value) {
  if (typeof value !== 'string' || value.trim() === '') return ['empty value'];
  const faults = [];
  if (sorted(value, PLACEHOLDER) !== sorted(key, PLACEHOLDER)) faults.push(`placeholders ${sorted(key, PLACEHOLDER) || 'none'} became ${sorted(value, PLACEHOLDER) || 'none'}`);
  if (sorted(value, MARKUP) !== sorted(key, MARKUP)) faults.push(`markup ${sorted(key, MARKUP) || 'none'} became ${sorted(value, MARKUP) || 'none'}`);
  if (sorted(value, EMOJI) !== sorted(key, EMOJI)) faults.push(`emoji ${sorted(key, EMOJI) || 'none'} became ${sorted(value, EMOJI) || 'none'}`);
  const open = (text) => (text.match(OPENING) || []).length - (text.match(CLOSING) || []).length;
  if (open(value) !== open(key)) faults.push(`brackets: ${open(key)} left open in English, ${open(value)} in the translation`);
  return faults;
}

/* A text that starts with a capital letter in English starts with one in a cased language too. */
export function capitalFault(key, value) {
  const firstLetter = (text) => { const c = text.trim()[0] || ''; return /\p{L}/u.test(c) ? c : ''; };
  const [k, v] = [firstLetter(key), firstLetter(value)];
  const capital = (c) => c !== c.toLowerCase();
  return k && v && capital(k) && !capital(v) ? [`capital letter lost: starts with "${v}"`] : [];
}

/* The faults of one pack: missing and extra keys, then each faulty value. */
export function packFaults(pack, keys, id = '') {
  const wanted = new Set(keys);
  const faults = [];
  for (const key of keys) if (!(key in pack)) faults.push(`missing: ${key}`);
  for (const key of Object.keys(pack)) if (!wanted.has(key)) faults.push(`not a page text: ${key}`);
  for (const key of keys) {
    if (!(key in pack)) continue;
    const found = [...valueFaults(key, pack[key]), ...(CASED.has(id) && typeof pack[key] === 'string' ? capitalFault(key, pack[key]) : [])];
    for (const fault of found) faults.push(`${key}: ${fault}`);
  }
  return faults;
}

function selfCheck() {
  // The checker itself must catch the faults it is there for.
  const cases = [
    ['Selected: %d', 'Ausgewählt: %d', []],
    ['%1$d of %2$d columns selected', '%2$d Spalten, %1$d ausgewählt', []],
    ['%1$d of %2$d columns selected', '%1$d von %2$s', ['placeholders']],
    ['Deleted %d tables.', 'Tabellen gelöscht.', ['placeholders']],
    ['fair to <b>you</b>—even', 'fair für <b>Sie</b>', []],
    ['fair to <b>you</b>—even', 'fair für Sie', ['markup']],
    ['Cancel', '<i>Abbrechen</i>', ['markup']],
    ['Spread the 🤪', 'Verbreite es', ['emoji']],
    ['Spread the 🤪', '🤪 weitersagen', []],
    ['Cancel', '  ', ['empty']],
    ['records where', '件（条件：', ['brackets']],
    ['(we hope 😇)', '（たぶん 😇）', []],
    ['Query ran (write).', 'Abfrage ausgeführt (schreibend.', ['brackets']],
    ['Cancel', undefined, ['empty']]
  ];
  const capitals = [['Deleted %d tables.', '%d Tabellen gelöscht.', 0], ['Size', 'taille', 1], ['records in', 'Datensätze in', 0]]
    .filter(([key, value, expected]) => capitalFault(key, value).length !== expected)
    .map(([key, value]) => `checker: capitals of "${key}" → "${value}"`);
  return capitals.concat(cases.flatMap(([key, value, expected]) => {
    const faults = valueFaults(key, value);
    const ok = faults.length === expected.length && expected.every((word, i) => faults[i].startsWith(word));
    return ok ? [] : [`checker: "${key}" → ${JSON.stringify(value)} gave ${JSON.stringify(faults)}`];
  }));
}

function main() {
  const keys = pageKeys();
  if (process.argv.includes('--missing')) {
    const missing = {};
    for (const id of PACK_IDS) {
      const pack = fs.existsSync(path.join(packDir, `${id}.json`)) ? readPack(id) : {};
      missing[id] = keys.filter((key) => !(key in pack) || !pack[key]);
    }
    console.log(JSON.stringify(missing, null, 1));
    return;
  }
  let passed = 0;
  let failed = 0;
  const report = (name, faults) => {
    if (faults.length) { failed++; console.log(`FAIL ${name}\n     ${faults.slice(0, 40).join('\n     ')}${faults.length > 40 ? `\n     … and ${faults.length - 40} more` : ''}`); }
    else { passed++; console.log(`ok   ${name}`); }
  };
  report('the checker finds lost placeholders, markup and emoji', selfCheck());
  report('every text the explorer reads from the string bag is in the bag', namesMissingFromBag());
  for (const id of PACK_IDS) {
    let faults;
    try { faults = packFaults(readPack(id), keys, id); } catch (error) { faults = [`unreadable: ${error.message}`]; }
    report(`pack ${id}`, faults);
  }
  const german = fs.readFileSync(path.join(packDir, 'de_DE.json'));
  const swiss = fs.readFileSync(path.join(packDir, 'de_CH.json'));
  report('pack de_CH is a byte-identical copy of de_DE', german.equals(swiss) ? [] : ['de_CH.json differs from de_DE.json']);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main();
