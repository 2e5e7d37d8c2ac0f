  /* ------------------------------------------------------------------ */
  /* Overview and sidebar                                                */
  /* ------------------------------------------------------------------ */

  function setDatabaseLabels(name) {
    if (els.dbName) {
      var label = els.dbName.querySelector('.dbx-badge__label');
      if (label) { label.textContent = name; }
    }
    if (els.sidebarDb) { els.sidebarDb.textContent = name; }
  }

  function showSidebarMessage(message) {
    if (els.sidebarLoading) { els.sidebarLoading.hidden = true; }
    if (!els.tableList) { return; }
    els.tableList.hidden = false;
    els.tableList.innerHTML = '<div class="dbx-empty dbx-empty--sidebar">' + escapeHtml(message) + '</div>';
  }

  /*
   * A list loaded again while one is shown (after an action, an import or a statement that changed
   * the schema) keeps the order the user sees: the counts change, the rows do not move, so a
   * button clicked next belongs to the table it is drawn beside. A table new to the list comes
   * after the known ones. The order is taken anew when the user sorts, or with a new connection.
   */
  function holdShownOrder() {
    if (!state.tablesLoaded || !state.tables.length || state.shownOrder) { return; }
    state.shownOrder = sortTableList(state.tables).map(function (table) { return table.name; });
  }

  function releaseShownOrder() {
    state.shownOrder = null;
  }

  /* `opts.keepView` leaves an opened table or the Ask tab in view; the overview is drawn when it is shown. */
  function loadTables(opts) {
    var keepView = !!(opts && opts.keepView) && state.view === 'detail';
    holdShownOrder();
    setLoading(els.overviewContent, true, 'tables');
    if (els.sidebarLoading) {
      els.sidebarLoading.hidden = false;
      startLoadingMessages(els.sidebarLoading, 'tables');
    }
    if (els.tableList) { els.tableList.hidden = true; }
    return ajax('tables_list', {}).then(function (reply) {
      setLoading(els.overviewContent, false);
      if (!reply || !reply.success) {
        var message = failureMessage(reply);
        toast(message, 'error');
        showSidebarMessage(message);
        if (els.overviewContent) { els.overviewContent.innerHTML = '<div class="dbx-error">' + escapeHtml(message) + '</div>'; }
        return;
      }
      applyTableList(reply.data || {}, keepView);
    }).catch(function () {
      setLoading(els.overviewContent, false);
      if (els.sidebarLoading) { els.sidebarLoading.hidden = true; }
      if (els.tableList) { els.tableList.hidden = false; }
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

  function applyTableList(data, keepView) {
    state.tables = Array.isArray(data.tables) ? data.tables : [];
    // Counts the grid took before belong to the tables as they were then.
    state.browse.tableCounts = {};
    state.totals = {
      tableCount: Number(data.table_count) || state.tables.length,
      sizeLabel: data.total_size_label || '',
      rowsLabel: data.total_rows_label || ''
    };
    if (data.database) { state.database = data.database; }
    state.prefix = data.prefix || '';
    var names = {};
    state.tables.forEach(function (table) { names[table.name] = true; });
    state.selectionOrder = state.selectionOrder.filter(function (name) { return names[name]; });
    Object.keys(state.selectedTables).forEach(function (name) {
      if (!names[name]) { delete state.selectedTables[name]; }
    });
    if (state.database) { setDatabaseLabels(state.database); }
    if (els.sidebarPrefix) {
      els.sidebarPrefix.textContent = state.prefix;
      els.sidebarPrefix.hidden = !state.prefix;
    }
    state.tablesLoaded = true;
    syncTableCount();
    renderTableList();
    syncSidebarSortUi();
    populateGuidedTables();
    if (keepView && state.view === 'detail') {
      renderOverview();
      return;
    }
    showOverview();
  }

  /* The header's count: its own text for one table and for any other number, in every language. */
  function syncTableCount() {
    if (!els.tableCount) { return; }
    var count = state.totals.tableCount || 0;
    var template = count === 1 ? txt('tableCountOne', '%d table') : txt('tableCountMany', '%d tables');
    els.tableCount.textContent = template.replace('%d', formatCountJs(count));
  }

  function showOverview() {
    state.view = 'overview';
    state.activeTable = null;
    if (els.overview) { els.overview.hidden = false; }
    if (els.panel) { els.panel.hidden = true; }
    if (els.sidebarHome) { els.sidebarHome.classList.add('is-active'); }
    renderTableList();
    renderOverview();
  }

  function sumTableStats(list) {
    return (list || []).reduce(function (sum, table) {
      sum.sizeBytes += toNumber(table.size_bytes);
      sum.rows += toNumber(table.rows);
      return sum;
    }, { sizeBytes: 0, rows: 0 });
  }

  function filteredTables() {
    var needle = String(state.filter || '').trim().toLowerCase();
    if (!needle) { return state.tables.slice(); }
    return state.tables.filter(function (table) {
      var haystack = [table.name, table.engine, table.collation, table.comment].map(function (part) {
        return part === null || part === undefined ? '' : String(part);
      }).join(' ').toLowerCase();
      return haystack.indexOf(needle) !== -1;
    });
  }

  function sortValue(table, key) {
    if (key === 'rows') { return toNumber(table.rows); }
    if (key === 'size') { return toNumber(table.size_bytes); }
    if (key === 'overhead') { return toNumber(table.data_free); }
    if (key === 'engine' || key === 'collation') { return String(table[key] || '').toLowerCase(); }
    return String(table.name || '').toLowerCase();
  }

  function sortTableList(list) {
    var key = state.overviewSort.key || 'name';
    var factor = state.overviewSort.dir === 'DESC' ? -1 : 1;
    var held = {};
    (state.shownOrder || []).forEach(function (name, index) { held[name] = index; });
    var heldIndex = function (table) { return Object.prototype.hasOwnProperty.call(held, table.name) ? held[table.name] : Infinity; };
    return list.map(function (table, index) { return { table: table, index: index }; }).sort(function (a, b) {
      if (state.shownOrder) {
        var placeA = heldIndex(a.table);
        var placeB = heldIndex(b.table);
        if (placeA !== placeB) { return placeA < placeB ? -1 : 1; }
      }
      var left = sortValue(a.table, key);
      var right = sortValue(b.table, key);
      if (left < right) { return -factor; }
      if (left > right) { return factor; }
      return a.index - b.index;
    }).map(function (item) { return item.table; });
  }

  function sortedTables() {
    return sortTableList(filteredTables());
  }

  function sidebarTables() {
    var needle = String(state.sidebarFilter || '').trim().toLowerCase();
    var list = needle ? state.tables.filter(function (table) {
      return String(table.name || '').toLowerCase().indexOf(needle) !== -1;
    }) : state.tables.slice();
    return sortTableList(list);
  }

  function renderTableList() {
    if (els.sidebarLoading) { els.sidebarLoading.hidden = true; }
    stopLoadingMessages(els.sidebarLoading);
    if (!els.tableList) { return; }
    els.tableList.hidden = false;
    var list = sidebarTables();
    if (!list.length) {
      var message = String(state.sidebarFilter || '').trim()
        ? txt('noTablesMatch', 'Nothing matches that text.')
        : txt('noTables', 'No tables found.');
      els.tableList.innerHTML = '<div class="dbx-empty dbx-empty--sidebar">' + escapeHtml(message) + '</div>';
      return;
    }
    els.tableList.innerHTML = list.map(function (table) {
      var meta = table.rows_label || formatCountJs(table.rows);
      var active = state.activeTable !== null && state.activeTable === table.name ? ' is-active' : '';
      return '<button type="button" class="dbx-table-item' + active + '" data-table="' + escapeHtml(table.name) +
        '" data-open="browse" title="' + escapeHtml(table.name) + '">' +
        tableIconHtml('dbx-table-item__icon') +
        '<span class="dbx-table-item__name">' + escapeHtml(table.name) + '</span>' +
        '<span class="dbx-table-item__meta">' + escapeHtml(meta) + '</span></button>';
    }).join('');
  }

  function renderOverviewPills(list) {
    if (!els.overviewSummary) { return; }
    var shown = list.length;
    var total = state.totals.tableCount || state.tables.length;
    var filtered = shown !== total;
    var sums = sumTableStats(list);
    var pills = [
      {
        label: txt('tablesSummary', 'Tables'), value: filtered ? shown + ' / ' + total : String(shown),
        tip: filtered
          ? txt('tipTablesFiltered', 'Showing filtered tables out of the total in this database.')
          : txt('tipTablesCount', 'How many tables are in this database. If you typed a filter, you may see “shown / total”.'),
        icon: 'fa-table', mod: 'primary'
      },
      {
        label: filtered ? txt('filteredSize', 'Filtered size') : txt('totalSize', 'Total size'),
        value: formatBytesJs(sums.sizeBytes),
        tip: filtered
          ? txt('tipSizeFiltered', 'Disk size of the tables matching your filter only (data + indexes).')
          : txt('tipTotalSize', 'Combined disk space of the listed tables (data + indexes). Bigger usually means more content or product data.'),
        icon: 'fa-hard-drive', mod: 'success'
      },
      {
        label: filtered ? txt('filteredRecords', 'Filtered records') : txt('records', 'Records'),
        value: '~' + formatCountJs(sums.rows),
        tip: filtered
          ? txt('tipRecordsFiltered', 'Approximate record count for the tables matching your filter only.')
          : txt('tipTotalRecords', 'Rough total of all records. Helps you spot a “heavy” database at a glance.'),
        icon: 'fa-book-open', mod: 'muted'
      }
    ];
    els.overviewSummary.innerHTML = pills.map(pillHtml).join('');
    bindPillTips(els.overviewSummary);
  }

  function sortHeader(label, key, right) {
    var mark = '';
    if (state.overviewSort.key === key) { mark = state.overviewSort.dir === 'DESC' ? ' ↓' : ' ↑'; }
    return '<th class="dbx-th--mono dbx-th--sortable' + (right ? ' dbx-th--right' : '') + '" data-overview-sort="' + key + '">' +
      escapeHtml(label + mark) + '</th>';
  }

  function iconButton(table, cls, attrs, label, icon) {
    return '<button type="button" class="dbx-icon-btn ' + cls + '" data-table="' + escapeHtml(table) + '" ' + attrs +
      ' title="' + escapeHtml(label) + '" aria-label="' + escapeHtml(label) + '"><i class="fa-solid ' + icon + '" aria-hidden="true"></i></button>';
  }

  function overviewRowHtml(table) {
    var name = table.name;
    var selected = isTableSelected(name);
    var cells = '';
    if (state.editMode) {
      var selectLabel = txt('selectTable', 'Select table');
      cells += '<td class="dbx-td--check"><input type="checkbox" class="dbx-overview-check" data-overview-select="' + escapeHtml(name) + '"' +
        (selected ? ' checked' : '') + ' title="' + escapeHtml(selectLabel) + '" aria-label="' + escapeHtml(selectLabel + ': ' + name) + '"></td>';
    }
    cells += '<td><button type="button" class="dbx-table-link" data-table="' + escapeHtml(name) + '" data-open="browse">' +
      tableIconHtml('dbx-table-link__icon') + '<span>' + escapeHtml(name) + '</span></button></td>';
    var records = table.rows_label || String(table.rows === undefined || table.rows === null ? 0 : table.rows);
    cells += '<td class="dbx-td--right dbx-td--mono">' + escapeHtml(records) + '</td>';
    cells += '<td class="dbx-td--right dbx-td--mono">' + escapeHtml(table.size_label || '—') + '</td>';
    cells += '<td class="dbx-td--right dbx-td--mono">' + escapeHtml(table.data_free_label || '—') + '</td>';
    cells += '<td>' + escapeHtml(table.engine || '—') + '</td>';
    cells += '<td class="dbx-td--mono">' + escapeHtml(table.collation || '—') + '</td>';
    var actions = iconButton(name, 'dbx-icon-btn--browse', 'data-open="browse"', txt('browse', 'Browse'), 'fa-binoculars') +
      iconButton(name, 'dbx-icon-btn--structure', 'data-open="structure"', txt('structure', 'Structure'), 'fa-diagram-project');
    if (state.editMode) {
      actions += iconButton(name, 'dbx-icon-btn--optimize', 'data-table-action="optimize"', txt('optimizeTable', 'Optimize table'), 'fa-wrench') +
        iconButton(name, 'dbx-icon-btn--erase', 'data-table-action="empty"', txt('emptyTable', 'Erase all rows'), 'fa-eraser') +
        iconButton(name, 'dbx-icon-btn--delete', 'data-table-action="drop"', txt('dropTable', 'Delete table'), 'fa-trash') +
        iconButton(name, 'dbx-icon-btn--import', 'data-table-import="1"', txt('importTable', 'Import into table'), 'fa-file-import');
    }
    actions += tableExportMenuHtml(name);
    cells += '<td class="dbx-td--right dbx-td--actions"><div class="dbx-row-actions">' + actions + '</div></td>';
    return '<tr class="dbx-overview-row' + (selected ? ' is-selected' : '') + '" data-table="' + escapeHtml(name) + '" data-open="browse">' + cells + '</tr>';
  }

  function renderOverview() {
    if (!els.overviewContent) { return; }
    var list = sortedTables();
    renderOverviewPills(list);
    if (!list.length) {
      els.overviewContent.innerHTML = '<div class="dbx-empty">' + escapeHtml(txt('noTables', 'No tables found.')) + '</div>';
      syncOverviewBulkUi();
      return;
    }
    var head = '';
    if (state.editMode) {
      var allLabel = txt('selectAllTables', 'Select all visible tables');
      head += '<th class="dbx-th--check"><input type="checkbox" class="dbx-overview-check" data-overview-select-all="1" title="' +
        escapeHtml(allLabel) + '" aria-label="' + escapeHtml(allLabel) + '"></th>';
    }
    head += sortHeader(txt('table', 'Table'), 'name', false) +
      sortHeader(txt('records', 'Records'), 'rows', true) +
      sortHeader(txt('size', 'Size'), 'size', true) +
      sortHeader(txt('overhead', 'Overhead'), 'overhead', true) +
      sortHeader(txt('type', 'Type'), 'engine', false) +
      sortHeader(txt('collation', 'Collation'), 'collation', false) +
      '<th class="dbx-th--right">' + escapeHtml(txt('actions', 'Actions')) + '</th>';
    els.overviewContent.innerHTML = '<div class="dbx-card dbx-card--flush"><div class="dbx-table-scroll">' +
      '<table class="dbx-table dbx-table--overview"><thead><tr>' + head + '</tr></thead><tbody>' +
      list.map(overviewRowHtml).join('') + '</tbody></table></div></div>';
    updateOverviewSelectAllState();
    syncOverviewBulkUi();
  }

  /* ---- Selection ---- */

  function isTableSelected(name) {
    return state.selectedTables[name] === true;
  }

  function setTableSelected(name, on) {
    if (on) {
      if (!isTableSelected(name)) { state.selectionOrder.push(name); }
      state.selectedTables[name] = true;
    } else {
      delete state.selectedTables[name];
      state.selectionOrder = state.selectionOrder.filter(function (item) { return item !== name; });
    }
  }

  function selectedTableNames() {
    return state.selectionOrder.filter(isTableSelected);
  }

  function clearTableSelection() {
    state.selectedTables = {};
    state.selectionOrder = [];
  }

  function selectVisibleTables(on) {
    sortedTables().forEach(function (table) { setTableSelected(table.name, on); });
  }

  function updateOverviewSelectAllState() {
    if (!els.overviewContent) { return; }
    var box = els.overviewContent.querySelector('[data-overview-select-all]');
    if (!box) { return; }
    var visible = sortedTables();
    var count = visible.filter(function (table) { return isTableSelected(table.name); }).length;
    box.checked = visible.length > 0 && count === visible.length;
    box.indeterminate = count > 0 && count < visible.length;
  }

  function syncOverviewBulkUi() {
    var count = selectedTableNames().length;
    var enabled = state.editMode && count > 0;
    if (els.overviewBulk) { els.overviewBulk.hidden = !state.editMode; }
    if (els.overviewBulkCount) {
      els.overviewBulkCount.hidden = !enabled;
      els.overviewBulkCount.textContent = txt('selectedCount', 'Selected: %d').replace('%d', String(count));
    }
    [els.bulkOptimize, els.bulkErase, els.bulkDelete, els.bulkExport].forEach(function (button) {
      if (button) { button.disabled = !enabled; }
    });
    if (!enabled) { closeAllExportMenus(); }
  }

  /* ---- Clicks in the overview and the sidebar list ---- */

  function handleOverviewClick(event) {
    var target = event.target;
    if (target.closest('.dbx-overview-check, .dbx-td--check, .dbx-th--check')) { return; }
    var header = target.closest('[data-overview-sort]');
    if (header) {
      var key = header.getAttribute('data-overview-sort');
      if (state.overviewSort.key === key) {
        state.overviewSort.dir = state.overviewSort.dir === 'DESC' ? 'ASC' : 'DESC';
      } else {
        state.overviewSort = { key: key, dir: key === 'name' ? 'ASC' : 'DESC' };
      }
      releaseShownOrder();
      renderOverview();
      renderTableList();
      syncSidebarSortUi();
      return;
    }
    handleOpenClick(event);
  }

  function handleOpenClick(event) {
    var target = event.target;
    var exportToggle = target.closest('[data-table-export="toggle"]');
    if (exportToggle) {
      event.preventDefault();
      event.stopPropagation();
      toggleTableExportMenu(exportToggle);
      return;
    }
    if (target.closest('[data-table-export-format]')) { return; }
    var importButton = target.closest('[data-table-import]');
    if (importButton) {
      closeAllExportMenus();
      beginTableImport(importButton.getAttribute('data-table'));
      return;
    }
    var actionButton = target.closest('[data-table-action]');
    if (actionButton) {
      closeAllExportMenus();
      runTableAdminAction(actionButton.getAttribute('data-table'), actionButton.getAttribute('data-table-action'));
      return;
    }
    var opener = target.closest('[data-table][data-open]');
    if (opener) {
      closeAllExportMenus();
      selectTable(opener.getAttribute('data-table'), opener.getAttribute('data-open') || 'structure');
    }
  }

  function handleOverviewChange(event) {
    var target = event.target;
    if (target.hasAttribute('data-overview-select-all')) {
      selectVisibleTables(target.checked);
      renderOverview();
      return;
    }
    if (target.hasAttribute('data-overview-select')) {
      var name = target.getAttribute('data-overview-select');
      setTableSelected(name, target.checked);
      var row = target.closest('tr');
      if (row) { row.classList.toggle('is-selected', target.checked); }
      updateOverviewSelectAllState();
      syncOverviewBulkUi();
    }
  }

  /* ---- Sidebar sort and filter ---- */

  function sidebarSortMode() {
    if (state.overviewSort.key === 'rows') { return 'rows'; }
    if (state.overviewSort.key === 'name' && state.overviewSort.dir === 'DESC') { return 'za'; }
    return 'az';
  }

  function syncSidebarSortUi() {
    var mode = sidebarSortMode();
    var marks = { az: 'A↑', za: 'Z↓', rows: '#↓' };
    var labels = {
      az: txt('sortNameAsc', 'Sorted A→Z'),
      za: txt('sortNameDesc', 'Sorted Z→A'),
      rows: txt('sortRowsDesc', 'Sorted by records')
    };
    var title = txt('sortCycleHint', 'Click to sort tables: A→Z, Z→A, or by records') + ' — ' + labels[mode];
    if (els.sidebarSort) {
      els.sidebarSort.textContent = marks[mode];
      els.sidebarSort.title = title;
    }
    if (els.sidebarDb) { els.sidebarDb.title = title; }
  }

  function cycleSidebarSort() {
    var mode = sidebarSortMode();
    if (mode === 'az') { state.overviewSort = { key: 'name', dir: 'DESC' }; }
    else if (mode === 'za') { state.overviewSort = { key: 'rows', dir: 'DESC' }; }
    else { state.overviewSort = { key: 'name', dir: 'ASC' }; }
    releaseShownOrder();
    syncSidebarSortUi();
    renderTableList();
    if (state.view === 'overview') { renderOverview(); }
  }

  function syncSidebarFilterUi() {
    var value = String(state.sidebarFilter || '');
    var active = value.trim() !== '';
    if (els.sidebarFilter) { els.sidebarFilter.hidden = !(state.sidebarFilterOpen || active); }
    if (els.sidebarFilterInput && els.sidebarFilterInput.value !== value) { els.sidebarFilterInput.value = value; }
    if (els.sidebarFilterClear) { els.sidebarFilterClear.hidden = value === ''; }
    if (els.sidebarFilterToggle) {
      els.sidebarFilterToggle.classList.toggle('is-open', state.sidebarFilterOpen);
      els.sidebarFilterToggle.classList.toggle('is-active', active);
      els.sidebarFilterToggle.setAttribute('aria-expanded', state.sidebarFilterOpen ? 'true' : 'false');
    }
  }

  function focusSidebarFilter() {
    if (!els.sidebarFilterInput) { return; }
    els.sidebarFilterInput.readOnly = false;
    els.sidebarFilterInput.focus();
    els.sidebarFilterInput.select();
  }

  function setSidebarFilter(value, opts) {
    state.sidebarFilter = String(value || '');
    if (state.sidebarFilter.trim() !== '') { state.sidebarFilterOpen = true; }
    syncSidebarFilterUi();
    renderTableList();
    if (opts && opts.focus) { focusSidebarFilter(); }
  }

  function toggleSidebarFilter() {
    if (state.sidebarFilterOpen && String(state.sidebarFilter).trim() === '') {
      state.sidebarFilterOpen = false;
      syncSidebarFilterUi();
      return;
    }
    state.sidebarFilterOpen = true;
    syncSidebarFilterUi();
    focusSidebarFilter();
  }

  function syncTableFilter(value) {
    state.filter = String(value || '');
    if (els.tableSearch && els.tableSearch.value !== state.filter) { els.tableSearch.value = state.filter; }
    if (state.view === 'overview') { renderOverview(); }
  }

  function isActivationKey(event) {
    return event.key === 'Enter' || event.key === ' ';
  }

  function bindSidebar() {
    if (els.sidebarHome) {
      els.sidebarHome.addEventListener('click', function (event) {
        if (event.target.closest('#dbx-sidebar-filter-toggle')) { toggleSidebarFilter(); return; }
        if (event.target.closest('#dbx-sidebar-db, #dbx-sidebar-sort')) { cycleSidebarSort(); return; }
        syncTableFilter('');
        showOverview();
      });
    }
    if (els.sidebarDb) {
      els.sidebarDb.addEventListener('keydown', function (event) {
        if (isActivationKey(event)) { event.preventDefault(); cycleSidebarSort(); }
      });
    }
    if (els.sidebarFilterToggle) {
      els.sidebarFilterToggle.addEventListener('keydown', function (event) {
        if (isActivationKey(event)) { event.preventDefault(); toggleSidebarFilter(); }
      });
    }
    if (els.sidebarFilterInput) {
      els.sidebarFilterInput.addEventListener('input', function () { setSidebarFilter(els.sidebarFilterInput.value); });
      els.sidebarFilterInput.addEventListener('keydown', function (event) {
        if (event.key !== 'Escape') { return; }
        event.preventDefault();
        if (state.sidebarFilter !== '') {
          setSidebarFilter('');
        } else {
          state.sidebarFilterOpen = false;
          syncSidebarFilterUi();
        }
      });
    }
    if (els.sidebarFilterClear) {
      els.sidebarFilterClear.addEventListener('click', function () { setSidebarFilter('', { focus: true }); });
    }
  }

  function bindOverviewFilter() {
    if (els.tableSearch) {
      els.tableSearch.addEventListener('input', function () { syncTableFilter(els.tableSearch.value); });
    }
  }

