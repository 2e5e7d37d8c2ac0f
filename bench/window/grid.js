// Run in the real window by bench/window_grid.mjs once the page has booted:
// connects through the dialog, opens the table `wide` at 200 rows a page and
// times its pages from the click to the painted frame, against a plain
// <table> of the same page (timeGridPages, bench/grid_paint.mjs, whose source
// stands for the placeholder below). The medians reach the driver through the
// report message.
(async () => {
  const selftest = window.webkit.messageHandlers.quillboxSelftest;
  const $ = (selector) => document.querySelector(selector);
  const shown = (selector) => { const node = $(selector); return !!node && node.getClientRects().length > 0; };
  const until = async (what, ready) => {
    for (let waited = 0; waited < 90000; waited += 20) {
      if (ready()) return;
      await new Promise((done) => setTimeout(done, 20));
    }
    throw new Error('the page never showed ' + what);
  };
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const gridRows = () => document.querySelectorAll('#dbx-browse-content tbody tr').length;
  const timeGridPages = __TIME_GRID_PAGES__;
  try {
    await until('the connection dialog', () => shown('#dbx-connection-gate'));
    $('.dbx-gate__engine[data-engine="sqlite"]').click();
    const path = $('#dbx-conn-path');
    path.value = '__DATABASE__';
    path.dispatchEvent(new Event('input', { bubbles: true }));
    $('#dbx-gate-connect').click();
    await until('the table list', () => shown('#dbx-table-list .dbx-table-item[data-table="wide"]'));
    $('#dbx-table-list .dbx-table-item[data-table="wide"]').click();
    await until('the grid', () => shown('#dbx-browse-per-page'));

    // The arguments the grid fetches its page with, for the plain table to fetch the same.
    const shell = window.__QUILLBOX__;
    const original = shell.invoke;
    let asked = null;
    shell.invoke = (command, args) => {
      if (command === 'quillbox_ajax' && args.params.sub_action === 'table_browse') asked = args;
      return original(command, args);
    };
    const perPage = $('#dbx-browse-per-page');
    perPage.value = '200';
    perPage.dispatchEvent(new Event('change', { bubbles: true }));
    await until('200 rows', () => gridRows() === 200);
    shell.invoke = original;

    const { ours, plain, columns } = await timeGridPages(asked, __RUNS__);
    await selftest.postMessage({ report: { grid_ms: median(ours), plain_ms: median(plain), columns } });
    selftest.postMessage({ done: true });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
