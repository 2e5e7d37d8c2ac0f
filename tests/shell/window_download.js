// Run in the real window by the download test once the page has booted:
// connects to the fixture database, exports one table as CSV from its row's
// menu and waits for the toast that tells how the window's save dialog ended.
// The test puts the fixture's path in place of __FIXTURE_DB__ and the toast
// it expects in place of __EXPECTED_TOAST__.
(async () => {
  const selftest = window.webkit.messageHandlers.quillboxSelftest;
  const $ = (selector) => document.querySelector(selector);
  const shown = (selector) => { const node = $(selector); return !!node && node.getClientRects().length > 0; };
  const toasts = () => [...document.querySelectorAll('#dbx-toasts .dbx-toast')].map((node) => node.textContent);
  const until = async (what, ready) => {
    for (let waited = 0; waited < 30000; waited += 100) {
      if (ready()) return;
      await new Promise((done) => setTimeout(done, 100));
    }
    throw new Error('the page never showed ' + what + ' (toasts: ' + JSON.stringify(toasts()) + ')');
  };
  try {
    await until('the connection dialog', () => shown('#dbx-connection-gate'));
    $('.dbx-gate__engine[data-engine="sqlite"]').click();
    const path = $('#dbx-conn-path');
    path.value = '__FIXTURE_DB__';
    path.dispatchEvent(new Event('input', { bubbles: true }));
    $('#dbx-gate-connect').click();
    await until('the overview', () => !shown('#dbx-connection-gate') && shown('.dbx-table--overview'));
    $('.dbx-overview-row[data-table="app_orders"] [data-table-export="toggle"]').click();
    await until('the export menu', () => shown('.dbx-action-menu__panel.is-floating'));
    $('.dbx-action-menu__panel.is-floating [data-table-export-format="csv"]').click();
    await until('the toast __EXPECTED_TOAST__', () => toasts().includes('__EXPECTED_TOAST__'));
    selftest.postMessage({ done: true });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
