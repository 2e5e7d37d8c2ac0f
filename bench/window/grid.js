// Run in the real window by bench/window_grid.mjs once the page has booted:
// connects through the dialog, opens the table `wide` at 200 rows a page and
// then, __RUNS__ times, times two roads from the click to the first painted
// frame that shows the new page, in an order that alternates from run to run:
// (1) a click on Forward or Back, which the grid answers as the user sees it;
// (2) the same page asked through the same `invoke`, its cells put into a
// plain <table> with textContent in the same place. A frame is known to be
// painted when the animation frame after the one that drew it begins: the
// window schedules no new frame before it has shown the previous one. The
// medians reach the driver through the report message.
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
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  const plainTable = __PLAIN_TABLE__;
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

    // Both roads end the same way: once the holder holds a table of 200 body rows other than
    // the one it held before, the frame that draws it is waited for, and then the next one.
    const holder = $('#dbx-browse-content');
    const watch = { before: null, painted: null };
    new MutationObserver(() => {
      const table = holder.querySelector('table');
      if (!watch.painted || !table || table === watch.before || !table.tBodies[0] || table.tBodies[0].rows.length !== 200) return;
      const painted = watch.painted;
      watch.painted = null;
      frame().then(frame).then(() => painted(performance.now()));
    }).observe(holder, { childList: true, subtree: true });
    const paintedAfter = (start) => {
      watch.before = holder.querySelector('table');
      const done = new Promise((resolve) => { watch.painted = resolve; });
      const started = performance.now();
      start();
      return done.then((at) => at - started);
    };
    const settle = async () => {
      await new Promise((done) => setTimeout(done, 50));
      await frame();
      await frame();
    };

    const clickPage = (forward) => paintedAfter(() => $(forward ? '#dbx-browse-next' : '#dbx-browse-prev').click());
    const plainPage = (page) => {
      const kept = [...holder.childNodes];
      const args = { ...asked, params: { ...asked.params, page: String(page) } };
      return paintedAfter(() => original('quillbox_ajax', args).then((reply) => {
        holder.replaceChildren(plainTable(reply.data.columns, reply.data.rows));
      })).then(async (ms) => {
        await settle();
        holder.replaceChildren(...kept);
        return ms;
      });
    };

    const ours = [];
    const plain = [];
    for (let run = 0; run < __RUNS__; run++) {
      // Odd runs go back to page 1, even ones forward to page 2; the plain road asks the same page.
      const forward = run % 2 === 0;
      if (run % 4 < 2) {
        ours.push(await clickPage(forward));
        await settle();
        plain.push(await plainPage(forward ? 2 : 1));
      } else {
        plain.push(await plainPage(forward ? 2 : 1));
        await settle();
        ours.push(await clickPage(forward));
      }
      await settle();
    }
    await selftest.postMessage({ report: { grid_ms: median(ours), plain_ms: median(plain),
      columns: asked ? $('#dbx-browse-content thead tr').cells.length : 0 } });
    selftest.postMessage({ done: true });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
