// Run in the real window by the responsiveness test once the page has booted.
// Starts a query that keeps the database busy for seconds, sends a quick call
// behind it, and while the query runs: counts the ticks of a page timer, paints
// a marker in two colours and asks the app for a screenshot of each. Both
// screenshots must come back before the query does, and the two calls must be
// answered in the order they were sent. Anything amiss ends the app with the
// reasons. The test puts the database's path in place of __DATABASE__ and the
// query's row count in place of __ROWS__.
(async () => {
  const selftest = window.webkit.messageHandlers.quillboxSelftest;
  const invoke = window.__QUILLBOX__.invoke;
  const rows = __ROWS__;
  try {
    await invoke('connection_connect', {
      config: { id: '', name: 'busy', engine: 'sqlite', host: '', port: 0, user: '', password: '', database: '',
                path: '__DATABASE__' },
      save: false
    });
    const marker = document.createElement('div');
    marker.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:300px;z-index:2147483647;background:#d00';
    document.body.appendChild(marker);

    const answered = [];
    let ticks = 0;
    const timer = setInterval(() => { ticks += 1; }, 50);
    const sql = 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ' + rows + ') ' +
      'SELECT count(*) AS total FROM n';
    const slow = invoke('quillbox_ajax', { params: { action: 'quillbox_ajax', sub_action: 'sql_run', sql } })
      .then((reply) => { answered.push('slow'); return reply; });
    const quick = invoke('connection_status', {}).then((reply) => { answered.push('quick'); return reply; });

    await new Promise((done) => setTimeout(done, 300));
    await selftest.postMessage({ step: 'busy-red' });
    marker.style.background = '#00d';
    await selftest.postMessage({ step: 'busy-blue' });
    const ticksWhileBusy = ticks;
    const stillBusy = answered.length === 0;

    const slowReply = await slow;
    await quick;
    clearInterval(timer);
    const problems = [];
    if (!stillBusy) problems.push('the query was answered before both screenshots were taken');
    if (ticksWhileBusy < 10) problems.push('the page timer ticked ' + ticksWhileBusy + ' times while the query ran');
    if (answered.join(',') !== 'slow,quick') problems.push('replies came as ' + answered.join(','));
    const first = slowReply && slowReply.success && slowReply.data && slowReply.data.rows && slowReply.data.rows[0];
    if (!first || String(first.total) !== String(rows)) {
      problems.push('the query answered ' + JSON.stringify(slowReply).slice(0, 300));
    }
    if (problems.length) throw new Error(problems.join('; '));
    selftest.postMessage({ done: true });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
