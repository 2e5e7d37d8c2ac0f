// Runs one page script in the real window through the self-test hook and
// collects what it reports: the window benchmarks' common driver. The
// script's placeholders (__NAME__) are replaced by the values given; the
// script reports figures with {report: value} and ends with {done: true}.
// Each session starts with fresh settings folders. `onReport(report, pid)`
// sees every report as it arrives, with the app's process id.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export function windowSession({ app, script, values, work, onReport = () => {} }) {
  let text = fs.readFileSync(script, 'utf8');
  for (const [name, value] of Object.entries(values)) text = text.replaceAll(`__${name}__`, String(value));
  const home = fs.mkdtempSync(path.join(work, 'session-'));
  const scriptFile = path.join(home, 'script.js');
  fs.writeFileSync(scriptFile, text);
  for (const leaf of ['config', 'data', 'cache']) fs.mkdirSync(path.join(home, leaf));
  const env = { ...process.env, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'), QUILLBOX_SELFTEST_EXIT_AFTER: 'connection_status',
    QUILLBOX_SELFTEST_SCREENSHOT: '', QUILLBOX_SELFTEST_SCRIPT: scriptFile, NO_AT_BRIDGE: '1' };
  const child = spawn(app, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    let out = '', err = '', seen = 0;
    const reports = [];
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const lines = [...out.matchAll(/^QUILLBOX_SELFTEST_REPORT (.*)$/gm)];
      for (; seen < lines.length; seen++) {
        const report = JSON.parse(lines[seen][1]);
        reports.push(report);
        onReport(report, child.pid);
      }
    });
    child.on('exit', (code) => {
      fs.rmSync(home, { recursive: true, force: true });
      if (code !== 0 || !/^QUILLBOX_SELFTEST_DONE$/m.test(out)) {
        reject(new Error(`the window run failed (exit ${code}): ${err.slice(-500)} ${out.slice(-300)}`));
      } else {
        resolve(reports);
      }
    });
  });
}
