  /* ------------------------------------------------------------------ */
  /* Ask workspace: modes, the pro editor, runQuery, answer pane,        */
  /* export bar and saved queries                                        */
  /* ------------------------------------------------------------------ */

  var QUERY_CSV_FILE = 'quillbox-results.csv';
  var QUERY_CSV_TYPE = 'text/csv;charset=utf-8';
  var QUERY_TEXT_TYPE = 'text/plain;charset=utf-8';
  var SAVE_TITLE_CHARS = 48;
  var QUERY_URL_REVOKE_MS = 1500;

  /* ---- Quoting: every statement the page writes speaks the connected engine ---- */

  /* Backticks on MySQL, double quotes on PostgreSQL and SQLite; the quote inside a name is doubled, never dropped. */
  function sqlIdent(name) {
    return quoteIdentifier(name === null || name === undefined ? '' : String(name), connectedEngine());
  }

  /* Only MySQL reads a backslash as an escape inside a literal, so only there is it doubled. */
  function sqlLiteral(value) {
    if (value === null || value === undefined) { return 'NULL'; }
    var text = String(value);
    if (connectedEngine() === 'mysql') { text = text.replace(/\\/g, '\\\\'); }
    return "'" + text.replace(/'/g, "''") + "'";
  }

  /* ---- Modes ---- */

  function setQueryMode(mode) {
    var next = mode === 'sql' || mode === 'ai' ? mode : 'guided';
    if (isElasticsearch()) { next = 'sql'; }
    state.queryMode = next;
    root.document.querySelectorAll('.dbx-query-mode').forEach(function (button) {
      button.classList.toggle('is-active', button.getAttribute('data-query-mode') === next);
    });
    var guided = $('dbx-guided');
    var sql = $('dbx-sql');
    var ai = $('dbx-ai');
    var lesson = $('dbx-guided-lesson');
    if (guided) { guided.hidden = next !== 'guided'; }
    if (sql) { sql.hidden = next !== 'sql'; }
    if (ai) {
      ai.hidden = next !== 'ai';
      // The chat's flex layout would otherwise show through the hidden attribute.
      ai.style.display = next === 'ai' ? '' : 'none';
    }
    if (lesson) { lesson.hidden = next !== 'guided'; }
    if (next !== 'sql') {
      clearQueryExport();
      sqlAcClose();
    }
  }

  function emptyQueryText() {
    if (isElasticsearch()) { return txt('queryEmptyEsql', 'Enter an ES|QL query (e.g. FROM my-index | LIMIT 20).'); }
    if (state.editMode) { return txt('queryEmpty', 'Enter a SQL query.'); }
    return txt('queryEmptyReadOnly', 'Enter a SELECT / SHOW / DESCRIBE / EXPLAIN query.');
  }

  function syncSqlHint() {
    var hint = $('dbx-sql-hint');
    if (!hint) { return; }
    if (sqlAcState.open) {
      hint.textContent = txt('sqlAcTabHint', 'Tab to complete');
    } else if (isElasticsearch()) {
      hint.textContent = txt('sqlHintEsql', 'ES|QL — e.g. FROM my-index | WHERE status == "active" | LIMIT 20. Read-only.');
    } else if (state.editMode) {
      hint.textContent = txt('sqlHintEditMode', 'Edit-Mode: SELECT, SHOW, DESCRIBE, EXPLAIN, INSERT, UPDATE, DELETE, REPLACE, DROP, ALTER, CREATE, TRUNCATE… SELECT capped at 200 rows.');
    } else {
      hint.textContent = txt('sqlHintReadOnly', 'Allowed: SELECT, SHOW, DESCRIBE, EXPLAIN. Results capped at 200 rows.');
    }
  }

  /* The starter query of pro mode, for the active table on the connected engine. */
  function starterQuery(table) {
    if (isElasticsearch()) { return 'FROM ' + table + ' | LIMIT 20'; }
    return 'SELECT * FROM ' + sqlIdent(table) + ' LIMIT 50';
  }

  /* Runs whenever the Ask tab opens or its mode changes. */
  function prefillSqlEditor() {
    populateGuidedTables();
    adoptActiveTableForGuided();
    var editor = $('dbx-sql-input');
    if (state.queryMode === 'sql' && state.activeTable && editor && editor.value.trim() === '') {
      editor.value = starterQuery(state.activeTable);
    }
    refreshGuidedPreview();
  }

  /* ---- Running a statement ---- */

  function isWriteReply(data) {
    return !!data && Object.prototype.hasOwnProperty.call(data, 'affected_rows');
  }

  function affectedCount(data) {
    var n = Number(data.affected_rows);
    return data.affected_rows === null || !isFinite(n) ? 0 : n;
  }

  function queryMetaText(data) {
    var duration = formatElapsedHuman(data.elapsed_ms);
    if (isWriteReply(data)) {
      return txt('writeOk', 'Query ran (write).') + ' · ' + affectedCount(data) + ' ' + txt('affectedRows', 'rows affected') + ' · ' + duration;
    }
    return foundInText(data.elapsed_ms);
  }

  function queryBodyHtml(data) {
    if (isWriteReply(data)) {
      return '<div class="dbx-empty">' + escapeHtml(txt('writeOk', 'Query ran (write).') + ' — ' + affectedCount(data) + ' ' +
        txt('affectedRows', 'rows affected')) + '</div>';
    }
    var countCard = tryRenderCountAnswer(data);
    if (countCard) { return countCard; }
    return queryTruncatedHtml(data) + tryRenderMostCommonAnswer(data) + renderDataTable(data.columns || [], data.rows || []);
  }

  /* How many rows a result cut at the host's row cap shows, and null for a whole result. */
  function cutRowCount(data) {
    if (!data || data.truncated !== true) { return null; }
    return Array.isArray(data.rows) ? data.rows.length : (Number(data.row_count) || 0);
  }

  /* A result cut at the row cap says so above its rows, where the user looks at them. */
  function queryTruncatedHtml(data) {
    var shown = cutRowCount(data);
    if (shown === null) { return ''; }
    return '<p class="dbx-query-truncated" id="dbx-query-truncated" role="note"><i class="fa-solid fa-scissors" aria-hidden="true"></i> ' +
      escapeHtml(txt('queryTruncated', 'Showing the first %1$s rows: the result has more.').replace('%1$s', formatCountJs(shown))) + '</p>';
  }

  function showQueryResult(sentSql, data, options) {
    var content = $('dbx-query-content');
    var meta = $('dbx-query-meta');
    var ranSql = typeof data.sql === 'string' && data.sql !== '' ? data.sql : sentSql;
    var body = queryBodyHtml(data);
    if (state.queryMode === 'sql' && options.showLesson) {
      body = renderSqlLessonHtml(ranSql, { inResults: true, title: txt('lessonTitleResults', 'Learn SQL — this is what you just asked') }) +
        '<div class="dbx-query-result-body">' + body + '</div>';
    }
    if (content) { content.innerHTML = body; }
    if (meta) {
      meta.textContent = queryMetaText(data);
      meta.hidden = false;
    }
    var columns = data.columns || [];
    var rows = data.rows || [];
    if (state.queryMode === 'sql' && !isWriteReply(data) && columns.length && rows.length) {
      state.lastSqlResult = { sql: ranSql, columns: columns.slice(), rows: rows, singleColumn: columns.length === 1, truncated: data.truncated === true };
      renderQueryExportActions();
    } else {
      clearQueryExport();
    }
  }

  function showAskTab() {
    showDetail();
    if (!state.activeTable) {
      setActiveTableTitle(txt('query', 'Ask'), false);
      renderTableMetaPills(null);
    }
    setTab('query', { silent: true });
  }

  var SCHEMA_CHANGE = /^(?:CREATE|DROP|ALTER|RENAME)\b/i;

  /* Whether a statement that ran changed the tables themselves, so that the lists of them are old. */
  function changesSchema(sql) {
    return !isElasticsearch() && SCHEMA_CHANGE.test(stripSqlComments(sql).replace(/^[\s(;]+/, ''));
  }

  /* The table list, the header's count and the columns known for completion are read again; the Ask tab stays. */
  function reloadAfterSchemaChange() {
    state.structureCache = {};
    state.valueOptionsCache = {};
    loadTables({ keepView: true });
  }

  /* Sends one statement and fills the answer pane; the guided, saved and chat paths all come through here. */
  function runQuery(optionalSql, followup, opts) {
    var options = opts || {};
    var editor = $('dbx-sql-input');
    var given = optionalSql !== undefined && optionalSql !== null ? optionalSql : (editor ? editor.value : '');
    var sql = String(given).trim();
    if (!sql) {
      toast(emptyQueryText(), 'error');
      return Promise.resolve(null);
    }
    var content = beginQueryAnswer();
    return ajax('sql_run', { sql: sql }).then(function (reply) {
      if (!reply || !reply.success) {
        setLoading(content, false);
        if (content) { content.innerHTML = '<div class="dbx-error">' + escapeHtml(failureMessage(reply)) + '</div>'; }
        bringAnswerIntoView();
        return reply;
      }
      var data = reply.data || {};
      if (changesSchema(sql)) { reloadAfterSchemaChange(); }
      showQueryResult(sql, data, options);
      showAskTab();
      bringAnswerIntoView();
      if (!followup || !followup.sql) {
        setLoading(content, false);
        return reply;
      }
      return startQueryFollowup(followup, data).then(function () {
        setLoading(content, false);
        return reply;
      });
    }).catch(function () {
      setLoading(content, false);
      showQueryAnswerEmpty();
      toast(txt('error', 'Something went wrong.'), 'error');
      return null;
    });
  }

  /* ---- Answer pane ---- */

  function showQueryAnswerEmpty() {
    var empty = $('dbx-query-empty');
    var meta = $('dbx-query-meta');
    var content = $('dbx-query-content');
    if (empty) { empty.hidden = false; }
    if (meta) { meta.hidden = true; meta.textContent = ''; }
    if (content) {
      setLoading(content, false);
      content.hidden = true;
      content.innerHTML = '';
    }
    clearQueryExport();
    clearQueryFollowup();
  }

  /* Clears the pane for a new answer and shows it loading; returns the content node the answer goes into. */
  function beginQueryAnswer() {
    var content = $('dbx-query-content');
    var meta = $('dbx-query-meta');
    revealQueryAnswerPane();
    setLoading(content, true, 'query');
    if (meta) { meta.hidden = true; meta.textContent = ''; }
    clearQueryExport();
    clearQueryFollowup();
    return content;
  }

  /*
   * The answer appears at the top of the right column, while the button that asked may sit far
   * down the left one: when the start of the answer is outside the scrolled main area, the area
   * scrolls so that it is the first thing in view. An answer already in view is left where it is.
   */
  var ANSWER_VIEW_MARGIN_PX = 12;

  function bringAnswerIntoView() {
    var meta = $('dbx-query-meta');
    var target = meta && !meta.hidden ? meta : $('dbx-query-content');
    var scroller = target && target.closest ? target.closest('.dbx-main') : null;
    if (!scroller || target.hidden) { return; }
    var view = scroller.getBoundingClientRect();
    var box = target.getBoundingClientRect();
    var firstLine = Math.min(box.bottom, box.top + 60);
    if (box.top >= view.top && firstLine <= view.bottom) { return; }
    scroller.scrollTop += box.top - view.top - ANSWER_VIEW_MARGIN_PX;
  }

  function revealQueryAnswerPane() {
    var empty = $('dbx-query-empty');
    var content = $('dbx-query-content');
    if (empty) { empty.hidden = true; }
    if (content) { content.hidden = false; }
  }

  /* ---- Export bar ---- */

  function clearQueryExport() {
    state.lastSqlResult = { sql: '', columns: [], rows: [], singleColumn: false, truncated: false };
    var bar = $('dbx-query-export');
    if (bar) {
      bar.hidden = true;
      bar.innerHTML = '';
    }
  }

  function queryExportButton(id, label, icon) {
    return '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" id="' + id + '">' +
      (icon ? '<i class="fa-solid ' + icon + '" aria-hidden="true"></i> ' : '') + '<span>' + escapeHtml(label) + '</span></button>';
  }

  function renderQueryExportActions() {
    var bar = $('dbx-query-export');
    var result = state.lastSqlResult;
    if (!bar) { return; }
    if (!result.columns.length || !result.rows.length) {
      clearQueryExport();
      return;
    }
    var html = '<span class="dbx-query-export__label">' + escapeHtml(txt('exportResults', 'Export')) + '</span>' +
      queryExportButton('dbx-query-save', txt('saveQuery', 'Save query'), 'fa-bookmark') +
      queryExportButton('dbx-query-download-csv', txt('downloadCsvShort', 'Download CSV')) +
      queryExportButton('dbx-query-copy-csv', txt('copyCsv', 'Copy CSV'));
    if (result.singleColumn) {
      html += queryExportButton('dbx-query-copy-col', txt('copyValues', 'Copy column')) +
        queryExportButton('dbx-query-download-col', txt('downloadValues', 'Download column'));
    }
    bar.innerHTML = html;
    bar.hidden = false;
  }

  function queryCsvField(value) {
    if (value === null || value === undefined) { return ''; }
    var text = typeof value === 'object' ? JSON.stringify(value) : String(value);
    return /[",\n\r]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  /* Binary columns are written as hexadecimal digits under a header that says so, as the table export does. */
  function queryRowsToCsv(columns, rows) {
    var hex = columns.map(function (column) { return isHexColumn(column, rows); });
    var lines = [columns.map(function (column, index) { return queryCsvField(csvColumnHeader(column, hex[index])); }).join(',')];
    (rows || []).forEach(function (row) {
      var record = row || {};
      lines.push(columns.map(function (column, index) {
        var value = Object.prototype.hasOwnProperty.call(record, column) ? record[column] : null;
        return queryCsvField(hex[index] ? hexColumnValue(value) : value);
      }).join(','));
    });
    return lines.join('\n');
  }

  function queryDownloadTextFile(filename, text, mime) {
    var blob = new Blob([text], { type: mime || QUERY_TEXT_TYPE });
    var url = root.URL.createObjectURL(blob);
    var link = root.document.createElement('a');
    link.href = url;
    link.download = filename;
    root.document.body.appendChild(link);
    link.click();
    link.parentNode.removeChild(link);
    setTimeout(function () { root.URL.revokeObjectURL(url); }, QUERY_URL_REVOKE_MS);
  }

  function downloadQueryCsv() {
    var result = state.lastSqlResult;
    if (!result.rows.length) {
      toast(txt('noRowsToExport', 'No rows to export.'), 'error');
      return;
    }
    // A download of a cut result says so, as the result does, once the save dialog is out of the way.
    if (result.truncated) {
      noticeAfterSave(txt('csvDownloadedPart', 'CSV downloaded with the first %1$s rows only: the result has more.')
        .replace('%1$s', formatCountJs(result.rows.length)));
    }
    queryDownloadTextFile(QUERY_CSV_FILE, queryRowsToCsv(result.columns, result.rows), QUERY_CSV_TYPE);
    if (!result.truncated) { toast(txt('csvDownloaded', 'CSV downloaded'), 'success'); }
  }

  function copyQueryCsv() {
    var result = state.lastSqlResult;
    if (!result.rows.length) {
      toast(txt('noRowsToExport', 'No rows to export.'), 'error');
      return;
    }
    copyTextToClipboard(queryRowsToCsv(result.columns, result.rows)).then(function () {
      if (result.truncated) {
        lastingNotice(txt('csvCopiedPart', 'CSV copied with the first %1$s rows only: the result has more.')
          .replace('%1$s', formatCountJs(result.rows.length)));
        return;
      }
      toast(txt('csvCopied', 'CSV copied to clipboard'), 'success');
    }, function () {
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

  function queryColumnFilename(column) {
    return 'quillbox-' + String(column).replace(/[^A-Za-z0-9_.-]+/g, '_') + '.txt';
  }

  /* Asks the host for one column's values and hands them over as a text file, or copies them with
     the file as the fallback. Each caller names its own texts as functions, so they are read from
     the string bag at the moment they are shown. */
  function exportQueryValues(sql, mode, texts) {
    return ajax('sql_export', { sql: sql }).then(function (reply) {
      if (!reply || !reply.success) {
        toast(failureMessage(reply), 'error');
        return;
      }
      var data = reply.data || {};
      var values = Array.isArray(data.values) ? data.values : [];
      if (!values.length) {
        toast(texts.empty(), 'error');
        return;
      }
      var text = values.map(function (value) { return value === null || value === undefined ? '' : String(value); }).join('\n');
      var filename = texts.filename(data);
      var download = function () {
        queryDownloadTextFile(filename, text, QUERY_TEXT_TYPE);
        toast(texts.downloaded(), 'success');
      };
      var finish = function () {
        if (data.truncated === true) { toast(texts.truncated(), 'error'); }
      };
      if (mode !== 'copy') {
        download();
        finish();
        return;
      }
      return copyTextToClipboard(text).then(function () {
        toast(texts.copied(), 'success');
      }, download).then(finish);
    }).catch(function () {
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

  /* The host runs the stored text again and hands back its first column, so the list is not held to the grid's rows. */
  function exportSqlResultColumn(mode) {
    var result = state.lastSqlResult;
    if (!result.sql || result.columns.length > 1) {
      toast(txt('noRowsToExport', 'No rows to export.'), 'error');
      return Promise.resolve();
    }
    toast(txt('exportingIds', 'Collecting…'), 'success');
    return exportQueryValues(result.sql, mode, {
      empty: function () { return txt('noRowsToExport', 'No rows to export.'); },
      filename: function (data) { return queryColumnFilename(data.column || result.columns[0] || 'values'); },
      downloaded: function () { return txt('valuesDownloaded', 'Column downloaded'); },
      copied: function () { return txt('valuesCopied', 'Values copied to clipboard'); },
      truncated: function () { return txt('exportTruncated', 'Export hit the safety limit — not everything was included.'); }
    });
  }

  function handleQueryExportClick(event) {
    var button = event.target.closest('button');
    if (!button) { return; }
    var actions = {
      'dbx-query-save': function () { saveQuerySql(state.lastSqlResult.sql); },
      'dbx-query-download-csv': downloadQueryCsv,
      'dbx-query-copy-csv': copyQueryCsv,
      'dbx-query-copy-col': function () { exportSqlResultColumn('copy'); },
      'dbx-query-download-col': function () { exportSqlResultColumn('download'); }
    };
    if (actions[button.id]) { actions[button.id](); }
  }

  /* ---- Saved queries ---- */

  function applySavedList(queries) {
    if (!Array.isArray(queries)) { return; }
    state.savedQueries = queries.slice();
    renderSavedQueries();
  }

  function loadSavedQueries() {
    return ajax('saved_list', {}).then(function (reply) {
      if (reply && reply.success && reply.data) { applySavedList(reply.data.queries); }
    }).catch(function () { /* The list from the connection status stays. */ });
  }

  function savedButton(attr, id, label, icon, extraClass) {
    return '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm' + (extraClass ? ' ' + extraClass : '') + '" ' + attr +
      '="' + escapeHtml(id) + '"><i class="fa-solid ' + icon + '" aria-hidden="true"></i> <span>' + escapeHtml(label) + '</span></button>';
  }

  function renderSavedQueries() {
    var list = $('dbx-saved-list');
    if (!list) { return; }
    if (!state.savedQueries.length) {
      list.innerHTML = '<p class="dbx-saved__empty">' + escapeHtml(txt('savedEmpty', 'No saved queries yet. Run a query, then click Save query.')) + '</p>';
      return;
    }
    list.innerHTML = state.savedQueries.map(function (query) {
      var id = String(query.id);
      return '<div class="dbx-saved__item" data-saved-id="' + escapeHtml(id) + '">' +
        '<div class="dbx-saved__item-title">' + escapeHtml(query.title) + '</div>' +
        '<pre class="dbx-saved__item-sql">' + escapeHtml(query.sql) + '</pre>' +
        '<div class="dbx-saved__item-actions">' +
        savedButton('data-saved-run', id, txt('runSaved', 'Run'), 'fa-play') +
        savedButton('data-saved-pro', id, txt('openInPro', 'Open in pro'), 'fa-code') +
        savedButton('data-saved-delete', id, txt('deleteSaved', 'Delete'), 'fa-trash', 'dbx-saved__delete') +
        '</div></div>';
    }).join('');
  }

  function findSavedQuery(id) {
    for (var i = 0; i < state.savedQueries.length; i++) {
      if (String(state.savedQueries[i].id) === String(id)) { return state.savedQueries[i]; }
    }
    return null;
  }

  function runSavedQuery(sql) {
    var text = String(sql || '').trim();
    if (!text) { return; }
    var editor = $('dbx-sql-input');
    if (editor) { editor.value = text; }
    runQuery(text, null, { showLesson: state.queryMode === 'guided' || state.queryMode === 'sql' });
  }

  function openSavedInPro(sql) {
    var editor = $('dbx-sql-input');
    if (editor) { editor.value = String(sql || ''); }
    showAskTab();
    setQueryMode('sql');
    if (editor) { editor.focus(); }
  }

  function deleteSavedQuery(id) {
    return ajax('saved_delete', { id: id }).then(function (reply) {
      if (!reply || !reply.success) {
        toast(failureMessage(reply), 'error');
        return;
      }
      applySavedList((reply.data || {}).queries);
      toast(txt('savedDeleted', 'Saved query deleted.'), 'success');
    }).catch(function () {
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

  function handleSavedListClick(event) {
    var button = event.target.closest('button');
    if (!button) { return; }
    var kinds = ['data-saved-run', 'data-saved-pro', 'data-saved-delete'];
    for (var i = 0; i < kinds.length; i++) {
      if (!button.hasAttribute(kinds[i])) { continue; }
      var id = button.getAttribute(kinds[i]);
      var query = findSavedQuery(id);
      if (!query) { return; }
      if (kinds[i] === 'data-saved-run') { runSavedQuery(query.sql); }
      if (kinds[i] === 'data-saved-pro') { openSavedInPro(query.sql); }
      if (kinds[i] === 'data-saved-delete') { deleteSavedQuery(query.id); }
      return;
    }
  }

  function saveQuerySql(sql) {
    var text = String(sql || '').trim();
    if (!text) {
      toast(txt('saveNeedSql', 'Nothing to save — run a query first.'), 'error');
      return;
    }
    openSaveQueryModal(text);
  }

  function openSaveQueryModal(text) {
    var modal = $('dbx-save-query-modal');
    var name = $('dbx-save-query-name');
    var preview = $('dbx-save-query-sql-preview');
    state.pendingSaveSql = String(text || '').trim();
    if (name) { name.value = state.pendingSaveSql.slice(0, SAVE_TITLE_CHARS).trim(); }
    if (preview) {
      preview.textContent = state.pendingSaveSql;
      preview.hidden = state.pendingSaveSql === '';
    }
    if (modal) {
      modal.hidden = false;
      saveQueryDialog.release();
      saveQueryDialog = keepDialog(modal, { focus: name, onEscape: closeSaveQueryModal });
    }
    if (name) { name.select(); }
  }

  var saveQueryDialog = NO_DIALOG;

  function closeSaveQueryModal() {
    state.pendingSaveSql = '';
    var modal = $('dbx-save-query-modal');
    if (modal) { modal.hidden = true; }
    saveQueryDialog.release();
    saveQueryDialog = NO_DIALOG;
  }

  function confirmSaveQuery() {
    if (!state.pendingSaveSql) {
      toast(txt('saveNeedSql', 'Nothing to save — run a query first.'), 'error');
      closeSaveQueryModal();
      return Promise.resolve();
    }
    var name = $('dbx-save-query-name');
    var title = name ? name.value.trim() : '';
    return ajax('saved_save', { sql: state.pendingSaveSql, title: title }).then(function (reply) {
      if (!reply || !reply.success) {
        toast(failureMessage(reply), 'error');
        return;
      }
      applySavedList((reply.data || {}).queries);
      closeSaveQueryModal();
      toast(txt('savedOk', 'Query saved.'), 'success');
    }).catch(function () {
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

  /* ---- Wiring ---- */

  function clearSqlEditor() {
    var editor = $('dbx-sql-input');
    if (editor) { editor.value = ''; }
    sqlAcClose();
    showQueryAnswerEmpty();
  }

  function onSqlEditorKeydown(event) {
    if (sqlAcOnKeydown(event)) { return; }
    if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      // The list would stay open over the buttons and the answer.
      sqlAcClose();
      runQuery($('dbx-sql-input').value);
    }
  }

  function bindSaveQueryModal() {
    var confirm = $('dbx-save-query-confirm');
    var name = $('dbx-save-query-name');
    if (confirm) { confirm.addEventListener('click', function () { confirmSaveQuery(); }); }
    if (name) {
      name.addEventListener('keydown', function (event) {
        if (event.key === 'Enter') { event.preventDefault(); confirmSaveQuery(); }
      });
    }
    root.document.querySelectorAll('[data-dbx-save-close]').forEach(function (node) {
      node.addEventListener('click', closeSaveQueryModal);
    });
  }

  function bindProEditor() {
    var editor = $('dbx-sql-input');
    var on = function (id, handler) {
      var node = $(id);
      if (node) { node.addEventListener('click', handler); }
    };
    on('dbx-sql-run', function () { runQuery(editor ? editor.value : ''); });
    on('dbx-sql-save', function () { saveQuerySql(editor ? editor.value : ''); });
    on('dbx-sql-clear', clearSqlEditor);
    if (editor) { editor.addEventListener('keydown', onSqlEditorKeydown); }
    var bar = $('dbx-query-export');
    if (bar) { bar.addEventListener('click', handleQueryExportClick); }
    var saved = $('dbx-saved-list');
    if (saved) { saved.addEventListener('click', handleSavedListClick); }
    bindSaveQueryModal();
    bindSqlAutocomplete();
  }

  /* Called at start and on every new connection: the editor's text stays, everything else starts over. */
  function resetAskWorkspace() {
    closeSaveQueryModal();
    showQueryAnswerEmpty();
    renderSavedQueries();
    loadSavedQueries();
    resetGuidedBuilder();
  }
