// Run in the real window by the download test once the page has booted:
// connects to the fixture database, exports one table as CSV from its row's
// menu (or, with __BULK__ set to true, two tables at once from the bulk bar in
// Edit-Mode) and waits for the toast that tells how the window's save dialog
// ended. The test puts the fixture's path in place of __FIXTURE_DB__ and the
// toast it expects in place of __EXPECTED_TOAST__.
(async () => {
  const selftest = window.webkit.messageHandlers.quillboxSelftest;
  const $ = (selector) => document.querySelector(selector);
  const shown = (selector) => { const node = $(selector); return !!node && node.getClientRects().length > 0; };
  const toasts = () => [...document.querySelectorAll('#dbx-toasts .dbx-toast')].map((node) => node.textContent);
  const until = async (what, ready) => {
    for (let waited = 0; waited < 90000; waited += 100) {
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
    if (__BULK__) {
      $('#dbx-mode-badge').click();
      const confirm = $('#dbx-edit-mode-confirm');
      confirm.value = 'Edit-Mode';
      confirm.dispatchEvent(new Event('input', { bubbles: true }));
      $('#dbx-edit-mode-confirm-btn').click();
      await until('the selection boxes', () => shown('.dbx-overview-check[data-overview-select="app_logs"]'));
      for (const table of ['app_orders', 'app_logs']) $(`.dbx-overview-check[data-overview-select="${table}"]`).click();
      $('#dbx-bulk-export').click();
      await until('the bulk export menu', () => shown('.dbx-action-menu__panel.is-floating'));
      $('.dbx-action-menu__panel.is-floating [data-bulk-export-format="csv"]').click();
    } else {
      $('.dbx-overview-row[data-table="app_orders"] [data-table-export="toggle"]').click();
      await until('the export menu', () => shown('.dbx-action-menu__panel.is-floating'));
      $('.dbx-action-menu__panel.is-floating [data-table-export-format="csv"]').click();
    }
    await until('the toast __EXPECTED_TOAST__', () => toasts().includes('__EXPECTED_TOAST__'));
    selftest.postMessage({ done: true });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
