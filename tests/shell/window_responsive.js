// Run in the real window by the responsiveness test once the page has booted.
// Starts a query without end, sends a quick call behind it, and while the
// query runs: lets a page timer tick, paints a marker in two colours and asks
// the app for a screenshot of each. Then it stops the query: it must answer
// "Stopped." only now, and the two calls must be answered in the order they
// were sent. Anything amiss ends the app with the reasons. The test puts the
// database's path in place of __DATABASE__.
(async () => {
  const selftest = window.webkit.messageHandlers.quillboxSelftest;
  const invoke = window.__QUILLBOX__.invoke;
  // Waits for a state of the page; a minute without it fails the test.
  const until = async (what, ready) => {
    const deadline = Date.now() + 60000;
    while (!(await ready())) {
      if (Date.now() > deadline) throw new Error('the page never saw ' + what);
      await new Promise((done) => setTimeout(done, 20));
    }
  };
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
    // The query never ends by itself, so all that follows happens while it
    // runs, however fast or slow the machine.
    const sql = 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) AS total FROM c';
    const slow = invoke('quillbox_ajax', { params: { action: 'quillbox_ajax', sub_action: 'sql_run', sql } })
      .then((reply) => { answered.push('slow'); return reply; });
    const quick = invoke('connection_status', {}).then((reply) => { answered.push('quick'); return reply; });

    await until('ten ticks of its timer', () => ticks >= 10);
    await selftest.postMessage({ step: 'busy-red' });
    marker.style.background = '#00d';
    await selftest.postMessage({ step: 'busy-blue' });
    const stillBusy = answered.length === 0;

    // The stop answers false until the query has begun on the command thread.
    await until('the query begin', () => invoke('command_stop', {}));
    const slowReply = await slow;
    await quick;
    clearInterval(timer);
    const problems = [];
    if (!stillBusy) problems.push('a reply came before the screenshots were taken: ' + answered.join(','));
    if (answered.join(',') !== 'slow,quick') problems.push('replies came as ' + answered.join(','));
    if (!slowReply || slowReply.success !== false || !slowReply.data || slowReply.data.message !== 'Stopped.') {
      problems.push('the query answered ' + JSON.stringify(slowReply).slice(0, 300));
    }
    if (problems.length) throw new Error(problems.join('; '));
    selftest.postMessage({ done: true });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
