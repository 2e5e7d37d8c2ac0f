  /* ------------------------------------------------------------------ */
  /* Detail panel, Structure tab and Edit-Mode                           */
  /* ------------------------------------------------------------------ */

  function findTableEntry(name) {
    for (var i = 0; i < state.tables.length; i++) {
      if (state.tables[i].name === name) { return state.tables[i]; }
    }
    return null;
  }

  function showDetail() {
    state.view = 'detail';
    if (els.overview) { els.overview.hidden = true; }
    if (els.panel) { els.panel.hidden = false; }
    if (els.sidebarHome) { els.sidebarHome.classList.remove('is-active'); }
  }

  function selectTable(name, tab) {
    var browse = state.browse;
    if (state.activeTable !== null && browse.visibleColumns !== null) {
      browse.columnPrefs[state.activeTable] = browse.visibleColumns.slice();
    }
    state.activeTable = name;
    // A search still being typed belongs to the table being left.
    clearTimeout(browseSearchTimer);
    browseSearchTimer = null;
    startBrowseNavFor(name);
    var remembered = browse.columnPrefs[name];
    browse.page = 1;
    browse.orderBy = '';
    browse.order = 'ASC';
    browse.search = '';
    browse.columnPickerOpen = false;
    browse.visibleColumns = remembered ? remembered.slice() : null;
    showDetail();
    setActiveTableTitle(name, true);
    renderTableList();
    renderTableMetaPills(findTableEntry(name));
    setTab(tab || 'structure');
  }

  function setTab(tab, opts) {
    state.activeTab = tab;
    root.document.querySelectorAll('.dbx-tab').forEach(function (button) {
      var on = button.getAttribute('data-tab') === tab;
      button.classList.toggle('is-active', on);
      button.setAttribute('aria-selected', on ? 'true' : 'false');
    });
    root.document.querySelectorAll('.dbx-tab-panel').forEach(function (panel) {
      var on = panel.getAttribute('data-panel') === tab;
      panel.hidden = !on;
      panel.classList.toggle('is-active', on);
    });
    if (els.queryModes) { els.queryModes.hidden = tab !== 'query'; }
    if (opts && opts.silent) { return; }
    if (tab === 'structure' && state.activeTable) {
      loadStructure(state.activeTable);
    } else if (tab === 'browse' && state.activeTable) {
      loadBrowse();
    } else if (tab === 'query') {
      prefillSqlEditor();
    }
  }

  function bindDetailPanel() {
    root.document.querySelectorAll('.dbx-tab').forEach(function (button) {
      button.addEventListener('click', function () {
        var tab = button.getAttribute('data-tab');
        if (tab === 'query') {
          showDetail();
          if (!state.activeTable) {
            setActiveTableTitle(txt('query', 'Ask'), false);
            renderTableMetaPills(null);
          }
          setTab('query');
          return;
        }
        if (!state.activeTable) {
          toast(tab === 'structure'
            ? txt('selectTableStructure', 'Choose a table on the left to see its structure.')
            : txt('selectTableBrowse', 'Choose a table on the left to browse its rows.'), 'error');
          return;
        }
        setTab(tab);
      });
    });
    if (els.backOverview) { els.backOverview.addEventListener('click', showOverview); }
    root.document.querySelectorAll('.dbx-query-mode').forEach(function (button) {
      button.addEventListener('click', function () { setQueryMode(button.getAttribute('data-query-mode')); prefillSqlEditor(); });
    });
    if (els.structureContent) {
      els.structureContent.addEventListener('click', function (event) {
        if (event.target.closest('#dbx-copy-create')) { copyCreateSql(); }
      });
    }
  }

  function loadStructure(table) {
    if (!table) { return; }
    var target = els.structureContent;
    setLoading(target, true, 'structure');
    var cached = state.structureCache[table];
    var request = cached ? Promise.resolve({ success: true, data: cached, cached: true }) : ajax('table_structure', { table: table });
    return request.then(function (reply) {
      setLoading(target, false);
      if (!reply || !reply.success) {
        if (target) { target.innerHTML = '<div class="dbx-error">' + escapeHtml(failureMessage(reply)) + '</div>'; }
        return;
      }
      state.structureCache[table] = reply.data;
      renderStructure(reply.data);
    }).catch(function () {
      setLoading(target, false);
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

  function keyBadge(key) {
    if (!key) { return '—'; }
    var mod = key === 'PRI' ? 'dbx-key--pri' : (key === 'UNI' ? 'dbx-key--uni' : 'dbx-key--mul');
    return '<span class="dbx-key ' + mod + '">' + escapeHtml(key) + '</span>';
  }

  function statHtml(label, value, icon, mod) {
    return '<div class="dbx-stat dbx-stat--' + mod + '"><div class="dbx-stat__label"><i class="fa-solid ' + icon +
      ' dbx-stat__icon" aria-hidden="true"></i> ' + escapeHtml(label) + '</div><div class="dbx-stat__value">' + escapeHtml(value) + '</div></div>';
  }

  function cardHtml(title, body, headerExtra) {
    return '<div class="dbx-card"><div class="dbx-card__header"><h3 class="dbx-card__title">' + escapeHtml(title) + '</h3>' +
      (headerExtra || '') + '</div>' + body + '</div>';
  }

  function indexColumnsText(index) {
    return (index.columns || []).map(function (column) {
      var part = column.sub_part;
      return String(column.column) + (typeof part === 'number' && part !== 0 ? '(' + part + ')' : '');
    }).join(', ');
  }

  function renderStructure(data) {
    if (!els.structureContent) { return; }
    var meta = (data && data.meta) || {};
    var stats = statHtml(txt('table', 'Table'), meta.name || state.activeTable || '—', 'fa-table', 'table') +
      statHtml(txt('records', 'Records'), formatRecordsPill(meta), 'fa-book-open', 'primary') +
      statHtml(txt('size', 'Size'), meta.size_label || '—', 'fa-hard-drive', 'success') +
      statHtml(txt('engine', 'Engine'), meta.engine || '—', 'fa-gears', 'engine') +
      statHtml(txt('collation', 'Collation'), meta.collation || '—', 'fa-language', 'collation');
    if (meta.data_free_label && meta.data_free_label !== '—') {
      stats += statHtml(txt('overhead', 'Overhead'), meta.data_free_label, 'fa-recycle', 'warn');
    }
    var columnHeads = ['column', 'Column', 'type', 'Type', 'nullability', 'Null', 'key', 'Key', 'default', 'Default', 'extra', 'Extra', 'comment', 'Comment'];
    var heads = '';
    for (var i = 0; i < columnHeads.length; i += 2) { heads += '<th>' + escapeHtml(txt(columnHeads[i], columnHeads[i + 1])) + '</th>'; }
    var columnRows = ((data && data.columns) || []).map(function (column) {
      var defaultCell = column['default'] === null || column['default'] === undefined
        ? '<span class="dbx-cell--null">' + escapeHtml(txt('null', 'NULL')) + '</span>'
        : escapeHtml(column['default']);
      return '<tr><td class="dbx-cell--mono"><strong>' + escapeHtml(column.field) + '</strong></td>' +
        '<td class="dbx-cell--mono">' + escapeHtml(column.type) + '</td>' +
        '<td>' + escapeHtml(column['null']) + '</td>' +
        '<td>' + keyBadge(column.key) + '</td>' +
        '<td class="dbx-cell--mono">' + defaultCell + '</td>' +
        '<td class="dbx-cell--mono">' + escapeHtml(column.extra || '') + '</td>' +
        '<td>' + escapeHtml(column.comment || '') + '</td></tr>';
    }).join('');
    var indexes = (data && data.indexes) || [];
    var indexRows = indexes.length ? indexes.map(function (index) {
      return '<tr><td class="dbx-cell--mono"><strong>' + escapeHtml(index.name) + '</strong></td>' +
        '<td>' + escapeHtml(index.unique === true ? txt('yes', 'Yes') : txt('no', 'No')) + '</td>' +
        '<td>' + escapeHtml(index.type || '') + '</td>' +
        '<td class="dbx-cell--mono">' + escapeHtml(indexColumnsText(index)) + '</td></tr>';
    }).join('') : '<tr><td colspan="4"><div class="dbx-empty">' + escapeHtml(txt('noRows', 'Nothing to show here.')) + '</div></td></tr>';
    var indexHeads = '<th>' + escapeHtml(txt('name', 'Name')) + '</th><th>' + escapeHtml(txt('unique', 'Unique')) + '</th><th>' +
      escapeHtml(txt('indexType', 'Type')) + '</th><th>' + escapeHtml(txt('columns', 'Columns')) + '</th>';
    var copyButton = '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" id="dbx-copy-create">' + escapeHtml(txt('copy', 'Copy')) + '</button>';
    els.structureContent.innerHTML =
      '<div class="dbx-stats">' + stats + '</div>' +
      cardHtml(txt('columns', 'Columns'), '<div class="dbx-table-scroll dbx-table-scroll--plain"><table class="dbx-table"><thead><tr>' + heads +
        '</tr></thead><tbody>' + columnRows + '</tbody></table></div>') +
      cardHtml(txt('indexes', 'Indexes'), '<div class="dbx-table-scroll dbx-table-scroll--plain"><table class="dbx-table"><thead><tr>' + indexHeads +
        '</tr></thead><tbody>' + indexRows + '</tbody></table></div>') +
      cardHtml(txt('createSql', 'CREATE SQL'), '<pre class="dbx-pre" id="dbx-create-sql">' + escapeHtml((data && data.create_sql) || '') + '</pre>', copyButton);
  }

  function copyCreateSql() {
    var cached = state.activeTable ? state.structureCache[state.activeTable] : null;
    var text = (cached && cached.create_sql) || '';
    if (!root.navigator.clipboard || typeof root.navigator.clipboard.writeText !== 'function') { return; }
    root.navigator.clipboard.writeText(text).then(function () {
      toast(txt('copied', 'Copied to clipboard.'), 'success');
    }, function () {});
  }

