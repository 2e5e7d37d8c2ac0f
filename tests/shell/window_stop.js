// Run in the real window by the stop test once the page has booted: a query
// that would run for hours is stopped by command_stop, which the window
// answers beside it, and the next command works; then a dump import that
// fills its table without end is started and the window is closed under it.
// The test puts the fixture's path in place of __FIXTURE_DB__ and the dump's
// in place of __DUMP__.
(async () => {
  const selftest = window.webkit.messageHandlers.quillboxSelftest;
  const host = window.__QUILLBOX__;
  const endless = 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c';
  try {
    await host.invoke('connection_connect', { config: { engine: 'sqlite', path: '__FIXTURE_DB__' }, save: false });
    const running = host.invoke('quillbox_ajax', { params: { sub_action: 'sql_run', sql: endless } });
    // The stop answers false until the query has begun on the command thread.
    const deadline = Date.now() + 60000;
    while (!(await host.invoke('command_stop', {}))) {
      if (Date.now() > deadline) throw new Error('the query was not running a minute after it was sent');
    }
    const stopped = await running;
    if (!stopped || stopped.success !== false || stopped.data.message !== 'Stopped.') {
      throw new Error('the stopped query answered ' + JSON.stringify(stopped));
    }
    const next = await host.invoke('quillbox_ajax', { params: { sub_action: 'sql_run', sql: 'SELECT 7 AS n' } });
    if (!next.success || next.data.rows[0].n !== 7) throw new Error('the next query answered ' + JSON.stringify(next));
    await selftest.postMessage({ step: 'stopped' });
    // Closing the window stops the import, which removes its file.
    host.invoke('connection_connect', { config: { engine: 'sql', path: '__DUMP__' }, save: false });
    selftest.postMessage({ done: true });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
