  /* ---- Edit-Mode ---- */

  function syncModeBadge() {
    var badge = $('dbx-mode-badge');
    if (badge) {
      badge.classList.remove('dbx-badge--success', 'dbx-badge--danger');
      badge.classList.add(state.editMode ? 'dbx-badge--danger' : 'dbx-badge--success');
      badge.textContent = state.editMode ? txt('editMode', 'Edit-Mode') : txt('readOnly', 'Read-only');
    }
    if (root.document.body) { root.document.body.classList.toggle('dbx-edit-mode-on', state.editMode); }
    syncSqlHint();
    syncOverviewBulkUi();
  }

  function openEditModeModal() {
    if (isElasticsearch()) {
      toast(txt('esReadOnly', 'Elasticsearch is read-only in Quillbox v1. Use Browse or ES|QL in pro mode.'), 'error');
      return;
    }
    if (!els.editModeModal) { return; }
    els.editModeModal.hidden = false;
    if (els.editModeConfirm) { els.editModeConfirm.value = ''; }
    if (els.editModeConfirmBtn) { els.editModeConfirmBtn.disabled = true; }
    editModeDialog.release();
    editModeDialog = keepDialog(els.editModeModal, { focus: els.editModeConfirm, onEscape: closeEditModeModal });
  }

  var editModeDialog = NO_DIALOG;

  function closeEditModeModal() {
    if (els.editModeModal) { els.editModeModal.hidden = true; }
    editModeDialog.release();
    editModeDialog = NO_DIALOG;
  }

  function setEditMode(on, confirmPhrase) {
    var fields = { enabled: on ? '1' : '0' };
    if (on) { fields.confirm = confirmPhrase || ''; }
    return ajax('edit_mode_set', fields).then(function (reply) {
      if (!reply || !reply.success) {
        toast(failureMessage(reply), 'error');
        return false;
      }
      state.editMode = !!(reply.data && reply.data.edit_mode === true);
      vars.editMode = state.editMode;
      if (!state.editMode) { clearTableSelection(); }
      syncModeBadge();
      closeEditModeModal();
      if (state.editMode) {
        toast(txt('editModeOn', 'Edit-Mode is on — you can change and delete data.'), 'error');
      } else {
        toast(txt('editModeOff', 'Back to Read-only.'), 'success');
      }
      if (state.view === 'overview') { renderOverview(); }
      syncOverviewBulkUi();
      if (state.view === 'detail' && state.activeTab === 'browse' && state.activeTable) { loadBrowse(); }
      return true;
    }).catch(function () {
      toast(txt('error', 'Something went wrong.'), 'error');
      return false;
    });
  }

  function bindEditMode() {
    if (els.modeBadge) {
      els.modeBadge.addEventListener('click', function () {
        if (state.editMode) { setEditMode(false); } else { openEditModeModal(); }
      });
    }
    if (els.editModeModal) {
      els.editModeModal.addEventListener('click', function (event) {
        if (event.target.closest('[data-dbx-modal-close]')) { closeEditModeModal(); }
      });
    }
    var input = els.editModeConfirm;
    if (input) {
      input.addEventListener('input', function () {
        if (els.editModeConfirmBtn) { els.editModeConfirmBtn.disabled = input.value !== editModeConfirm; }
      });
      input.addEventListener('keydown', function (event) {
        if (event.key === 'Enter' && input.value === editModeConfirm) {
          event.preventDefault();
          setEditMode(true, input.value);
        }
      });
    }
    if (els.editModeConfirmBtn) {
      els.editModeConfirmBtn.addEventListener('click', function () {
        if (input) { setEditMode(true, input.value); }
      });
    }
  }

