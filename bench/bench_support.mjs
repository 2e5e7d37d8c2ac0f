// What the page and window benchmarks share: the test host started on a free
// port, and the wide table of the grid benchmarks.
import { spawn, execFileSync } from 'node:child_process';

// Starts quillbox-testhost and answers once it is listening: its process,
// address and token.
export function startHost(hostCommand, env) {
  const child = spawn(hostCommand, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('exit', (code) => reject(new Error(`testhost exited with ${code}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const url = /QUILLBOX_TESTHOST_URL=(\S+)/.exec(out);
      const token = /QUILLBOX_TESTHOST_TOKEN=(\S+)/.exec(out);
      if (url && token) resolve({ child, url: url[1], token: token[1] });
    });
  });
}

// The table `wide`: 400 rows of an id and 39 columns of numbers and texts.
export function buildWideDatabase(file) {
  const columns = Array.from({ length: 39 }, (_, i) => `c${i + 1} TEXT`).join(', ');
  const values = Array.from({ length: 39 }, (_, i) => (i % 3 === 0 ? `i * ${i + 7}` : `'value ' || i || ' of ${i + 1}'`)).join(', ');
  execFileSync('sqlite3', [file], {
    input: `CREATE TABLE wide (id INTEGER PRIMARY KEY, ${columns});
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) INSERT INTO wide SELECT i, ${values} FROM n;`
  });
}
