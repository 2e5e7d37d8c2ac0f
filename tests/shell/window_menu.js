// Run in the real window by the context-menu test. It waits for the connection dialog, says
// "menu-ready-at-X-Y" with the middle of its first field in window pixels, and then names each
// context menu the page is asked for, in order, with the element it was asked for:
// "menu-asked-1-on-div" for the right click on the dialog's backdrop, "menu-asked-2-on-input"
// for the right click in the field. The test ends the app.
(async () => {
  const selftest = window.webkit.messageHandlers.quillboxSelftest;
  const until = async (what, ready) => {
    for (let waited = 0; waited < 60000; waited += 100) {
      if (ready()) return;
      await new Promise((done) => setTimeout(done, 100));
    }
    throw new Error('the page never showed ' + what);
  };
  try {
    const field = () => document.querySelector('#dbx-gate-fields input');
    await until('the connection dialog', () => document.getElementById('dbx-connection-gate') &&
      !document.getElementById('dbx-connection-gate').hidden && field() && field().getClientRects().length > 0);
    const box = field().getBoundingClientRect();
    let asked = 0;
    document.addEventListener('contextmenu', (event) => {
      asked += 1;
      selftest.postMessage({ step: `menu-asked-${asked}-on-${event.target.tagName.toLowerCase()}` });
    });
    await selftest.postMessage({ step: `menu-ready-at-${Math.round(box.left + box.width / 2)}-${Math.round(box.top + box.height / 2)}` });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
