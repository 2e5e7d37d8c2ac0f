// Run in the real window by the burst test once the page has booted. Sends
// rounds of 40 calls in flight at once, mixing every reply size the page sees:
// tiny settings answers (about 50 bytes), the status, the table list, browse
// pages and query results of 200 rows, a rejected call, a table list whose
// own message is 2 MiB (every tenth round), and one query per round whose
// single cell is 5 MiB; every tenth round also exports 20,000 values of 2 KB
// whose texts hold quotes, backslashes and brackets (and, every thousandth, a
// tab, U+0001 and characters outside ASCII), a reply the page reads in parts
// as the host writes it, and, five rounds later, an export that fails after
// 10 MB of values, whose parts the page must drop for the failure's answer.
// Every reply is checked for its content and the answers for the order they
// settle in (the order the calls were sent), so a reply that came back
// damaged or for another call fails the test, and the app is ended with the
// reasons. The test puts the database's path in place of __DATABASE__.
(async () => {
  const selftest = window.webkit.messageHandlers.quillboxSelftest;
  const invoke = window.__QUILLBOX__.invoke;
  const ROUNDS = 60;
  const IN_FLIGHT = 40;
  const BIG_CHARS = 5 * 1024 * 1024;
  const ajax = (params) => invoke('quillbox_ajax', { params: Object.assign({ action: 'quillbox_ajax', nonce: 'x' }, params) });

  // Each kind of call with the check of its answer; a check returns a problem or ''.
  const kinds = [
    () => invoke('theme_get', {}).then((theme) => (JSON.stringify(theme).includes('system') ? '' : 'theme_get answered ' + JSON.stringify(theme))),
    () => invoke('connection_status', {}).then((status) => (status.connected ? '' : 'the status says not connected')),
    () => ajax({ sub_action: 'tables_list' }).then((reply) =>
      (reply.success && JSON.stringify(reply.data).includes('"name":"t"') ? '' : 'the table list lacks t')),
    (slot) => ajax({ sub_action: 'table_browse', table: 't', page: String(1 + (slot % 25)), per_page: '200' })
      .then((reply) => {
        const rows = reply.success ? reply.data.rows : [];
        return rows.length === 200 && Number(rows[0].id) === (slot % 25) * 200 + 1 && rows[0].txt.length === 600
          ? '' : 'browse page ' + (1 + (slot % 25)) + ' came back wrong';
      }),
    () => ajax({ sub_action: 'sql_run', sql: 'SELECT * FROM t' }).then((reply) =>
      (reply.success && reply.data.rows.length === 200 ? '' : 'the 200-row query came back wrong')),
    // A rejected call rejects with the host's text itself, in its turn.
    () => invoke('no_such_command', {}).then(() => 'an unknown command was answered', (error) =>
      (error === 'Command no_such_command not found' ? '' : 'the unknown command was rejected with ' + JSON.stringify(error))),
  ];
  const big = () => ajax({ sub_action: 'sql_run', sql: 'SELECT hex(zeroblob(' + BIG_CHARS / 2 + ')) AS big' })
    .then((reply) => {
      const cell = reply.success ? reply.data.rows[0].big : '';
      return cell.length === BIG_CHARS && cell.startsWith('0000') ? '' : 'the 5 MiB cell came back wrong';
    });

  // A call whose own message is 2 MiB, more than the window's socket takes
  // at once: the page goes on reading answers while the rest goes.
  const LONG_CALL_CHARS = 2 * 1024 * 1024;
  const longCall = () => ajax({ sub_action: 'tables_list', unread: 'y'.repeat(LONG_CALL_CHARS) })
    .then((reply) => (reply.success && JSON.stringify(reply.data).includes('"name":"t"')
      ? '' : 'the 2 MiB call came back wrong: ' + JSON.stringify(reply).slice(0, 200)));

  // The values carry the characters that a reply read in parts must not
  // mistake for its structure.
  // Every thousandth value holds characters outside ASCII as well, which
  // the page gets as they are stored, in both 8-bit and 16-bit strings.
  const MARK = ':"\\\\],[{';
  const WIDE = ' caf\u00e9 \u2713 \u{1F600}\t\u0001';
  const exported = () => ajax({ sub_action: 'sql_export',
    sql: "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) " +
         "SELECT i || '" + MARK + "' || CASE WHEN i % 1000 = 0 THEN '" + WIDE + "' ELSE '' END || printf('%.2000c', 'y') FROM n" })
    .then((reply) => {
      const values = reply.success ? reply.data.values : [];
      if (values.length !== 20000) return 'the export answered ' + values.length + ' values';
      const tail = 'y'.repeat(2000);
      for (let i = 0; i < values.length; i++) {
        if (values[i] !== (i + 1) + MARK + ((i + 1) % 1000 === 0 ? WIDE : '') + tail) return 'exported value ' + (i + 1) + ' came back wrong';
      }
      return '';
    });

  // The sixth thousand values overflow, after the page has read the first
  // parts of the export: the answer is the failure, and the calls go on.
  const failingExport = () => ajax({ sub_action: 'sql_export',
    sql: "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) " +
         "SELECT CASE WHEN i < 5000 THEN printf('%.2000c', 'y') ELSE abs(-9223372036854775807 - 1) END FROM n" })
    .then((reply) => (reply.success === false && /overflow/.test(JSON.stringify(reply))
      ? '' : 'the failing export answered ' + JSON.stringify(reply).slice(0, 200)));

  try {
    await invoke('connection_connect', {
      config: { id: '', name: 'burst', engine: 'sqlite', host: '', port: 0, user: '', password: '', database: '',
                path: '__DATABASE__' },
      save: false
    });
    let calls = 0;
    const problems = [];
    for (let round = 0; round < ROUNDS; round++) {
      const batch = [big()];
      if (round % 10 === 0) batch.push(exported());
      if (round % 10 === 5) batch.push(failingExport());
      if (round % 10 === 3) batch.splice(1, 0, longCall());
      for (let slot = 1; slot < IN_FLIGHT; slot++) batch.push(kinds[(round + slot) % kinds.length](slot));
      // The answers settle in the order the calls were sent.
      const settled = [];
      const ordered = batch.map((call, index) => call.finally(() => settled.push(index)));
      for (const problem of await Promise.all(ordered)) if (problem && problems.length < 5) problems.push(problem);
      if (settled.some((index, at) => index !== at) && problems.length < 5) {
        problems.push('round ' + round + ' settled in the order ' + settled.join(','));
      }
      calls += batch.length;
    }
    console.log('calls ' + calls);
    if (problems.length) throw new Error(problems.join('; '));
    const status = await invoke('connection_status', {});
    if (!status.connected) throw new Error('the status after the burst says not connected');
    selftest.postMessage({ done: true, calls });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
