  /* ---- Table actions and the confirm dialog ---- */

  function connectedEngine(name) {
    var engine = String(name === undefined ? (vars.engine || '') : name).toLowerCase();
    if (engine === 'postgres' || engine === 'postgresql' || engine === 'pg') { return 'postgres'; }
    if (engine === 'sqlite' || engine === 'sqlite3') { return 'sqlite'; }
    return 'mysql';
  }

  function quoteIdentifier(name, engine) {
    var quote = engine === 'mysql' ? '`' : '"';
    var text = String(name);
    return quote + (text.indexOf(quote) === -1 ? text : text.split(quote).join(quote + quote)) + quote;
  }

  /* Each engine gets its own form of the three statements; SQLite has neither OPTIMIZE nor TRUNCATE. */
  function tableActionSql(action, tableName, engineName) {
    var engine = connectedEngine(engineName);
    var ident = quoteIdentifier(tableName, engine);
    var forms = {
      mysql: { optimize: 'OPTIMIZE TABLE ' + ident, empty: 'TRUNCATE TABLE ' + ident, drop: 'DROP TABLE ' + ident },
      postgres: { optimize: 'VACUUM ANALYZE ' + ident, empty: 'TRUNCATE TABLE ' + ident, drop: 'DROP TABLE ' + ident },
      sqlite: { optimize: 'VACUUM', empty: 'DELETE FROM ' + ident, drop: 'DROP TABLE ' + ident }
    };
    return forms[engine][action] || null;
  }

  function runTableAdminAction(tableName, action) {
    if (!state.editMode) {
      toast(txt('editMode', 'Edit-Mode'), 'error');
      return;
    }
    var dialogs = {
      optimize: { title: txt('optimizeTable', 'Optimize table'), text: txt('confirmOptimize', 'Rebuild indexes and reclaim unused space for this table.'), danger: false },
      empty: { title: txt('emptyTable', 'Erase all rows'), text: txt('confirmEmpty', 'All rows will be erased. The table structure stays. This cannot be undone.'), danger: true },
      drop: { title: txt('dropTable', 'Delete table'), text: txt('confirmDrop', 'This permanently deletes the table and all its data.'), danger: true }
    };
    var dialog = dialogs[action];
    var sql = dialog ? tableActionSql(action, tableName) : null;
    if (!sql) { return; }
    openConfirmModal({
      title: dialog.title, text: dialog.text, tableName: tableName, confirmLabel: dialog.title, danger: dialog.danger,
      onConfirm: function () { executeTableAdminAction(tableName, action, sql); }
    });
  }

  function executeTableAdminAction(tableName, action, sql) {
    return ajax('sql_run', { sql: sql }).then(function (reply) {
      if (!reply || !reply.success) {
        toast(failureMessage(reply), 'error');
        return;
      }
      if (action === 'drop') {
        toast(txt('tableDropped', 'Table deleted:') + ' ' + tableName, 'success');
        if (state.activeTable === tableName) {
          state.activeTable = null;
          showOverview();
        }
      } else if (action === 'empty') {
        toast(txt('tableEmptied', 'Rows erased:') + ' ' + tableName, 'success');
      } else {
        toast(txt('tableOptimized', 'Table optimized:') + ' ' + tableName, 'success');
      }
      return loadTables();
    }).catch(function () {
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

  var pendingConfirm = null;

  function openConfirmModal(opts) {
    pendingConfirm = opts || {};
    if (!els.confirmModal) { return; }
    if (els.confirmTitle) { els.confirmTitle.textContent = pendingConfirm.title || txt('pleaseConfirm', 'Please confirm'); }
    if (els.confirmText) { els.confirmText.textContent = pendingConfirm.text || ''; }
    if (els.confirmTable) {
      els.confirmTable.textContent = pendingConfirm.tableName || '';
      els.confirmTable.hidden = !pendingConfirm.tableName;
    }
    if (els.confirmOk) {
      els.confirmOk.textContent = pendingConfirm.confirmLabel || txt('confirm', 'Confirm');
      els.confirmOk.className = 'dbx-btn ' + (pendingConfirm.danger ? 'dbx-btn--danger' : 'dbx-btn--primary');
    }
    els.confirmModal.hidden = false;
    confirmDialog.release();
    confirmDialog = keepDialog(els.confirmModal, { focus: els.confirmOk, onEscape: closeConfirmModal });
  }

  var confirmDialog = NO_DIALOG;

  function closeConfirmModal() {
    if (els.confirmModal) { els.confirmModal.hidden = true; }
    pendingConfirm = null;
    confirmDialog.release();
    confirmDialog = NO_DIALOG;
  }

  function confirmModalAccept() {
    var action = pendingConfirm && pendingConfirm.onConfirm;
    closeConfirmModal();
    if (typeof action === 'function') { action(); }
  }

  function bindConfirmModal() {
    if (!els.confirmModal) { return; }
    els.confirmModal.addEventListener('click', function (event) {
      if (event.target.closest('[data-dbx-confirm-close]')) { closeConfirmModal(); }
    });
    if (els.confirmOk) { els.confirmOk.addEventListener('click', confirmModalAccept); }
  }

