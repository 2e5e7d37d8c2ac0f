// Run in the real window by the window test once the page has booted: connects
// to the fixture database from the dialog, opens a table, and asks the app for
// a screenshot of each screen it reaches. The test puts the fixture's path in
// place of __FIXTURE_DB__.
(async () => {
  const selftest = window.webkit.messageHandlers.quillboxSelftest;
  const fixture = '__FIXTURE_DB__';
  const $ = (selector) => document.querySelector(selector);
  const shown = (selector) => { const node = $(selector); return !!node && node.getClientRects().length > 0; };
  const until = async (what, ready) => {
    for (let waited = 0; waited < 90000; waited += 100) {
      if (ready()) return;
      await new Promise((done) => setTimeout(done, 100));
    }
    throw new Error('the page never showed ' + what);
  };
  try {
    await until('the connection dialog', () => document.body.classList.contains('dbx-gate-open') && shown('#dbx-connection-gate'));
    await selftest.postMessage({ step: 'connection-dialog' });

    $('.dbx-gate__engine[data-engine="sqlite"]').click();
    const path = $('#dbx-conn-path');
    path.value = fixture;
    path.dispatchEvent(new Event('input', { bubbles: true }));
    $('#dbx-gate-connect').click();
    await until('the overview', () => !shown('#dbx-connection-gate') && shown('.dbx-table--overview'));
    await selftest.postMessage({ step: 'overview' });

    $('#dbx-table-list .dbx-table-item[data-table="big_events"]').click();
    await until('the browse grid', () => $('.dbx-browse-nav__table')?.textContent.trim() === 'big_events'
      && shown('#dbx-browse-content .dbx-table'));
    await selftest.postMessage({ step: 'browse-grid' });

    // The page's policy holds in the window: a timer's eval is refused.
    const evaluated = await new Promise((done) => setTimeout(() => {
      try { done(String(eval('1 + 1'))); } catch (error) { done(error.name); }
    }, 0));
    if (evaluated !== 'EvalError') throw new Error('eval was not refused: ' + evaluated);
    selftest.postMessage({ done: true });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
