// Run in the real window by the appearance test. With __PHASE__ "first" the desktop is
// dark (GTK_THEME=Adwaita:dark): the page must follow it on "System", then it walks the
// main screens in Japanese and in German with the light appearance, and leaves Hindi and
// "System" stored in the host settings. With "second" the desktop is light: the page must
// start in Hindi from the stored preference and paint light. The fixture's path stands in
// place of __FIXTURE_DB__.
(async () => {
  const selftest = window.webkit.messageHandlers.quillboxSelftest;
  const fixture = '__FIXTURE_DB__';
  const phase = '__PHASE__';
  const $ = (selector) => document.querySelector(selector);
  const shown = (selector) => { const node = $(selector); return !!node && node.getClientRects().length > 0; };
  const until = async (what, ready) => {
    for (let waited = 0; waited < 90000; waited += 100) {
      if (ready()) return;
      await new Promise((done) => setTimeout(done, 100));
    }
    throw new Error('the page never showed ' + what);
  };
  const expect = (what, actual, wanted) => {
    if (actual !== wanted) throw new Error(what + ' is ' + JSON.stringify(actual) + ', not ' + JSON.stringify(wanted));
  };
  const theme = () => document.documentElement.getAttribute('data-theme');
  const prefersDark = () => window.matchMedia('(prefers-color-scheme: dark)').matches;
  try {
    await until('the connection dialog', () => document.body.classList.contains('dbx-gate-open') && shown('#dbx-connection-gate'));
    if (phase === 'second') {
      expect('the desktop scheme seen by the page', prefersDark(), false);
      expect('the page language at start', document.documentElement.lang, 'hi-IN');
      expect('the appearance at start', theme(), 'light');
      await selftest.postMessage({ step: 'hi-light-connection-dialog' });
      selftest.postMessage({ done: true });
      return;
    }
    expect('the desktop scheme seen by the page', prefersDark(), true);
    expect('the appearance on System', theme(), 'dark');
    await selftest.postMessage({ step: 'system-dark-connection-dialog' });

    $('.quillbox-lang-switch__btn').click();
    [...document.querySelectorAll('.quillbox-lang-switch__option')].find((o) => o.textContent.trim() === '日本語').click();
    await until('the page in Japanese', () => document.documentElement.lang === 'ja' && shown('.dbx-gate__engine[data-engine="sqlite"]'));
    await selftest.postMessage({ step: 'ja-dark-connection-dialog' });

    $('.dbx-gate__engine[data-engine="sqlite"]').click();
    const path = $('#dbx-conn-path');
    path.value = fixture;
    path.dispatchEvent(new Event('input', { bubbles: true }));
    $('#dbx-gate-connect').click();
    await until('the overview', () => !shown('#dbx-connection-gate') && shown('.dbx-table--overview'));
    await selftest.postMessage({ step: 'ja-dark-overview' });

    await window.quillboxTheme.setPreference('light', true);
    await window.quillboxI18n.setPreference('de_DE', true);
    expect('the appearance after choosing Light', theme(), 'light');
    $('.dbx-overview-row[data-table="app_users"] .dbx-icon-btn--structure').click();
    await until('the structure', () => shown('#dbx-create-sql'));
    await selftest.postMessage({ step: 'de-light-structure' });

    await window.quillboxI18n.setPreference('hi_IN', true);
    await window.quillboxTheme.setPreference('system', true);
    await window.quillboxDesktop.invoke('connection_disconnect', {});
    selftest.postMessage({ done: true });
  } catch (error) {
    selftest.postMessage({ fail: String(error && error.message || error) });
  }
})();
