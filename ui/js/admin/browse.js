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
    var search = browse.search || '';
    browseReplyDropped = false;
    // The page is asked for before the grid gives way to the loading line: taking a large grid
    // down takes a while, and the host reads the page meanwhile.
    var asked = ajax('table_browse', {
      table: table,
      page: browse.page,
      per_page: browse.perPage,
      order_by: browse.orderBy,
      order: browse.order,
      search: search,
      last_page: lastPage ? '1' : ''
    });
    setLoading(els.browseContent, true, deep ? 'deep' : 'browse');
    return asked.then(function (reply) {
      if (!isCurrentBrowse(requestId, table)) { return; }
      // The user typed on while this page was on its way: it answers a text that is no longer
      // in the box, and the box's own search follows when its timer ends.
      var boxText = browseSearchBoxText();
      if (boxText !== null && boxText !== search) {
        browseReplyDropped = true;
        return;
      }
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
    holdBrowseColumnWidths(container, visible);
    if (options && options.warnNoPk && state.editMode && !browse.pkColumns.length && browse.rows.length) {
      toast(txt('cellNoPk', 'This table has no primary key — click-to-edit needs one.'), 'error');
    }
  }

  /*
   * The grid's columns keep the widths of the first page drawn for the table, its column choice and the window's width:
   * later pages, sorts and searches lay out in the same columns, so a header clicked twice at the
   * same place sorts the same column. Longer values are cut as any long cell is.
   */
  var SORT_MARK_ROOM_PX = 16;

  /* Widths are held for one table, column choice and mode, and for one window width (held beside them). */
  function browseWidthsKey(columns) {
    return JSON.stringify([state.activeTable, state.editMode, columns]);
  }

  /*
   * Widths held for the same table and columns are put on the new grid before the window's width
   * is read: that read then lays out the grid as the frame shows it, so the page is laid out once.
   * Reading it first would lay out the whole grid in widths of its own only to throw them away.
   * Only when the width has changed is the grid measured anew, in its own widths: a new window
   * width lays the grid out anew, and the widths held are those of the first page seen at it.
   */
  function holdBrowseColumnWidths(container, columns) {
    var table = container.querySelector('table.dbx-table');
    var heads = table ? table.querySelectorAll('thead th') : [];
    if (!table || heads.length !== columns.length || !state.browse.rows.length) { return; }
    var key = browseWidthsKey(columns);
    var held = state.browse.columnWidths;
    if (held && held.key === key) {
      var group = layHeldWidths(table, held.widths);
      if (container.clientWidth === held.width) { return; }
      table.removeChild(group);
      table.classList.remove('dbx-table--held');
      table.style.minWidth = '';
    }
    var widths = [];
    for (var i = 0; i < heads.length; i++) {
      var width = heads[i].getBoundingClientRect().width;
      if (!(width > 0)) { return; }
      // A header without its sort mark yet keeps room for one.
      var marked = state.browse.orderBy === columns[i];
      widths.push(Math.ceil(width) + (marked ? 0 : SORT_MARK_ROOM_PX));
    }
    layHeldWidths(table, widths);
    // The width is the one read with the widths held, as it is read on the pages after this one.
    state.browse.columnWidths = { key: key, widths: widths, width: container.clientWidth };
  }

  /* Widths go through the style object: the page's content policy refuses style attributes in markup. */
  function layHeldWidths(table, widths) {
    var group = root.document.createElement('colgroup');
    var total = 0;
    for (var i = 0; i < widths.length; i++) {
      var col = root.document.createElement('col');
      col.style.width = widths[i] + 'px';
      group.appendChild(col);
      total += widths[i];
    }
    table.insertBefore(group, table.firstChild);
    table.classList.add('dbx-table--held');
    table.style.minWidth = total + 'px';
    return group;
  }

  /* How a cell shows its value: 'null', 'datetime' (a Unix time in a time column), 'num' or 'mono'. */
  function cellKind(value, column) {
    if (value === null || value === undefined) { return 'null'; }
    if (looksLikePlainNumber(value)) { return shouldFormatAsDatetime(value, column) ? 'datetime' : 'num'; }
    return 'mono';
  }

  function cellClass(value, column) {
    return 'dbx-cell--' + cellKind(value, column);
  }

  function cellHtml(value, column) {
    return cellKindHtml(value, cellKind(value, column));
  }

  function cellKindHtml(value, kind) {
    if (kind === 'null') {
      return '<span class="dbx-cell--null">' + escapeHtml(txt('null', 'NULL')) + '</span>';
    }
    if (kind === 'datetime') {
      return '<span class="dbx-cell--datetime" title="' + escapeHtml(value) + '">' + escapeHtml(formatUnixAsDatetime(value)) + '</span>';
    }
    if (kind === 'num') { return escapeHtml(value); }
    var text = cellDisplayText(value);
    if (text.length > CELL_TEXT_LIMIT) {
      return '<span title="' + escapeHtml(text) + '">' + escapeHtml(text.slice(0, CELL_TEXT_LIMIT)) + '…</span>';
    }
    return escapeHtml(text);
  }

  /* A binary value is shown by its size and cannot be typed over, so its cell is never editable. */
  function cellTdHtml(value, column, editableColumn) {
    var kind = cellKind(value, column);
    var editable = editableColumn && !isBinaryValue(value);
    var attrs = ' class="dbx-cell--' + kind + (editable ? ' dbx-cell--editable' : '') + '"';
    if (editable) {
      attrs += ' data-col="' + escapeHtml(column) + '" tabindex="0" title="' + escapeHtml(txt('cellEditHint', 'Click a cell to edit')) + '"';
    } else if (kind === 'datetime') {
      attrs += ' title="' + escapeHtml(value) + '"';
    }
    return '<td' + attrs + '>' + cellKindHtml(value, kind) + '</td>';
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
    var tableTotal = browseTableTotal(state.activeTable);
    // An estimate is marked as the lists mark it; one below the matches the search counted is left out.
    if (tableTotal && !tableTotal.exact && tableTotal.count < matches) { tableTotal = null; }
    var line = tableTotal
      ? formatCountJs(matches) + '/' + (tableTotal.exact ? '' : '~') + formatCountJs(tableTotal.count) + ' ' + txt('recordsMatch', 'records match')
      : formatCountJs(matches) + ' ' + txt('recordsMatch', 'records match');
    if (q) { line += ' “' + q + '”'; }
    return line;
  }

  /*
   * A table's row count as far as the page knows it: the table list's when it is exact, else an
   * exact count the grid took without a search, else the list's estimate (marked as one).
   */
  function browseTableTotal(table) {
    var entry = findTableEntry(table);
    var listed = entry && typeof entry.rows === 'number' && entry.rows >= 0 ? entry.rows : null;
    if (listed !== null && entry.rows_approx !== true) { return { count: listed, exact: true }; }
    var counted = state.browse.tableCounts[table];
    if (typeof counted === 'number') { return { count: counted, exact: true }; }
    return listed !== null ? { count: listed, exact: false } : null;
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
      if (!state.browse.search) { state.browse.tableCounts[table] = reply.total; }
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

  /*
   * The bar's tools (the column toggle, the search box and the rows-per-page choice) are drawn once
   * for the display language and then kept: an answer redraws the status line, the picker and
   * the pager around them, but never the search box, so the text being typed, its caret and its
   * focus stay exactly as the user left them while pages arrive.
   */
  function browseToolsKey() {
    return [txt('browseSearch', 'Search in table…'), txt('browseColumns', 'Columns'), txt('rowsShown', 'Show')].join('\u0000');
  }

  function browseToolsHtml() {
    var browse = state.browse;
    var columnsLabel = escapeHtml(txt('browseColumns', 'Columns'));
    return '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm dbx-browse-nav__cols-toggle" id="dbx-browse-cols-toggle" aria-expanded="false"' +
        ' aria-controls="dbx-browse-cols" title="' + columnsLabel + '" aria-label="' + columnsLabel + '"><i class="fa-solid fa-sliders" aria-hidden="true"></i> <span>' +
        columnsLabel + '</span></button>' +
      '<div class="dbx-browse-nav__search"><i class="fa-solid fa-magnifying-glass" aria-hidden="true"></i>' +
        '<input type="search" class="dbx-input dbx-browse-nav__search-input" id="dbx-browse-search" placeholder="' +
        escapeHtml(txt('browseSearch', 'Search in table…')) + '" value="' + escapeHtml(browse.search) + '" autocomplete="off" spellcheck="false"></div>' +
      '<label class="dbx-browse-nav__per-page" for="dbx-browse-per-page">' + escapeHtml(txt('rowsShown', 'Show')) + '</label>' +
      '<select class="dbx-select" id="dbx-browse-per-page"></select>';
  }

  /* Draws the bar's frame when it is missing or the language changed; the search box of the same table keeps its text and caret. */
  function ensureBrowseNavFrame(nav) {
    var key = browseToolsKey();
    if (nav.getAttribute('data-dbx-tools') === key && $('dbx-browse-search')) { return; }
    var old = $('dbx-browse-search');
    var sameTable = old && nav.getAttribute('data-dbx-table') === state.activeTable;
    var kept = sameTable ? { value: old.value, focused: root.document.activeElement === old, start: old.selectionStart, end: old.selectionEnd } : null;
    nav.innerHTML =
      '<div class="dbx-browse-nav__top">' +
        '<div class="dbx-browse-nav__status" id="dbx-browse-title"></div>' +
        '<div class="dbx-browse-nav__tools">' + browseToolsHtml() + '</div>' +
      '</div>' +
      '<div class="dbx-browse-nav__cols-holder" id="dbx-browse-cols-holder"></div>' +
      '<div class="dbx-browse-nav__pager" id="dbx-browse-pager"></div>';
    nav.setAttribute('data-dbx-tools', key);
    nav.setAttribute('data-dbx-table', state.activeTable || '');
    wireBrowseTools();
    var input = $('dbx-browse-search');
    if (kept && input) {
      input.value = kept.value;
      if (kept.focused) {
        input.focus();
        try { input.setSelectionRange(kept.start, kept.end); } catch (e) { /* Search inputs may refuse a selection. */ }
      }
    }
  }

  /* Opening a table empties the search box at once: what is typed from then on is a search of the new table. */
  function startBrowseNavFor(table) {
    if (!els.browseNav) { return; }
    var input = $('dbx-browse-search');
    if (input) { input.value = ''; }
    els.browseNav.setAttribute('data-dbx-table', table || '');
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
    ensureBrowseNavFrame(nav);
    var title = $('dbx-browse-title');
    if (title) { title.innerHTML = browseStatusHtml(reply, page, pageCount); }
    setPickerToggle(browse.columnPickerOpen);
    var select = $('dbx-browse-per-page');
    if (select) {
      select.innerHTML = [25, 50, 100, 200].map(function (n) {
        return '<option value="' + n + '"' + (n === browse.perPage ? ' selected' : '') + '>' + n + '</option>';
      }).join('');
    }
    var holder = $('dbx-browse-cols-holder');
    if (holder) { holder.innerHTML = browseColumnPickerHtml(); }
    var pager = $('dbx-browse-pager');
    if (pager) {
      pager.innerHTML =
        '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" id="dbx-browse-prev"' + (page <= 1 ? ' disabled' : '') + '>← ' +
          escapeHtml(txt('back', 'Back')) + '</button>' +
        (slider
          ? '<div class="dbx-browse-nav__slider"><span class="dbx-browse-nav__end">' + escapeHtml(txt('start', 'Start')) + '</span>' +
            '<input type="range" id="dbx-browse-slider" min="1" max="' + sliderMax + '" step="1" value="' + page + '" aria-label="' +
            escapeHtml(txt('jumpToPage', 'Jump to page')) + '"><span class="dbx-browse-nav__end">' + escapeHtml(txt('end', 'End')) + '</span>' +
            '<span class="dbx-browse-nav__pending" id="dbx-browse-pending" hidden>' + escapeHtml(txt('releaseToLoad', 'Release the mouse to load this page')) + '</span></div>'
          : '') +
        '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" id="dbx-browse-next"' + (canForward ? '' : ' disabled') + '>' +
          escapeHtml(txt('forward', 'Forward')) + ' →</button>';
    }
    wireBrowsePager(reply, page, pageCount, sliderMax);
  }

  /* The kept tools are wired once, when they are drawn; they act on the state, not on one reply. */
  function wireBrowseTools() {
    var browse = state.browse;
    var toggle = $('dbx-browse-cols-toggle');
    if (toggle) {
      toggle.addEventListener('click', function () {
        browse = state.browse;
        browse.columnPickerOpen = !browse.columnPickerOpen;
        var panel = $('dbx-browse-cols');
        if (panel) { panel.hidden = !browse.columnPickerOpen; }
        setPickerToggle(browse.columnPickerOpen);
      });
    }
    var perPage = $('dbx-browse-per-page');
    if (perPage) {
      perPage.addEventListener('change', function () {
        var value = parseInt(perPage.value, 10);
        if (isNaN(value)) { value = 50; }
        state.browse.perPage = Math.min(Math.max(value, 1), Number(vars.maxRows) || 200);
        state.browse.page = 1;
        loadBrowse();
      });
    }
    wireBrowseSearch();
  }

  function wireBrowsePager(reply, page, pageCount, sliderMax) {
    wireBrowseColumnPicker();
    var prev = $('dbx-browse-prev');
    if (prev) { prev.addEventListener('click', function () { goToBrowsePage(page - 1, page, pageCount); }); }
    var next = $('dbx-browse-next');
    // A full page may be followed by more rows than the estimate counted.
    var forwardLimit = reply.has_more === true && exactBrowseTotal() === null ? null : pageCount;
    if (next) { next.addEventListener('click', function () { goToBrowsePage(page + 1, page, forwardLimit); }); }
    var input = $('dbx-browse-search');
    if (input && state.browse.keepSearchFocus) {
      state.browse.keepSearchFocus = false;
      if (root.document.activeElement !== input) {
        input.focus();
        var end = input.value.length;
        try { input.setSelectionRange(end, end); } catch (e) { /* Search inputs may refuse a selection. */ }
      }
    }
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

  /* The text in the search box, trimmed, or null when the bar has no box for the open table. */
  function browseSearchBoxText() {
    var input = $('dbx-browse-search');
    if (!input || !els.browseNav || els.browseNav.getAttribute('data-dbx-table') !== state.activeTable) { return null; }
    return input.value.trim();
  }

  function wireBrowseSearch() {
    var input = $('dbx-browse-search');
    if (!input) { return; }
    var apply = function () {
      clearTimeout(browseSearchTimer);
      browseSearchTimer = null;
      var browse = state.browse;
      var value = input.value.trim();
      // A page dropped because the box had moved on is asked again once the box is back at its text.
      if (value === browse.search && !browseReplyDropped) { return; }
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
    var isNull = value === null || value === undefined;
    area.value = isNull ? '' : (typeof value === 'object' ? JSON.stringify(value) : String(value));
    if (isNull) {
      /* The empty box of a NULL says so, and stays NULL until its text is touched: saving it
         untouched changes nothing, while an empty text typed (or cleared) on purpose is saved. */
      area.placeholder = txt('null', 'NULL');
      area.setAttribute('data-untouched-null', '');
      area.addEventListener('input', function () { area.removeAttribute('data-untouched-null'); });
    }
    area.addEventListener('keydown', function (event) {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        cancelCellEdit(cell, pos.index, pos.column);
      } else if (event.key === 'Enter' && !event.shiftKey && !event.altKey && !event.isComposing) {
        // Enter saves, as in other database tools; Shift+Enter puts a line break into the value.
        event.preventDefault();
        saveEditorText(cell, pos.index, pos.column, area);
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
      if (area) { saveEditorText(cell, pos.index, pos.column, area); }
    } else if (event.target.closest('[data-cell-null]')) {
      saveCellEdit(cell, pos.index, pos.column, '', true);
    } else if (event.target.closest('[data-cell-cancel]')) {
      cancelCellEdit(cell, pos.index, pos.column);
    }
  }

  /* Save of the editor's text; a NULL whose text was never touched is left as it is. */
  function saveEditorText(cell, rowIndex, column, area) {
    if (area.hasAttribute('data-untouched-null')) {
      cancelCellEdit(cell, rowIndex, column);
      return Promise.resolve();
    }
    return saveCellEdit(cell, rowIndex, column, area.value, false);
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

