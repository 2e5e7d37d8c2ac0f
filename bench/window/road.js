// Run in the real window by bench/window_road.mjs once the page has booted:
// times the page's own road to the host and back (page -> message channel ->
// command thread -> page) for a connection status and a 50-row browse page,
// each call sent when the one before was answered, and then one export of
// 500,000 texts of 500 characters, read into a value in the page and let go.
// The figures reach the driver through the self-test hook's report message;
// the driver answers through the table road_go of the same database, which
// the page reads until the step it waits for is there. The driver puts the
// database's path in place of __DATABASE__ and the number of timed calls in
// place of __CALLS__.
(async () => {
  const selftest = window.webkit.messageHandlers.quillboxSelftest;
  const invoke = window.__QUILLBOX__.invoke;
  const ajax = (params) => invoke('quillbox_ajax', { params: Object.assign({ action: 'quillbox_ajax', nonce: 'x' }, params) });
  // The page's clock counts whole milliseconds in WebKit, so a call's time is
  // the mean over a run of calls, each sent when the one before was answered.
  async function meanOf(call, calls) {
    const started = performance.now();
    for (let i = 0; i < calls; i++) await call();
    return (performance.now() - started) / calls;
  }
  // Waits, at most a minute, until the driver has written `step`.
  async function driverDid(step) {
    for (let tries = 0; tries < 1200; tries++) {
      const reply = await ajax({ sub_action: 'sql_run', sql: "SELECT count(*) AS n FROM road_go WHERE step = '" + step + "'" });
      if (reply.success && Number(reply.data.rows[0].n) > 0) return;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error('the driver never wrote ' + step);
  }
  try {
    const calls = __CALLS__;
    await invoke('connection_connect', {
      config: { id: '', name: 'road', engine: 'sqlite', host: '', port: 0, user: '', password: '', database: '',
                path: '__DATABASE__' },
      save: false
    });
    const status = () => invoke('connection_status', {});
    const browse = () => ajax({ sub_action: 'table_browse', table: 'long500', page: '1', per_page: '50' });
    await meanOf(status, calls);
    await meanOf(browse, calls);
    const report = { status_ms: await meanOf(status, calls), browse_ms: await meanOf(browse, calls) };
    await selftest.postMessage({ report: { idle: true } });
    await driverDid('idle');
    const started = performance.now();
    let exported = await ajax({ sub_action: 'sql_export', sql: 'SELECT body FROM long500' });
    report.export_ms = performance.now() - started;
    const values = exported.success ? exported.data.values : [];
    report.export_values = values.length;
    // The values that hold the quotes, control characters and characters
    // outside Latin-1 arrive exact.
    report.export_exact = values.length === 500000 && values[999].startsWith('1000 Say "hi" \\ \t\u0001\n caf\u00e9 \u2713 \u{1F600} ') &&
      values[0].startsWith('1 orem ipsum') && [...values[999]].length === 500;
    exported = null;
    await selftest.postMessage({ report });
    await driverDid('after');
    selftest.postMessage({ done: true });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
