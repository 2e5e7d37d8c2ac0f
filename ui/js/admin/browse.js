  /* ------------------------------------------------------------------ */
  /* Browse grid and cell editing                                        */
  /* ------------------------------------------------------------------ */

  var CELL_TEXT_LIMIT = 240;
  var DEEP_JUMP_PAGE = 500;

  function loadBrowse() {
    if (!state.activeTable) { return Promise.resolve(); }
    var requestId = ++browseRequestId;
    var browse = state.browse;
    var table = state.activeTable;
    var deep = browse.page > DEEP_JUMP_PAGE && !browse.search;
    var lastPage = browse.wantLastPage === true;
    browse.wantLastPage = false;
    setLoading(els.browseContent, true, deep ? 'deep' : 'browse');
    return ajax('table_browse', {
      table: table,
      page: browse.page,
      per_page: browse.perPage,
      order_by: browse.orderBy,
      order: browse.order,
      search: browse.search || '',
      last_page: lastPage ? '1' : ''
    }).then(function (reply) {
      if (!isCurrentBrowse(requestId, table)) { return; }
      setLoading(els.browseContent, false);
      if (!reply || !reply.success) {
        if (els.browseContent) { els.browseContent.innerHTML = '<div class="dbx-error">' + escapeHtml(failureMessage(reply)) + '</div>'; }
        return;
      }
      var data = reply.data || {};
      browse.columns = Array.isArray(data.columns) ? data.columns.slice() : [];
      browse.rows = Array.isArray(data.rows) ? data.rows : [];
      browse.pkColumns = Array.isArray(data.pk_columns) ? data.pk_columns.slice() : [];
      if (Number(data.page) >= 1) { browse.page = Number(data.page); }
      rememberExactTotal(table, data);
      syncBrowseVisibleColumns(browse.columns);
      renderBrowsePager(data);
      renderBrowseContent({ warnNoPk: true });
    }).catch(function () {
      if (!isCurrentBrowse(requestId, table)) { return; }
      setLoading(els.browseContent, false);
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

  /* Only the newest request of the table still open is shown: a late page of a table the user
     has left would otherwise reconcile its columns into the choice of the table now open. */
  function isCurrentBrowse(requestId, table) {
    return requestId === browseRequestId && state.activeTable === table;
  }

  function browseAllColumns() {
    return state.browse.columns.slice();
  }

  function browseVisibleColumns() {
    var chosen = state.browse.visibleColumns;
    if (chosen === null) { return browseAllColumns(); }
    return state.browse.columns.filter(function (column) { return chosen.indexOf(column) !== -1; });
  }

  function syncBrowseVisibleColumns(allColumns) {
    var browse = state.browse;
    var table = state.activeTable;
    var known = knownColumnsByTable[table];
    var choice;
    if (browse.visibleColumns === null) {
      choice = allColumns.slice();
    } else {
      choice = allColumns.filter(function (column) { return browse.visibleColumns.indexOf(column) !== -1; });
      if (choice.length && known) {
        // A column the table did not have at the previous load is new: show it; hidden ones stay hidden.
        allColumns.forEach(function (column) {
          if (known.indexOf(column) === -1 && choice.indexOf(column) === -1) { choice.push(column); }
        });
        choice = allColumns.filter(function (column) { return choice.indexOf(column) !== -1; });
      }
    }
    knownColumnsByTable[table] = allColumns.slice();
    browse.visibleColumns = choice;
    browse.columnPrefs[table] = choice.slice();
  }

  function setBrowseVisibleColumns(names) {
    var browse = state.browse;
    var wanted = names || [];
    var choice = browse.columns.filter(function (column) { return wanted.indexOf(column) !== -1; });
    browse.visibleColumns = choice;
    if (state.activeTable) { browse.columnPrefs[state.activeTable] = choice.slice(); }
    renderBrowseContent({});
    if (browse.columnPickerOpen) {
      var panel = $('dbx-browse-cols');
      if (panel) {
        panel.innerHTML = browseColumnPickerInnerHtml();
        wireBrowseColumnPicker();
      }
    }
  }

  function renderBrowseContent(options) {
    var container = els.browseContent;
    if (!container) { return; }
    var browse = state.browse;
    var visible = browseVisibleColumns();
    if (!visible.length) {
      container.innerHTML = '<div class="dbx-empty">' + escapeHtml(txt('browseNoColumns', 'Select at least one column to display.')) + '</div>';
      return;
    }
    container.innerHTML = renderDataTable(visible, browse.rows, {
      sortable: true,
      editable: state.editMode && browse.pkColumns.length > 0,
      pkColumns: browse.pkColumns
    });
    if (options && options.warnNoPk && state.editMode && !browse.pkColumns.length && browse.rows.length) {
      toast(txt('cellNoPk', 'This table has no primary key — click-to-edit needs one.'), 'error');
    }
  }

  function cellClass(value, column) {
    if (value === null || value === undefined) { return 'dbx-cell--null'; }
    if (looksLikePlainNumber(value)) {
      return shouldFormatAsDatetime(value, column) ? 'dbx-cell--datetime' : 'dbx-cell--num';
    }
    return 'dbx-cell--mono';
  }

  function cellHtml(value, column) {
    if (value === null || value === undefined) {
      return '<span class="dbx-cell--null">' + escapeHtml(txt('null', 'NULL')) + '</span>';
    }
    if (looksLikePlainNumber(value)) {
      if (shouldFormatAsDatetime(value, column)) {
        return '<span class="dbx-cell--datetime" title="' + escapeHtml(value) + '">' + escapeHtml(formatUnixAsDatetime(value)) + '</span>';
      }
      return escapeHtml(value);
    }
    var text = cellDisplayText(value);
    if (text.length > CELL_TEXT_LIMIT) {
      return '<span title="' + escapeHtml(text) + '">' + escapeHtml(text.slice(0, CELL_TEXT_LIMIT)) + '…</span>';
    }
    return escapeHtml(text);
  }

  /* A binary value is shown by its size and cannot be typed over, so its cell is never editable. */
  function cellTdHtml(value, column, editableColumn) {
    var editable = editableColumn && !isBinaryValue(value);
    var cls = cellClass(value, column) + (editable ? ' dbx-cell--editable' : '');
    var attrs = ' class="' + cls + '"';
    if (editable) {
      attrs += ' data-col="' + escapeHtml(column) + '" tabindex="0" title="' + escapeHtml(txt('cellEditHint', 'Click a cell to edit')) + '"';
    } else if (cls === 'dbx-cell--datetime') {
      attrs += ' title="' + escapeHtml(value) + '"';
    }
    return '<td' + attrs + '>' + cellHtml(value, column) + '</td>';
  }

  function renderDataTable(columns, rows, options) {
    var opts = options || {};
    if (!columns || !columns.length) {
      return '<div class="dbx-empty">' + escapeHtml(txt('noRows', 'Nothing to show here.')) + '</div>';
    }
    var pk = opts.pkColumns || [];
    var editable = !!(opts.editable && state.editMode && pk.length);
    var browse = state.browse;
    var pkTitle = escapeHtml(txt('primaryKey', 'Primary key'));
    var head = columns.map(function (column) {
      var cls = 'dbx-th--mono';
      var attrs = '';
      if (opts.sortable) {
        cls += ' dbx-th--sortable';
        attrs = ' data-sort-col="' + escapeHtml(column) + '"';
      }
      var isPk = pk.indexOf(column) !== -1;
      if (isPk) { cls += ' dbx-th--pk'; }
      var inner = escapeHtml(column);
      if (isPk) { inner += ' <span class="dbx-th__pk" title="' + pkTitle + '"><i class="fa-solid fa-key" aria-hidden="true"></i></span>'; }
      if (opts.sortable && browse.orderBy === column) { inner += browse.order === 'DESC' ? ' ↓' : ' ↑'; }
      return '<th class="' + cls + '"' + attrs + '>' + inner + '</th>';
    }).join('');
    var body;
    if (!rows || !rows.length) {
      body = '<tr><td colspan="' + columns.length + '"><div class="dbx-empty">' + escapeHtml(txt('noRows', 'Nothing to show here.')) + '</div></td></tr>';
    } else {
      var parts = [];
      for (var r = 0; r < rows.length; r++) {
        var row = rows[r] || {};
        var cells = '';
        for (var c = 0; c < columns.length; c++) {
          var column = columns[c];
          cells += cellTdHtml(Object.prototype.hasOwnProperty.call(row, column) ? row[column] : null, column, editable);
        }
        parts.push('<tr data-row-idx="' + r + '">' + cells + '</tr>');
      }
      body = parts.join('');
    }
    return '<div class="dbx-table-scroll"><table class="dbx-table' + (editable ? ' dbx-table--editable' : '') + '"><thead><tr>' + head +
      '</tr></thead><tbody>' + body + '</tbody></table></div>';
  }

  /* ---- Navigation bar ---- */

  function browsePageLabel(page, pageCount) {
    var label = txt('showingPage', 'showing page') + ' ' + formatCountJs(page);
    if (pageCount) { label += ' ' + txt('ofAbout', 'of about') + ' ' + formatCountJs(pageCount); }
    return label;
  }

  function browseSearchLine(reply) {
    var browse = state.browse;
    var q = String(browse.search || reply.search || '').trim();
    var total = typeof reply.total === 'number' ? reply.total : null;
    var matches = total !== null ? total : (Array.isArray(reply.rows) ? reply.rows.length : 0);
    var entry = findTableEntry(state.activeTable);
    var tableTotal = entry && typeof entry.rows === 'number' && entry.rows >= 0 ? entry.rows : null;
    var line = tableTotal !== null
      ? formatCountJs(matches) + '/' + formatCountJs(tableTotal) + ' ' + txt('recordsMatch', 'records match')
      : formatCountJs(matches) + ' ' + txt('recordsMatch', 'records match');
    if (q) { line += ' “' + q + '”'; }
    return line;
  }

  function browseStatusHtml(reply, page, pageCount) {
    var sep = '<span class="dbx-browse-nav__sep" aria-hidden="true"> — </span>';
    var html = '<span class="dbx-browse-nav__table">' + tableIconHtml('dbx-browse-nav__table-icon') + ' ' + escapeHtml(state.activeTable || '') + '</span>';
    if (state.browse.search || reply.search) {
      html += sep + '<span class="dbx-browse-nav__match">' + escapeHtml(browseSearchLine(reply)) + '</span>';
    } else {
      html += sep + '<span class="dbx-browse-nav__page">' + escapeHtml(browsePageLabel(page, pageCount)) + '</span>';
      if (reply.elapsed_ms !== undefined && reply.elapsed_ms !== null) {
        html += sep + '<span class="dbx-browse-nav__time">' + escapeHtml(formatElapsedHuman(reply.elapsed_ms)) + '</span>';
      }
    }
    return html;
  }

  function browseColumnPickerInnerHtml() {
    var all = browseAllColumns();
    var visible = browseVisibleColumns();
    var count = fillNumbered(txt('browseColumnsSelected', '%1$d of %2$d columns selected'), [visible.length, all.length]);
    var checks = all.map(function (column) {
      return '<label class="dbx-browse-cols__item"><input type="checkbox" class="dbx-browse-cols__check" value="' + escapeHtml(column) + '"' +
        (visible.indexOf(column) !== -1 ? ' checked' : '') + '> <span>' + escapeHtml(column) + '</span></label>';
    }).join('');
    return '<div class="dbx-browse-cols__head"><button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" id="dbx-browse-cols-hide">' +
      escapeHtml(txt('browseHideColumns', 'Hide column selection')) + '</button>' +
      '<div class="dbx-browse-cols__download" id="dbx-browse-cols-download">' + browseExportMenuHtml() + '</div></div>' +
      '<div class="dbx-browse-cols__count">' + escapeHtml(count) + '</div>' +
      '<div class="dbx-browse-cols__bulk"><button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" id="dbx-browse-cols-all">' +
      escapeHtml(txt('all', 'All')) + '</button><button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" id="dbx-browse-cols-none">' +
      escapeHtml(txt('none', 'None')) + '</button></div>' +
      '<div class="dbx-browse-cols__list">' + checks + '</div>';
  }

  function browseColumnPickerHtml() {
    return '<div class="dbx-browse-cols" id="dbx-browse-cols"' + (state.browse.columnPickerOpen ? '' : ' hidden') + '>' +
      browseColumnPickerInnerHtml() + '</div>';
  }

  function setPickerToggle(open) {
    var toggle = $('dbx-browse-cols-toggle');
    if (!toggle) { return; }
    toggle.classList.toggle('is-active', open);
    toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  function wireBrowseColumnPicker() {
    var panel = $('dbx-browse-cols');
    if (!panel) { return; }
    var hide = $('dbx-browse-cols-hide');
    if (hide) {
      hide.addEventListener('click', function () {
        state.browse.columnPickerOpen = false;
        panel.hidden = true;
        closeAllExportMenus();
        setPickerToggle(false);
      });
    }
    var all = $('dbx-browse-cols-all');
    if (all) { all.addEventListener('click', function () { setBrowseVisibleColumns(browseAllColumns()); }); }
    var none = $('dbx-browse-cols-none');
    if (none) { none.addEventListener('click', function () { setBrowseVisibleColumns([]); }); }
    panel.querySelectorAll('.dbx-browse-cols__check').forEach(function (box) {
      box.addEventListener('change', function () {
        var ticked = [];
        panel.querySelectorAll('.dbx-browse-cols__check').forEach(function (item) { if (item.checked) { ticked.push(item.value); } });
        setBrowseVisibleColumns(ticked);
      });
    });
  }

  function goToBrowsePage(target, current, pageCount) {
    var page = parseInt(target, 10);
    if (isNaN(page) || page < 1) { page = 1; }
    if (pageCount && page > pageCount) { page = pageCount; }
    if (page === current) { return; }
    state.browse.page = page;
    loadBrowse();
  }

  /* An exact count (SQLite's, a search's, or the one taken for the last page) stays with the table
     and search it counted, so the pager keeps the true last page while later pages bring the
     server's estimate again. */
  function browseCountKey(table) {
    return String(table) + '\u0000' + String(state.browse.search || '');
  }

  function rememberExactTotal(table, reply) {
    if (reply.total_exact === true && typeof reply.total === 'number') {
      state.browse.exactTotal = { key: browseCountKey(table), total: reply.total };
    }
  }

  function exactBrowseTotal() {
    var known = state.browse.exactTotal;
    return known && known.key === browseCountKey(state.activeTable) ? known.total : null;
  }

  // The fast count is the server's estimate for views and fresh statistics:
  // one of 0, or below the rows already seen, says nothing about the last
  // page, and the pager then goes by has_more alone.
  function trustedBrowseTotal(reply, page, perPage) {
    var exact = exactBrowseTotal();
    if (exact !== null) { return exact; }
    var total = typeof reply.total === 'number' && isFinite(reply.total) ? reply.total : null;
    if (total === null) { return null; }
    var seen = (page - 1) * perPage + (Array.isArray(reply.rows) ? reply.rows.length : 0);
    return total <= 0 || total < seen ? null : total;
  }

  function renderBrowsePager(reply) {
    var nav = els.browseNav;
    if (!nav) { return; }
    var browse = state.browse;
    var page = Number(reply.page) || 1;
    var perPage = Number(reply.per_page) || browse.perPage || 50;
    var total = trustedBrowseTotal(reply, page, perPage);
    var pageCount = total !== null ? Math.max(1, Math.ceil(total / perPage)) : null;
    // With an exact count the last page is known, and a full last page has no page after it.
    var exact = exactBrowseTotal() !== null;
    var canForward = exact ? page < pageCount : reply.has_more === true || (pageCount !== null && page < pageCount);
    // When the estimate falls behind the rows seen, the slider stays and reaches one page further;
    // its end asks for the exact last page.
    var sliderMax = pageCount;
    if (!exact && reply.has_more === true && (sliderMax === null || sliderMax <= page)) { sliderMax = page + 1; }
    var slider = sliderMax !== null && sliderMax > 1;
    var options = [25, 50, 100, 200].map(function (n) {
      return '<option value="' + n + '"' + (n === browse.perPage ? ' selected' : '') + '>' + n + '</option>';
    }).join('');
    var columnsLabel = escapeHtml(txt('browseColumns', 'Columns'));
    nav.innerHTML =
      '<div class="dbx-browse-nav__top">' +
        '<div class="dbx-browse-nav__status" id="dbx-browse-title">' + browseStatusHtml(reply, page, pageCount) + '</div>' +
        '<div class="dbx-browse-nav__tools">' +
          '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm dbx-browse-nav__cols-toggle' + (browse.columnPickerOpen ? ' is-active' : '') +
            '" id="dbx-browse-cols-toggle" aria-expanded="' + (browse.columnPickerOpen ? 'true' : 'false') + '" aria-controls="dbx-browse-cols" title="' +
            columnsLabel + '" aria-label="' + columnsLabel + '"><i class="fa-solid fa-sliders" aria-hidden="true"></i> <span>' + columnsLabel + '</span></button>' +
          '<div class="dbx-browse-nav__search"><i class="fa-solid fa-magnifying-glass" aria-hidden="true"></i>' +
            '<input type="search" class="dbx-input dbx-browse-nav__search-input" id="dbx-browse-search" placeholder="' +
            escapeHtml(txt('browseSearch', 'Search in table…')) + '" value="' + escapeHtml(browse.search) + '" autocomplete="off" spellcheck="false"></div>' +
          '<label class="dbx-browse-nav__per-page" for="dbx-browse-per-page">' + escapeHtml(txt('rowsShown', 'Show')) + '</label>' +
          '<select class="dbx-select" id="dbx-browse-per-page">' + options + '</select>' +
        '</div>' +
      '</div>' +
      browseColumnPickerHtml() +
      '<div class="dbx-browse-nav__pager">' +
        '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" id="dbx-browse-prev"' + (page <= 1 ? ' disabled' : '') + '>← ' +
          escapeHtml(txt('back', 'Back')) + '</button>' +
        (slider
          ? '<div class="dbx-browse-nav__slider"><span class="dbx-browse-nav__end">' + escapeHtml(txt('start', 'Start')) + '</span>' +
            '<input type="range" id="dbx-browse-slider" min="1" max="' + sliderMax + '" step="1" value="' + page + '" aria-label="' +
            escapeHtml(txt('jumpToPage', 'Jump to page')) + '"><span class="dbx-browse-nav__end">' + escapeHtml(txt('end', 'End')) + '</span>' +
            '<span class="dbx-browse-nav__pending" id="dbx-browse-pending" hidden>' + escapeHtml(txt('releaseToLoad', 'Release the mouse to load this page')) + '</span></div>'
          : '') +
        '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" id="dbx-browse-next"' + (canForward ? '' : ' disabled') + '>' +
          escapeHtml(txt('forward', 'Forward')) + ' →</button>' +
      '</div>';
    wireBrowsePager(reply, page, pageCount, sliderMax);
  }

  function wireBrowsePager(reply, page, pageCount, sliderMax) {
    var browse = state.browse;
    wireBrowseColumnPicker();
    var toggle = $('dbx-browse-cols-toggle');
    if (toggle) {
      toggle.addEventListener('click', function () {
        browse.columnPickerOpen = !browse.columnPickerOpen;
        var panel = $('dbx-browse-cols');
        if (panel) { panel.hidden = !browse.columnPickerOpen; }
        setPickerToggle(browse.columnPickerOpen);
      });
    }
    var prev = $('dbx-browse-prev');
    if (prev) { prev.addEventListener('click', function () { goToBrowsePage(page - 1, page, pageCount); }); }
    var next = $('dbx-browse-next');
    // A full page may be followed by more rows than the estimate counted.
    var forwardLimit = reply.has_more === true && exactBrowseTotal() === null ? null : pageCount;
    if (next) { next.addEventListener('click', function () { goToBrowsePage(page + 1, page, forwardLimit); }); }
    var perPage = $('dbx-browse-per-page');
    if (perPage) {
      perPage.addEventListener('change', function () {
        var value = parseInt(perPage.value, 10);
        if (isNaN(value)) { value = 50; }
        browse.perPage = Math.min(Math.max(value, 1), Number(vars.maxRows) || 200);
        browse.page = 1;
        loadBrowse();
      });
    }
    wireBrowseSearch();
    var slider = $('dbx-browse-slider');
    if (slider) {
      var pending = $('dbx-browse-pending');
      var title = $('dbx-browse-title');
      slider.addEventListener('input', function () {
        var target = parseInt(slider.value, 10) || 1;
        if (title) { title.innerHTML = browseStatusHtml(reply, target, pageCount); }
        if (pending) {
          pending.hidden = false;
          pending.textContent = txt('releaseToLoad', 'Release the mouse to load this page') + ' (' + browsePageLabel(target, null) + ')';
        }
      });
      slider.addEventListener('change', function () {
        if (pending) { pending.hidden = true; }
        var target = parseInt(slider.value, 10) || 1;
        if (target >= sliderMax && exactBrowseTotal() === null) {
          // The end of the slider is the last page, found from an exact count.
          state.browse.page = target;
          state.browse.wantLastPage = true;
          loadBrowse();
          return;
        }
        goToBrowsePage(target, page, sliderMax);
      });
    }
  }

  function wireBrowseSearch() {
    var browse = state.browse;
    var input = $('dbx-browse-search');
    if (!input) { return; }
    var apply = function () {
      clearTimeout(browseSearchTimer);
      browseSearchTimer = null;
      var value = input.value.trim();
      if (value === browse.search) { return; }
      browse.search = value;
      browse.page = 1;
      browse.keepSearchFocus = true;
      loadBrowse();
    };
    input.addEventListener('input', function () {
      clearTimeout(browseSearchTimer);
      browseSearchTimer = setTimeout(apply, 320);
    });
    input.addEventListener('keydown', function (event) {
      if (event.key === 'Enter') { event.preventDefault(); apply(); }
    });
    if (browse.keepSearchFocus) {
      browse.keepSearchFocus = false;
      input.focus();
      var end = input.value.length;
      try { input.setSelectionRange(end, end); } catch (e) { /* Search inputs may refuse a selection. */ }
    }
  }

  /* ---- Grid events: sorting and cell editing ---- */

  function bindBrowseGrid() {
    var container = els.browseContent;
    if (!container) { return; }
    container.addEventListener('click', function (event) {
      var header = event.target.closest('th[data-sort-col]');
      if (header) {
        var column = header.getAttribute('data-sort-col');
        var browse = state.browse;
        if (browse.orderBy === column) {
          browse.order = browse.order === 'DESC' ? 'ASC' : 'DESC';
        } else {
          browse.orderBy = column;
          browse.order = 'ASC';
        }
        browse.page = 1;
        loadBrowse();
        return;
      }
      var cell = event.target.closest('td.dbx-cell--editable');
      if (!cell) { return; }
      if (cell.classList.contains('dbx-cell--editing')) {
        handleEditorClick(event, cell);
        return;
      }
      beginCellEdit(cell);
    });
    container.addEventListener('keydown', function (event) {
      var cell = event.target;
      if (!cell.matches || !cell.matches('td.dbx-cell--editable') || cell.classList.contains('dbx-cell--editing')) { return; }
      if (event.key === 'Enter' || event.key === 'F2') {
        event.preventDefault();
        beginCellEdit(cell);
      }
    });
  }

  function cellPosition(cell) {
    var row = cell.closest('tr');
    var index = row ? parseInt(row.getAttribute('data-row-idx'), 10) : NaN;
    return { index: index, column: cell.getAttribute('data-col') };
  }

  function beginCellEdit(cell) {
    if (!state.editMode || !state.activeTable) { return; }
    if (!state.browse.pkColumns.length) {
      toast(txt('cellNoPk', 'This table has no primary key — click-to-edit needs one.'), 'error');
      return;
    }
    var open = els.browseContent ? els.browseContent.querySelector('td.dbx-cell--editing') : null;
    if (open && open !== cell) { cancelCellEdit(open); }
    var pos = cellPosition(cell);
    var row = state.browse.rows[pos.index];
    if (isNaN(pos.index) || !pos.column || !row) { return; }
    var value = row[pos.column];
    if (isBinaryValue(value)) { return; }
    cell.classList.add('dbx-cell--editing');
    cell.innerHTML = '<div class="dbx-cell-editor"><textarea class="dbx-cell-editor__input" rows="3"></textarea>' +
      '<div class="dbx-cell-editor__actions">' +
      '<button type="button" class="dbx-btn dbx-btn--primary dbx-btn--sm" data-cell-save>' + escapeHtml(txt('save', 'Save')) + '</button>' +
      '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" data-cell-null>' + escapeHtml(txt('setNull', 'Set NULL')) + '</button>' +
      '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" data-cell-cancel>' + escapeHtml(txt('cancel', 'Cancel')) + '</button>' +
      '</div></div>';
    var area = cell.querySelector('textarea');
    area.value = value === null || value === undefined ? '' : (typeof value === 'object' ? JSON.stringify(value) : String(value));
    area.addEventListener('keydown', function (event) {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        cancelCellEdit(cell, pos.index, pos.column);
      } else if (event.key === 'Enter' && !event.shiftKey && !event.altKey && !event.isComposing) {
        // Enter saves, as in other database tools; Shift+Enter puts a line break into the value.
        event.preventDefault();
        saveCellEdit(cell, pos.index, pos.column, area.value, false);
      }
    });
    cellEditorDialog.release();
    cellEditorDialog = keepDialog(cell.querySelector('.dbx-cell-editor'), {
      focus: area, modal: false, opener: cell, onEscape: function () { cancelCellEdit(cell, pos.index, pos.column); }
    });
    area.select();
    showWholeCellEditor(cell);
  }

  var cellEditorDialog = NO_DIALOG;

  /*
   * The editor is taller than the row it opens in: on the last rows it would reach under the
   * grid's bottom edge and its scrollbar, where a click scrolls the grid. The grid (and the page,
   * when the grid itself is cut) scrolls just far enough to show the whole editor.
   */
  function showWholeCellEditor(cell) {
    var editor = cell.querySelector('.dbx-cell-editor');
    if (editor && typeof editor.scrollIntoView === 'function') { editor.scrollIntoView({ block: 'nearest', inline: 'nearest' }); }
  }

  function handleEditorClick(event, cell) {
    var pos = cellPosition(cell);
    var area = cell.querySelector('textarea');
    if (event.target.closest('[data-cell-save]')) {
      saveCellEdit(cell, pos.index, pos.column, area ? area.value : '', false);
    } else if (event.target.closest('[data-cell-null]')) {
      saveCellEdit(cell, pos.index, pos.column, '', true);
    } else if (event.target.closest('[data-cell-cancel]')) {
      cancelCellEdit(cell, pos.index, pos.column);
    }
  }

  function cancelCellEdit(cell, rowIndex, column) {
    var pos = (rowIndex === undefined || column === undefined) ? cellPosition(cell) : { index: rowIndex, column: column };
    var row = state.browse.rows[pos.index] || {};
    var value = Object.prototype.hasOwnProperty.call(row, pos.column) ? row[pos.column] : null;
    cell.className = cellClass(value, pos.column) + ' dbx-cell--editable';
    cell.setAttribute('data-col', pos.column);
    cell.setAttribute('tabindex', '0');
    cell.setAttribute('title', txt('cellEditHint', 'Click a cell to edit'));
    cell.innerHTML = cellHtml(value, pos.column);
    cellEditorDialog.release();
    cellEditorDialog = NO_DIALOG;
  }

  function saveCellEdit(cell, rowIndex, column, value, isNull) {
    var row = state.browse.rows[rowIndex];
    if (!row) { return Promise.resolve(); }
    var key = {};
    state.browse.pkColumns.forEach(function (pkColumn) {
      key[pkColumn] = Object.prototype.hasOwnProperty.call(row, pkColumn) ? row[pkColumn] : null;
    });
    cell.classList.add('is-saving');
    return ajax('cell_update', {
      table: state.activeTable,
      column: column,
      value: isNull ? '' : value,
      is_null: isNull ? '1' : '0',
      pk: JSON.stringify(key)
    }).then(function (reply) {
      cell.classList.remove('is-saving');
      if (!reply || !reply.success) {
        toast(failureMessage(reply), 'error');
        return;
      }
      row[column] = isNull ? null : String(value);
      toast(txt('cellSaved', 'Cell updated.'), 'success');
      if (cell.isConnected) { cancelCellEdit(cell, rowIndex, column); }
    }).catch(function () {
      cell.classList.remove('is-saving');
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

