// Run in the real window by bench/window_grid.mjs once the page has booted:
// connects through the dialog, opens the table `wide` at 200 rows a page and
// then, __RUNS__ times in turn, (1) pages the grid and times it from the
// reply's arrival to the new grid laid out, and (2) puts a plain <table> of
// the same cells, built with textContent, in the same place and times that
// to laid out. The medians reach the driver through the report message.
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
    const perPage = $('#dbx-browse-per-page');
    perPage.value = '200';
    perPage.dispatchEvent(new Event('change', { bubbles: true }));
    await until('200 rows', () => gridRows() === 200);

    const shell = window.__QUILLBOX__;
    const original = shell.invoke;
    const bench = { arrived: 0, drawn: 0, reply: null };
    shell.invoke = (command, args) => original(command, args).then((value) => {
      if (command === 'quillbox_ajax' && args.params.sub_action === 'table_browse') {
        bench.reply = value;
        bench.arrived = performance.now();
      }
      return value;
    });
    new MutationObserver(() => {
      if (bench.arrived && !bench.drawn && gridRows() === 200) {
        void $('#dbx-browse-content').offsetHeight;
        bench.drawn = performance.now();
      }
    }).observe($('#dbx-browse-content'), { childList: true, subtree: true });

    const ours = [];
    const plain = [];
    for (let run = 0; run < __RUNS__; run++) {
      bench.arrived = 0;
      bench.drawn = 0;
      $(run % 2 === 0 ? '#dbx-browse-next' : '#dbx-browse-prev').click();
      await until('the next page', () => bench.drawn > 0);
      ours.push(bench.drawn - bench.arrived);
      await new Promise((done) => setTimeout(done, 50));

      const { columns, rows } = bench.reply.data;
      const holder = $('#dbx-browse-content');
      const kept = [...holder.childNodes];
      const started = performance.now();
      const table = document.createElement('table');
      const head = table.createTHead().insertRow();
      for (const column of columns) head.appendChild(document.createElement('th')).textContent = column;
      const body = table.createTBody();
      for (const row of rows) {
        const line = body.insertRow();
        for (const column of columns) line.insertCell().textContent = row[column] === null ? 'NULL' : String(row[column]);
      }
      holder.replaceChildren(table);
      void holder.offsetHeight;
      plain.push(performance.now() - started);
      holder.replaceChildren(...kept);
      await new Promise((done) => setTimeout(done, 50));
    }
    await selftest.postMessage({ report: { grid_ms: median(ours), plain_ms: median(plain),
      columns: bench.reply.data.columns.length } });
    selftest.postMessage({ done: true });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
