  /* ------------------------------------------------------------------ */
  /* Exports, downloads, the clipboard and the bulk table actions        */
  /* ------------------------------------------------------------------ */

  var EXPORT_FORMATS = [
    { id: 'csv', key: 'exportCsv', label: 'CSV', mime: 'text/csv;charset=utf-8', translated: true },
    { id: 'json', key: 'exportJson', label: 'JSON', mime: 'application/json;charset=utf-8', translated: true },
    { id: 'xml', key: 'exportXml', label: 'XML', mime: 'application/xml;charset=utf-8', translated: true },
    { id: 'sql', key: '', label: 'SQL', mime: 'text/plain;charset=utf-8', translated: false },
    { id: 'md', key: '', label: 'Markdown', mime: 'text/markdown;charset=utf-8', translated: false }
  ];
  var DOWNLOAD_URL_LIFETIME_MS = 1500;
  var MENU_EDGE_PX = 8;
  var MENU_GAP_PX = 4;
  var MENU_DEFAULT_WIDTH_PX = 132;

  var activeExportMenu = null;

  function exportFormat(id) {
    for (var index = 0; index < EXPORT_FORMATS.length; index++) {
      if (EXPORT_FORMATS[index].id === id) { return EXPORT_FORMATS[index]; }
    }
    return null;
  }

  function exportFormatLabel(format) {
    return format.translated ? txt(format.key, format.label) : format.label;
  }

  /* ---- Writers ---- */

  /* Numbers and booleans print as JavaScript writes them (the shortest form that reads back as
     the same number); a list or an object as its JSON text, never as "[object Object]". */
  function exportValueText(value) {
    if (value !== null && typeof value === 'object') { return JSON.stringify(value); }
    return String(value);
  }

  /* An empty text is written as "" so that it reads back as an empty text, while NULL stays an
     empty field: without the difference a CSV file could not carry NULL back into the table. */
  function csvEscape(value) {
    if (value === null || value === undefined) { return ''; }
    var text = exportValueText(value);
    if (text === '') { return '""'; }
    if (/[",\n\r]/.test(text)) { return '"' + text.replace(/"/g, '""') + '"'; }
    return text;
  }

  function rowValue(row, column) {
    return row && Object.prototype.hasOwnProperty.call(row, column) ? row[column] : undefined;
  }

  /* ---- Binary values in text formats ---- */

  /* CSV and Markdown have no types: a column that holds a binary value is written as hexadecimal
     digits throughout, and its header says so, so that the import reads the same bytes back. */
  var HEX_HEADER_SUFFIX = ' (hex)';

  function isHexColumn(column, rows) {
    return (rows || []).some(function (row) { return isBinaryValue(rowValue(row, column)); });
  }

  function csvColumnHeader(column, hex) {
    return hex ? column + HEX_HEADER_SUFFIX : column;
  }

  function utf8Hex(text) {
    var bytes = new root.TextEncoder().encode(text);
    var hex = '';
    for (var index = 0; index < bytes.length; index++) { hex += (bytes[index] < 16 ? '0' : '') + bytes[index].toString(16); }
    return hex;
  }

  /* A value of a hex column: a binary value as its digits, any other value as the digits of its UTF-8 text. */
  function hexColumnValue(value) {
    if (value === null || value === undefined) { return value; }
    return isBinaryValue(value) ? value.hex : utf8Hex(exportValueText(value));
  }

  function hexColumnFlags(columns, rows) {
    return columns.map(function (column) { return isHexColumn(column, rows); });
  }

  function rowsToCsv(columns, rows) {
    var cols = columns || [];
    var hex = hexColumnFlags(cols, rows);
    var lines = [cols.map(function (column, index) { return csvEscape(csvColumnHeader(column, hex[index])); }).join(',')];
    (rows || []).forEach(function (row) {
      lines.push(cols.map(function (column, index) {
        var value = rowValue(row, column);
        return csvEscape(hex[index] ? hexColumnValue(value) : value);
      }).join(','));
    });
    return lines.join('\n');
  }

  function rowsToJson(columns, rows) {
    return JSON.stringify({ columns: columns || [], rows: rows || [] }, null, 2);
  }

  function xmlEscape(value) {
    if (value === null || value === undefined) { return ''; }
    return exportValueText(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  function rowsToXml(tableName, columns, rows) {
    var cols = columns || [];
    var lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<table name="' + xmlEscape(tableName) + '">'];
    (rows || []).forEach(function (row) {
      lines.push('  <row>');
      cols.forEach(function (column) {
        var value = rowValue(row, column);
        var open = '    <column name="' + xmlEscape(column) + '"';
        if (value === null || value === undefined) {
          lines.push(open + ' nil="true"/>');
        } else if (isBinaryValue(value)) {
          lines.push(open + ' encoding="hex">' + value.hex + '</column>');
        } else {
          lines.push(open + '>' + xmlEscape(value) + '</column>');
        }
      });
      lines.push('  </row>');
    });
    lines.push('</table>');
    return lines.join('\n');
  }

  /* The SQL export is written for the engine it came from, so that the engine's own client loads it:
     MySQL quotes names in backticks and reads backslash escapes in strings, so backslashes are doubled
     there; PostgreSQL and SQLite quote names in double quotes and take a backslash as it is. Bytes are
     X'…' on MySQL and SQLite and '\x…'::bytea on PostgreSQL. SQLite keeps a number's storage class only
     when it is written bare. Without an engine (Elasticsearch, or outside a page) the MySQL form is written. */
  function sqlExportEngine() {
    return connectedEngine();
  }

  function sqlExportLiteral(value, engine) {
    if (value === null || value === undefined) { return 'NULL'; }
    if (isBinaryValue(value)) { return engine === 'postgres' ? "'\\x" + value.hex + "'::bytea" : "X'" + value.hex + "'"; }
    if (engine === 'sqlite' && typeof value === 'number' && isFinite(value)) { return String(value); }
    var text = exportValueText(value);
    if (engine !== 'postgres' && engine !== 'sqlite') { text = text.replace(/\\/g, '\\\\'); }
    return "'" + text.replace(/'/g, "''") + "'";
  }

  function sqlExportIdent(name, engine) {
    return quoteIdentifier(name, engine === 'postgres' || engine === 'sqlite' ? engine : 'mysql');
  }

  function rowsToSqlInserts(tableName, columns, rows, engine) {
    var cols = columns || [];
    if (!cols.length) { return '-- ' + tableName + '\n'; }
    var ident = function (name) { return sqlExportIdent(name, engine); };
    var head = 'INSERT INTO ' + ident(tableName) + ' (' + cols.map(ident).join(', ') + ') VALUES (';
    var lines = ['-- Quillbox export: ' + tableName, ''];
    (rows || []).forEach(function (row) {
      lines.push(head + cols.map(function (column) { return sqlExportLiteral(rowValue(row, column), engine); }).join(', ') + ');');
    });
    return lines.join('\n') + '\n';
  }

  function mdCell(value) {
    if (value === null || value === undefined) { return ''; }
    return exportValueText(value).replace(/\r\n|\r|\n/g, ' ').replace(/\|/g, '\\|');
  }

  function rowsToMarkdown(tableName, columns, rows, truncated) {
    var cols = columns || [];
    var list = rows || [];
    var lines = ['# ' + tableName, '', 'Rows: ' + list.length + (truncated ? ' (truncated)' : ''), ''];
    if (!cols.length) {
      lines.push('_No columns._');
      return lines.join('\n');
    }
    var hex = hexColumnFlags(cols, list);
    var line = function (cells) { return '| ' + cells.join(' | ') + ' |'; };
    lines.push(line(cols.map(function (column, index) { return mdCell(csvColumnHeader(column, hex[index])); })));
    lines.push(line(cols.map(function () { return '---'; })));
    list.forEach(function (row) {
      lines.push(line(cols.map(function (column, index) {
        var value = rowValue(row, column);
        return mdCell(hex[index] ? hexColumnValue(value) : value);
      })));
    });
    return lines.join('\n') + '\n';
  }

  function exportText(formatId, tableName, columns, rows, truncated) {
    if (formatId === 'csv') { return rowsToCsv(columns, rows); }
    if (formatId === 'json') { return rowsToJson(columns, rows); }
    if (formatId === 'xml') { return rowsToXml(tableName, columns, rows); }
    if (formatId === 'sql') { return rowsToSqlInserts(tableName, columns, rows, sqlExportEngine()); }
    if (formatId === 'md') { return rowsToMarkdown(tableName, columns, rows, truncated); }
    return null;
  }

  function tableExportFilename(tableName, extension) {
    var name = String(tableName === undefined || tableName === null ? '' : tableName) || 'table';
    return 'quillbox-' + name.replace(/[^A-Za-z0-9_.\-]+/g, '_') + '.' + extension;
  }

  /* ---- Download and clipboard ---- */

  function downloadTextFile(filename, text, mime) {
    var blob = new root.Blob([text], { type: mime || 'text/plain;charset=utf-8' });
    var url = root.URL.createObjectURL(blob);
    var link = root.document.createElement('a');
    link.href = url;
    link.download = filename;
    link.style.display = 'none';
    root.document.body.appendChild(link);
    link.click();
    root.document.body.removeChild(link);
    setTimeout(function () { root.URL.revokeObjectURL(url); }, DOWNLOAD_URL_LIFETIME_MS);
  }

  /* The window asks where to save each download and reports how it ended. */
  function onDownloadOutcome(event) {
    var detail = (event && event.detail) || {};
    if (detail.outcome === 'saved') {
      toast(fillNumbered(txt('downloadSaved', 'Saved to %1$s'), [detail.path || '']), 'success');
    } else if (detail.outcome === 'cancelled') {
      toast(txt('downloadCancelled', 'Nothing was saved.'), 'success');
    } else if (detail.outcome === 'failed') {
      toast(txt('downloadFailed', 'The file could not be saved:') + ' ' + String(detail.message || ''), 'error');
    }
  }

  /* A notice that stays until the user closes it: for what was left out of a file or a result. */
  function lastingNotice(message) {
    return toast(message, 'error', { lifetime: 0, closable: true });
  }

  /* In the window each download asks where to save it, in a dialog that covers the page. */
  function downloadsAskWhere() {
    var handlers = root.webkit && root.webkit.messageHandlers;
    return !!(handlers && handlers.quillboxDownloads);
  }

  /*
   * Shows a notice about a download once the user can see it: in the window after the save dialog
   * has closed on a saved file (a cancelled one saved nothing to warn about), elsewhere at once.
   */
  function noticeAfterSave(message) {
    if (!downloadsAskWhere()) {
      lastingNotice(message);
      return;
    }
    root.document.addEventListener('quillbox-download', function (event) {
      var detail = (event && event.detail) || {};
      if (detail.outcome === 'saved') { lastingNotice(message); }
    }, { once: true });
  }

  function copyTextToClipboard(text) {
    var clipboard = root.navigator && root.navigator.clipboard;
    if (clipboard && typeof clipboard.writeText === 'function') {
      return clipboard.writeText(String(text));
    }
    return new Promise(function (resolve, reject) {
      var area = root.document.createElement('textarea');
      area.value = String(text);
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.left = '-9999px';
      area.style.top = '0';
      root.document.body.appendChild(area);
      try {
        area.select();
        root.document.execCommand('copy');
        resolve();
      } catch (error) {
        reject(error);
      } finally {
        root.document.body.removeChild(area);
      }
    });
  }

  /* ---- Export menus ---- */

  function exportMenuItemsHtml(itemAttr, tableName) {
    return EXPORT_FORMATS.map(function (format) {
      var table = tableName === undefined ? '' : ' data-table="' + escapeHtml(tableName) + '"';
      var noTranslate = format.translated ? '' : ' translate="no"';
      return '<button type="button" class="dbx-action-menu__item" role="menuitem" ' + itemAttr + '="' + format.id + '"' +
        table + noTranslate + '>' + escapeHtml(exportFormatLabel(format)) + '</button>';
    }).join('');
  }

  function exportMenuPanelHtml(itemAttr, tableName, id) {
    return '<div class="dbx-action-menu__panel" role="menu"' + (id ? ' id="' + id + '"' : '') + ' hidden>' +
      exportMenuItemsHtml(itemAttr, tableName) + '</div>';
  }

  function tableExportMenuHtml(tableName) {
    var label = txt('exportTable', 'Export table');
    return '<div class="dbx-action-menu"><button type="button" class="dbx-icon-btn dbx-icon-btn--export" data-table="' +
      escapeHtml(tableName) + '" data-table-export="toggle" title="' + escapeHtml(label) + '" aria-label="' + escapeHtml(label) +
      '" aria-haspopup="true" aria-expanded="false"><i class="fa-solid fa-download" aria-hidden="true"></i></button>' +
      exportMenuPanelHtml('data-table-export-format', tableName) + '</div>';
  }

  function browseExportMenuHtml() {
    var label = txt('downloadSelectedColumns', 'Download selected columns');
    return '<div class="dbx-action-menu"><button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm dbx-browse-cols-download"' +
      ' data-browse-export="toggle" title="' + escapeHtml(label) + '" aria-label="' + escapeHtml(label) +
      '" aria-haspopup="true" aria-expanded="false"><i class="fa-solid fa-download" aria-hidden="true"></i> <span>' +
      escapeHtml(label) + '</span></button>' + exportMenuPanelHtml('data-browse-export-format') + '</div>';
  }

  /* The bulk bar's menu is part of the page skeleton; only its items are drawn here. */
  function fillBulkExportPanel() {
    var panel = $('dbx-bulk-export-panel');
    if (panel && !panel.childElementCount) { panel.innerHTML = exportMenuItemsHtml('data-bulk-export-format'); }
  }

  var EXPORT_TOGGLES = '[data-table-export="toggle"], [data-bulk-export="toggle"], [data-browse-export="toggle"]';

  function closeAllExportMenus() {
    if (activeExportMenu) {
      var open = activeExportMenu;
      activeExportMenu = null;
      open.panel.hidden = true;
      open.panel.classList.remove('is-floating');
      open.panel.style.top = '';
      open.panel.style.left = '';
      if (open.panel.parentNode !== open.menu) { open.menu.appendChild(open.panel); }
      open.btn.setAttribute('aria-expanded', 'false');
      open.menu.classList.remove('is-open');
    }
    root.document.querySelectorAll('.dbx-action-menu.is-open').forEach(function (menu) {
      menu.classList.remove('is-open');
      var toggle = menu.querySelector(EXPORT_TOGGLES);
      if (toggle) { toggle.setAttribute('aria-expanded', 'false'); }
    });
  }

  function positionExportMenuPanel(toggleBtn, panel) {
    var box = toggleBtn.getBoundingClientRect();
    var width = panel.offsetWidth || MENU_DEFAULT_WIDTH_PX;
    var height = panel.offsetHeight || 0;
    var left = box.right - width;
    var top = box.bottom + MENU_GAP_PX;
    if (left > root.innerWidth - width - MENU_EDGE_PX) { left = root.innerWidth - width - MENU_EDGE_PX; }
    if (left < MENU_EDGE_PX) { left = MENU_EDGE_PX; }
    if (top + height > root.innerHeight - MENU_EDGE_PX && box.top > height + MENU_EDGE_PX) {
      top = box.top - height - MENU_GAP_PX;
    }
    panel.style.top = top + 'px';
    panel.style.left = left + 'px';
  }

  function toggleTableExportMenu(toggleBtn) {
    var menu = toggleBtn && toggleBtn.closest('.dbx-action-menu');
    if (!menu) { return; }
    var wasOpen = !!activeExportMenu && activeExportMenu.menu === menu;
    closeAllExportMenus();
    if (wasOpen) { return; }
    var panel = menu.querySelector('.dbx-action-menu__panel');
    if (!panel) { return; }
    menu.classList.add('is-open');
    toggleBtn.setAttribute('aria-expanded', 'true');
    root.document.body.appendChild(panel);
    panel.classList.add('is-floating');
    panel.hidden = false;
    positionExportMenuPanel(toggleBtn, panel);
    activeExportMenu = { menu: menu, panel: panel, btn: toggleBtn, scrolls: scrollPositionsAround(toggleBtn) };
  }

  /* Where each scrolling box around the toggle stands; a floating menu follows none of them. */
  function scrollPositionsAround(element) {
    var positions = [];
    for (var node = element.parentElement; node; node = node.parentElement) {
      positions.push({ node: node, top: node.scrollTop, left: node.scrollLeft });
    }
    var page = root.document.scrollingElement;
    if (page) { positions.push({ node: page, top: page.scrollTop, left: page.scrollLeft }); }
    return positions;
  }

  /*
   * A scroll that moved the toggle away from its menu closes the menu. A scroll event that comes
   * in after the menu opened but belongs to a scroll that had already ended (the positions are
   * still those seen at opening), or a box that does not hold the toggle, leaves it open.
   */
  function closeExportMenusOnScroll() {
    if (!activeExportMenu) { closeAllExportMenus(); return; }
    var moved = activeExportMenu.scrolls.some(function (seen) {
      return seen.node.scrollTop !== seen.top || seen.node.scrollLeft !== seen.left;
    });
    if (moved) { closeAllExportMenus(); }
  }

  /* ---- Exports ---- */

  function exportTableAs(tableName, formatId, opts) {
    var silent = !!(opts && opts.silent);
    var say = function (message, kind) { if (!silent) { toast(message, kind); } };
    if (!tableName || !formatId) { return Promise.resolve(false); }
    say(txt('exporting', 'Exporting…'), 'success');
    return ajax('table_export', { table: tableName }).then(function (reply) {
      if (!reply || !reply.success) {
        say(failureMessage(reply), 'error');
        return false;
      }
      var data = reply.data || {};
      var columns = Array.isArray(data.columns) ? data.columns : [];
      var rows = Array.isArray(data.rows) ? data.rows : [];
      var truncated = data.truncated === true;
      if (!columns.length && !rows.length) {
        say(txt('exportNoRows', 'No rows to export.'), 'error');
        return false;
      }
      var format = exportFormat(formatId);
      var text = format ? exportText(format.id, tableName, columns, rows, truncated) : null;
      if (text === null) {
        say(txt('error', 'Something went wrong.'), 'error');
        return false;
      }
      // The warning is armed before the download starts, so it cannot miss the end of the save dialog.
      if (truncated && !silent) { noticeAfterSave(partialExportText(tableName, rows.length)); }
      (opts && opts.collect ? opts.collect : downloadTextFile)(tableExportFilename(tableName, format.id), text, format.mime);
      if (!truncated) { say(txt('tableExported', 'Table exported'), 'success'); }
      return silent && truncated ? { ok: true, truncated: true, exported: rows.length } : true;
    }).catch(function () {
      say(txt('error', 'Something went wrong.'), 'error');
      return false;
    });
  }

  /*
   * A table with more rows than one export takes is exported in part; the notice says how much, with
   * the table's exact row count when the page knows one and otherwise says that its total is an
   * estimate. An estimate that is not above the rows exported says nothing and is left out.
   */
  function partialExportText(tableName, exported) {
    var total = browseTableTotal(tableName);
    if (!total || (!total.exact && total.count <= exported)) {
      return txt('exportFirstRowsOnly', 'Exported the first %1$s rows only: the table has more.').replace('%1$s', formatCountJs(exported));
    }
    if (!total.exact) {
      return fillNumbered(txt('exportFirstRowsOfAbout', 'Exported the first %1$s of about %2$s rows: that total is an estimate.'),
        [formatCountJs(exported), formatCountJs(total.count)]);
    }
    return fillNumbered(txt('exportFirstRowsOf', 'Exported the first %1$s of %2$s rows.'), [formatCountJs(exported), formatCountJs(total.count)]);
  }

  /* `templates` holds the success text for one table and the one for any other number. */
  function reportBulkCounts(done, failed, templates) {
    if (failed) {
      var failedTemplate = done === 1 ? txt('bulkDoneFailedOne', 'Done for %1$d table (%2$d failed).') : txt('bulkDoneFailed', 'Done for %1$d tables (%2$d failed).');
      toast(fillNumbered(failedTemplate, [done, failed]), 'error');
    } else {
      toast((done === 1 ? templates[0] : templates[1]).replace('%d', String(done)), 'success');
    }
  }

  function exportSelectedTablesAs(formatId) {
    var names = selectedTableNames();
    if (!names.length) {
      toast(txt('selectAtLeastOneTable', 'Select at least one table.'), 'error');
      return Promise.resolve();
    }
    toast(txt('exporting', 'Exporting…'), 'success');
    var done = 0;
    var failed = 0;
    var cut = [];
    var files = [];
    var collect = function (filename, text, mime) { files.push({ filename: filename, text: text, mime: mime }); };
    // One table after another, one request outstanding at a time. The files are handed over
    // together once all are made, so the window can ask once for a folder for exactly these.
    return names.reduce(function (chain, name) {
      return chain.then(function () {
        return exportTableAs(name, formatId, { silent: true, collect: collect }).then(function (result) {
          if (!result) { failed++; return; }
          done++;
          if (result.truncated) { cut.push({ name: name, exported: result.exported }); }
        });
      });
    }, Promise.resolve()).then(function () {
      return announceDownloadBatch(files.length);
    }).then(function (inWindow) {
      return downloadFilesInTurn(files, inWindow);
    }).then(function () {
      // Every save dialog of the batch has closed by now: each table cut short gets a notice of its own.
      reportBulkCounts(done, failed, [txt('exportedTable', 'Exported %d table.'), txt('exportedTables', 'Exported %d tables.')]);
      cut.forEach(function (item) { lastingNotice(item.name + ': ' + partialExportText(item.name, item.exported)); });
    });
  }


  /*
   * Tells the desktop window that the next `count` downloads are one export, so that it asks for a
   * folder once instead of a file name for each; 0 ends the batch. A browser has no such window.
   */
  function announceDownloadBatch(count) {
    var handlers = root.webkit && root.webkit.messageHandlers;
    if (!handlers || !handlers.quillboxDownloads) { return Promise.resolve(false); }
    return Promise.resolve(handlers.quillboxDownloads.postMessage({ batch: count })).then(function () { return true; }, function () { return false; });
  }

  /* In the window each file waits until the one before it has been saved, so its one question comes first. */
  function downloadFilesInTurn(files, inWindow) {
    return files.reduce(function (chain, file) {
      return chain.then(function () {
        var saved = inWindow ? new Promise(function (resolve) {
          root.document.addEventListener('quillbox-download', function () { resolve(); }, { once: true });
        }) : Promise.resolve();
        downloadTextFile(file.filename, file.text, file.mime);
        return saved;
      });
    }, Promise.resolve());
  }

  /* Writes the page loaded in the grid, not the whole table. */
  function exportBrowseSelectedColumns(formatId) {
    var columns = browseVisibleColumns();
    if (!columns.length) {
      toast(txt('browseNoColumns', 'Select at least one column to display.'), 'error');
      return;
    }
    var rows = state.browse.rows || [];
    if (!rows.length) {
      toast(txt('exportNoRows', 'No rows to export.'), 'error');
      return;
    }
    var tableName = state.activeTable || 'table';
    var format = exportFormat(String(formatId || 'csv').toLowerCase());
    var text = format ? exportText(format.id, tableName, columns, rows, false) : null;
    if (text === null) {
      toast(txt('error', 'Something went wrong.'), 'error');
      return;
    }
    downloadTextFile(tableExportFilename(tableName + '-columns', format.id), text, format.mime);
    toast(txt('tableExported', 'Table exported'), 'success');
  }

  /* ---- Bulk table actions ---- */

  function bulkActionDialog(action) {
    var dialogs = {
      optimize: { title: txt('optimizeSelected', 'Optimize selected'), text: txt('confirmOptimizeSelected', 'Rebuild indexes and reclaim unused space for the selected tables.'), danger: false,
        done: [txt('optimizedTable', 'Optimized %d table.'), txt('optimizedTables', 'Optimized %d tables.')] },
      empty: { title: txt('eraseSelected', 'Erase selected'), text: txt('confirmEmptySelected', 'All rows will be erased in the selected tables. Structures stay. This cannot be undone.'), danger: true,
        done: [txt('erasedTable', 'Erased rows in %d table.'), txt('erasedTables', 'Erased rows in %d tables.')] },
      drop: { title: txt('deleteSelected', 'Delete selected'), text: txt('confirmDropSelected', 'This permanently deletes the selected tables and all their data.'), danger: true,
        done: [txt('deletedTable', 'Deleted %d table.'), txt('deletedTables', 'Deleted %d tables.')] }
    };
    return Object.prototype.hasOwnProperty.call(dialogs, action) ? dialogs[action] : null;
  }

  function runBulkTableAction(action) {
    if (!state.editMode) {
      toast(txt('editMode', 'Edit-Mode'), 'error');
      return;
    }
    var names = selectedTableNames();
    if (!names.length) {
      toast(txt('selectAtLeastOneTable', 'Select at least one table.'), 'error');
      return;
    }
    var dialog = bulkActionDialog(action);
    if (!dialog) { return; }
    openConfirmModal({
      title: dialog.title, text: dialog.text, tableName: names.join('\n'), confirmLabel: dialog.title, danger: dialog.danger,
      onConfirm: function () { executeBulkTableAction(action, names, dialog.done); }
    });
  }

  function executeBulkTableAction(action, names, doneTemplates) {
    var done = 0;
    var failed = 0;
    var leftActive = false;
    return names.reduce(function (chain, name) {
      return chain.then(function () {
        return ajax('sql_run', { sql: tableActionSql(action, name) }).then(function (reply) {
          if (!reply || !reply.success) { failed++; return; }
          done++;
          if (action === 'drop') {
            setTableSelected(name, false);
            if (state.activeTable === name) {
              state.activeTable = null;
              leftActive = true;
            }
          }
        }, function () { failed++; });
      });
    }, Promise.resolve()).then(function () {
      reportBulkCounts(done, failed, doneTemplates);
      if (leftActive) { showOverview(); }
      return loadTables();
    }).then(syncOverviewBulkUi);
  }

  /* ---- Event wiring ---- */

  function handleExportDocumentClick(event) {
    var target = event.target;
    var handled = function () { event.preventDefault(); event.stopPropagation(); };
    var bulkItem = target.closest('[data-bulk-export-format]');
    if (bulkItem) {
      handled();
      closeAllExportMenus();
      exportSelectedTablesAs(bulkItem.getAttribute('data-bulk-export-format'));
      return;
    }
    var browseItem = target.closest('[data-browse-export-format]');
    if (browseItem) {
      handled();
      closeAllExportMenus();
      exportBrowseSelectedColumns(browseItem.getAttribute('data-browse-export-format'));
      return;
    }
    var tableItem = target.closest('[data-table-export-format]');
    if (tableItem) {
      handled();
      closeAllExportMenus();
      exportTableAs(tableItem.getAttribute('data-table'), tableItem.getAttribute('data-table-export-format'));
      return;
    }
    var toggle = target.closest('[data-browse-export="toggle"], [data-bulk-export="toggle"]');
    if (toggle) {
      handled();
      if (!toggle.disabled) { toggleTableExportMenu(toggle); }
      return;
    }
    var bulkAction = target.closest('[data-bulk-action]');
    if (bulkAction) {
      handled();
      if (!bulkAction.disabled) {
        closeAllExportMenus();
        runBulkTableAction(bulkAction.getAttribute('data-bulk-action'));
      }
      return;
    }
    if (!target.closest('.dbx-action-menu, .dbx-action-menu__panel')) { closeAllExportMenus(); }
  }

  function bindExportMenus() {
    fillBulkExportPanel();
    root.document.addEventListener('click', handleExportDocumentClick);
    root.addEventListener('resize', closeAllExportMenus);
    root.document.addEventListener('scroll', closeExportMenusOnScroll, true);
    root.document.addEventListener('quillbox-download', onDownloadOutcome);
  }
