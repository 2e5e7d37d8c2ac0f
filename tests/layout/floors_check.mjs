// The source floors of the host: every folder of src/ is one floor, and an
// include may name a file of its own floor or of a floor below, never one
// above. The order is the one the README lists, from the front doors down to
// common/; folders on one line share a floor and do not include each other.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const src = new URL('../../src/', import.meta.url).pathname;
const floors = [
  ['shell', 'testhost'],
  ['lib'],
  ['commands', 'handlers'],
  ['ai', 'sql_import'],
  ['state'],
  ['settings'],
  ['db'],
  ['dialects'],
  ['sql'],
  ['records'],
  ['common'],
];
const level = new Map(floors.flatMap((names, index) => names.map((name) => [name, floors.length - index])));

// The test bridge reuses the window's command worker, which holds no GTK;
// it is the one include between the two front doors.
const allowed = new Set(['testhost/main.cpp -> shell/command_worker.h']);

function* sources(folder) {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) yield* sources(path);
    else if (/\.(h|cpp)$/.test(name)) yield path;
  }
}

function floorOf(path) {
  const parts = path.split('/');
  return parts.length > 1 ? parts[0] : 'lib';
}

let passed = 0;
let failed = 0;
for (const path of sources(src)) {
  const file = relative(src, path).split(sep).join('/');
  const from = floorOf(file);
  for (const match of readFileSync(path, 'utf8').matchAll(/^#include "([^"]+)"/gm)) {
    const included = match[1];
    const to = floorOf(included);
    // A path relative to its own folder (the web extension's) stays on its floor.
    if (!level.has(to)) continue;
    const sameFloor = level.get(to) === level.get(from);
    const fine = (level.get(to) < level.get(from) && !sameFloor) || to === from ||
      allowed.has(`${file} -> ${included}`);
    if (fine) {
      passed += 1;
    } else {
      failed += 1;
      console.log(`${file} includes ${included}: ${to}/ is not below ${from}/`);
    }
  }
  if (!level.has(from)) {
    failed += 1;
    console.log(`${file} is in ${from}/, which has no place among the floors: add it to this list and the README`);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
