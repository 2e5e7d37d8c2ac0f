// The browse grid's paint as the grid benchmarks time it, in the window and in
// Chromium alike. timeGridPages runs in the page, so its source is handed to it
// (a placeholder of the window script, page.evaluate in Chromium). With the
// grid open at 200 rows a page, and `asked` the arguments of the `invoke` that
// fetched it, it times `runs` times two roads from the click to the first
// painted frame that shows the new page, in an order that alternates from run
// to run: (1) a click on Forward or Back, which the grid answers as the user
// sees it; (2) the same page asked through the same `invoke`, its cells put
// into a plain <table> with textContent in the same place. A frame is known to
// be painted when the animation frame after the one that drew it begins: the
// page gets no new frame before the previous one is done. Resolves to the
// times of both roads and the grid's number of columns.
export function timeGridPages(asked, runs) {
  const holder = document.getElementById('dbx-browse-content');
  const invoke = (command, args) => window.__QUILLBOX__.invoke(command, args);
  const frame = () => new Promise((done) => requestAnimationFrame(done));
  const settle = async () => {
    await new Promise((done) => setTimeout(done, 50));
    await frame();
    await frame();
  };
  const plainTable = (columns, rows) => {
    const table = document.createElement('table');
    const head = table.createTHead().insertRow();
    for (const column of columns) head.appendChild(document.createElement('th')).textContent = column;
    const body = table.createTBody();
    for (const row of rows) {
      const line = body.insertRow();
      for (const column of columns) line.insertCell().textContent = row[column] === null ? 'NULL' : String(row[column]);
    }
    return table;
  };

  // Both roads end the same way: once the holder holds a table of 200 body rows other than
  // the one it held before, the frame that draws it is waited for, and then the next one.
  const watch = { before: null, painted: null };
  new MutationObserver(() => {
    const table = holder.querySelector('table');
    if (!watch.painted || !table || table === watch.before || !table.tBodies[0] || table.tBodies[0].rows.length !== 200) return;
    const painted = watch.painted;
    watch.painted = null;
    frame().then(frame).then(() => painted(performance.now()));
  }).observe(holder, { childList: true, subtree: true });
  const paintedAfter = (what, start) => {
    watch.before = holder.querySelector('table');
    let bound = null;
    const done = new Promise((resolve, reject) => {
      watch.painted = resolve;
      bound = setTimeout(() => reject(new Error(`the page never showed ${what}`)), 90000);
    });
    const started = performance.now();
    start();
    return done.then((at) => {
      clearTimeout(bound);
      return at - started;
    });
  };

  const clickPage = (forward) =>
    paintedAfter('the grid\'s next page', () => document.getElementById(forward ? 'dbx-browse-next' : 'dbx-browse-prev').click());
  const plainPage = (page) => {
    const kept = [...holder.childNodes];
    const args = { ...asked, params: { ...asked.params, page: String(page) } };
    return paintedAfter('the plain table', () => invoke('quillbox_ajax', args).then((reply) => {
      holder.replaceChildren(plainTable(reply.data.columns, reply.data.rows));
    })).then(async (ms) => {
      await settle();
      holder.replaceChildren(...kept);
      return ms;
    });
  };

  return (async () => {
    const ours = [];
    const plain = [];
    for (let run = 0; run < runs; run++) {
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
    return { ours, plain, columns: holder.querySelector('thead tr').cells.length };
  })();
}
