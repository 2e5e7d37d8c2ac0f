  /* ------------------------------------------------------------------ */
  /* Quill mode: the guided question builder                             */
  /* ------------------------------------------------------------------ */

  var GUIDED_LIST_MAX = 40;
  var GUIDED_VALUE_FETCH_LIMIT = 80;
  var GUIDED_VALUE_SEARCH_MS = 280;
  var GUIDED_VALUE_REFETCH_BELOW = 8;
  var GUIDED_LIMITS = [25, 50, 100, 200];
  var GUIDED_EMPTY_WORDS = ['', 'null', '(null)', 'nothing', 'empty', '(empty)', 'none', 'nil', 'n/a', 'na', '-', 'leer',
    'nichts', 'keine', 'kein wert', 'ohne wert', 'kein'];
  var guidedValueTimer = null;

  /* ---- Which fields a question needs ---- */

  function needsColumn(question) {
    return ['count_where', 'find_where', 'distinct', 'most_common'].indexOf(question) !== -1;
  }

  function needsValue(question) {
    return question === 'count_where' || question === 'find_where';
  }

  function needsValueInput(question) {
    var match = state.guided.match;
    return needsValue(question) && (match === 'equals' || match === 'contains');
  }

  function needsLimit(question) {
    return ['show_rows', 'find_where', 'distinct', 'count_where', 'most_common'].indexOf(question) !== -1;
  }

  function isEmptyValueToken(value) {
    return GUIDED_EMPTY_WORDS.indexOf(String(value === null || value === undefined ? '' : value).trim().toLowerCase()) !== -1;
  }

  /* A row count held to 1…maxRows; `fallback` stands in for a count that does not parse. */
  function clampRowCount(value, fallback) {
    var n = parseInt(value, 10);
    if (!isFinite(n)) { n = fallback; }
    return Math.max(1, Math.min(maxRows, n));
  }

  function guidedLimit() {
    return clampRowCount(state.guided.limit || 50, 50);
  }

  /* ---- The SQL of a question, in the connected engine's dialect ---- */

  function guidedTextLength(quotedColumn) {
    var engine = connectedEngine();
    if (engine === 'postgres') { return 'CHAR_LENGTH(TRIM(CAST(' + quotedColumn + ' AS TEXT)))'; }
    if (engine === 'sqlite') { return 'LENGTH(TRIM(CAST(' + quotedColumn + ' AS TEXT)))'; }
    return 'CHAR_LENGTH(TRIM(CAST(' + quotedColumn + ' AS CHAR(255))))';
  }

  function guidedWhereClause() {
    var guided = state.guided;
    if (!guided.column) { return ''; }
    var c = sqlIdent(guided.column);
    if (guided.match === 'empty' || (guided.match === 'equals' && isEmptyValueToken(guided.value))) {
      return '(' + c + ' IS NULL OR ' + guidedTextLength(c) + ' = 0)';
    }
    if (guided.match === 'not_empty') {
      return '(' + c + ' IS NOT NULL AND ' + guidedTextLength(c) + ' > 0)';
    }
    var value = String(guided.value === null || guided.value === undefined ? '' : guided.value);
    if (value.trim() === '') { return ''; }
    if (guided.match === 'contains') {
      var pattern = sqlLiteral('%' + value + '%');
      return connectedEngine() === 'postgres' ? 'CAST(' + c + ' AS TEXT) ILIKE ' + pattern : c + ' LIKE ' + pattern;
    }
    return c + ' = ' + sqlLiteral(value);
  }

  /* The host turns DESCRIBE of a plain name into its own form on every engine; other names get the engine's form here. */
  function guidedDescribeSql(table) {
    var engine = connectedEngine();
    if (/^[A-Za-z_][A-Za-z0-9_]*$/.test(table) || engine === 'mysql') {
      return 'DESCRIBE ' + (/^[A-Za-z_][A-Za-z0-9_]*$/.test(table) ? table : sqlIdent(table));
    }
    if (engine === 'sqlite') { return 'PRAGMA table_info(' + sqlIdent(table) + ')'; }
    return 'SELECT column_name AS field, data_type AS type, is_nullable AS null, column_default AS default ' +
      'FROM information_schema.columns WHERE table_schema = current_schema() AND table_name = ' + sqlLiteral(table) +
      ' ORDER BY ordinal_position';
  }

  function buildGuidedSql() {
    var guided = state.guided;
    var question = guided.question;
    if (!guided.table || question === 'chat_with_data') { return ''; }
    if (needsColumn(question) && !guided.column) { return ''; }
    var t = sqlIdent(guided.table);
    var c = guided.column ? sqlIdent(guided.column) : '';
    var n = guidedLimit();
    var where = needsValue(question) ? guidedWhereClause() : '';
    if (needsValue(question) && !where) { return ''; }
    switch (question) {
      case 'show_rows': return 'SELECT * FROM ' + t + ' LIMIT ' + n;
      case 'count_all': return 'SELECT COUNT(*) AS total_rows FROM ' + t;
      case 'count_where': return 'SELECT COUNT(*) AS matching_rows FROM ' + t + ' WHERE ' + where;
      case 'find_where': return 'SELECT * FROM ' + t + ' WHERE ' + where + ' LIMIT ' + n;
      case 'distinct': return 'SELECT DISTINCT ' + c + ' FROM ' + t + ' ORDER BY ' + c + ' LIMIT ' + n;
      case 'most_common': return 'SELECT ' + c + ', COUNT(*) AS times FROM ' + t + ' GROUP BY ' + c + ' ORDER BY times DESC LIMIT ' + n;
      case 'describe': return guidedDescribeSql(guided.table);
      default: return '';
    }
  }

  function guidedPkColumn(table) {
    var name = table || state.guided.table || state.followup.table;
    var structure = name ? state.structureCache[name] : null;
    var columns = structure && Array.isArray(structure.columns) ? structure.columns : null;
    if (columns && columns.length) {
      var i;
      for (i = 0; i < columns.length; i++) {
        if (String(columns[i].key || '').toUpperCase() === 'PRI') { return columns[i].field; }
      }
      for (i = 0; i < columns.length; i++) {
        if (String(columns[i].field || '').toLowerCase() === 'id') { return columns[i].field; }
      }
      return columns[0].field;
    }
    var known = state.guided.columns;
    if (known.indexOf('id') !== -1) { return 'id'; }
    return known.length ? known[0] : 'id';
  }

  function matchPageSql(table, where, pk, page, perPage) {
    var n = clampRowCount(perPage, 50);
    var p = parseInt(page, 10);
    if (!isFinite(p) || p < 1) { p = 1; }
    var offset = (p - 1) * n;
    return 'SELECT * FROM ' + sqlIdent(table) + ' WHERE ' + where + ' ORDER BY ' + sqlIdent(pk) + ' ASC LIMIT ' + n +
      (offset > 0 ? ' OFFSET ' + offset : '');
  }

  function buildGuidedMatchRowsSql(page, perPage) {
    var guided = state.guided;
    var where = guided.question === 'count_where' && guided.table ? guidedWhereClause() : '';
    if (!where) { return ''; }
    return matchPageSql(guided.table, where, guidedPkColumn(guided.table), page, perPage || guided.limit || 50);
  }

  function buildFollowupPageSql(page, perPage) {
    var followup = state.followup;
    if (!followup.active || !followup.table || !followup.where) { return ''; }
    return matchPageSql(followup.table, followup.where, followup.pk || 'id', page, perPage || followup.perPage || 50);
  }

  function buildFollowupIdsSql() {
    var followup = state.followup;
    if (!followup.active || !followup.table || !followup.where) { return ''; }
    var k = sqlIdent(followup.pk || 'id');
    return 'SELECT ' + k + ' FROM ' + sqlIdent(followup.table) + ' WHERE ' + followup.where + ' ORDER BY ' + k + ' ASC';
  }

  /* ---- Default column ---- */

  function guidedColumnScore(entry) {
    var n = String(entry.field || '').toLowerCase();
    var t = String(entry.type || '').toLowerCase();
    var k = String(entry.key || '').toUpperCase();
    var score = 0;
    if (k === 'PRI' || n === 'id' || n === 'uuid' || /_id$/.test(n)) { score -= 50; }
    if (/ip|user.?agent|ua|browser|session|token|hash|password|pass/.test(n)) { score -= 40; }
    if (/created|updated|modified|date|time|timestamp/.test(n) || /_at$/.test(n) || /_gmt$/.test(n)) { score -= 20; }
    if (/search|query|term|keyword|title|name|slug|status|type|email|city|label/.test(n)) { score += 40; }
    if (/char|text|enum|set/.test(t)) { score += 20; }
    if (/int|decimal|float|double|bool|bit|blob|binary/.test(t)) { score -= 10; }
    return score;
  }

  function pickDefaultGuidedColumn(question, entries) {
    var list = entries || [];
    if (!list.length) { return ''; }
    if (question !== 'most_common' && question !== 'distinct') { return list[0].field; }
    var best = list[0];
    var bestScore = guidedColumnScore(best);
    for (var i = 1; i < list.length; i++) {
      var score = guidedColumnScore(list[i]);
      if (score > bestScore) { best = list[i]; bestScore = score; }
    }
    return best.field;
  }

  /* ---- Table picker ---- */

  function syncGuidedTableUi() {
    var search = $('dbx-guided-table-search');
    var hidden = $('dbx-guided-table');
    if (search) { search.value = state.guided.table; }
    if (hidden) { hidden.value = state.guided.table; }
  }

  /* A new table list refreshes the open list for what the box holds; the box itself is the user's. */
  function populateGuidedTables() {
    var list = $('dbx-guided-table-list');
    if (list && !list.hidden) { renderGuidedTableList($('dbx-guided-table-search').value); }
  }

  function renderGuidedTableList(filter) {
    var list = $('dbx-guided-table-list');
    if (!list) { return; }
    var needle = String(filter || '').trim().toLowerCase();
    var matches = state.tables.filter(function (entry) {
      return !needle || String(entry.name).toLowerCase().indexOf(needle) !== -1;
    }).slice(0, GUIDED_LIST_MAX);
    if (!matches.length) {
      list.innerHTML = '<div class="dbx-combo__empty">' + escapeHtml(txt('noTablesMatch', 'Nothing matches that text.')) + '</div>';
    } else {
      list.innerHTML = matches.map(function (entry, index) {
        var rows = entry.rows_label || entry.rows || '0';
        return '<button type="button" class="dbx-combo__option' + (index === 0 ? ' is-active' : '') + '" role="option" data-table="' +
          escapeHtml(entry.name) + '"><span class="dbx-combo__option-name">' + escapeHtml(entry.name) + '</span>' +
          '<span class="dbx-combo__option-meta">' + escapeHtml(String(rows) + ' · ' + (entry.size_label || '—')) + '</span></button>';
      }).join('');
    }
    list.hidden = false;
  }

  function hideGuidedTableList() {
    var list = $('dbx-guided-table-list');
    if (list) { list.hidden = true; }
  }

  function setGuidedTable(name) {
    var guided = state.guided;
    guided.table = String(name || '');
    guided.column = '';
    guided.value = '';
    guided.valueLabel = '';
    guided.valueOptions = [];
    syncGuidedTableUi();
    hideGuidedTableList();
    // The value typed for the table before goes now, by the user's own choice, so that nothing
    // the answer does later has to touch the box.
    var valueSearch = $('dbx-guided-value-search');
    var valueHidden = $('dbx-guided-value');
    if (valueSearch) { valueSearch.value = ''; }
    if (valueHidden) { valueHidden.value = ''; }
    return loadGuidedColumns(guided.table);
  }

  function pickGuidedTable(name) {
    state.ai.focusTable = String(name || '');
    return setGuidedTable(name);
  }

  /* Opening the Ask tab on a table makes it the guided table when none is confirmed yet. */
  function adoptActiveTableForGuided() {
    if (state.activeTable && !state.guided.table) { setGuidedTable(state.activeTable); }
  }

  function loadGuidedColumns(table) {
    var guided = state.guided;
    guided.columns = [];
    var redraw = function () {
      if (!refreshGuidedColumnChoice()) { renderGuidedFields(); }
      refreshGuidedPreview();
    };
    if (!table) {
      redraw();
      return Promise.resolve();
    }
    var cached = state.structureCache[table];
    var request = cached ? Promise.resolve({ success: true, data: cached }) : ajax('table_structure', { table: table });
    return request.then(function (reply) {
      if (state.guided !== guided || guided.table !== table) { return; }
      if (!reply || !reply.success || !reply.data || !Array.isArray(reply.data.columns)) {
        redraw();
        return;
      }
      state.structureCache[table] = reply.data;
      guided.columns = reply.data.columns.map(function (column) { return column.field; });
      if (guided.column && guided.columns.indexOf(guided.column) === -1) { guided.column = ''; }
      if (!guided.column) { guided.column = pickDefaultGuidedColumn(guided.question, reply.data.columns); }
      redraw();
    }, function () {
      if (state.guided === guided && guided.table === table) { redraw(); }
    });
  }

  /* ---- Value list ---- */

  /*
   * The value requests still waiting for their replies. A request asked again while
   * it waits (the box focused while the field's values load) shares the first one's
   * reply instead of sending a second, and the picker knows whether values for the
   * field it shows are on their way.
   */
  var guidedValueLoads = [];
  /* Counts the value lists asked for; only the newest one becomes the picker's list. */
  var guidedValueAsks = 0;

  function valueOptionsCacheKey(search) {
    var guided = state.guided;
    return JSON.stringify([guided.table, guided.column, String(search || '').toLowerCase()]);
  }

  function valueItemText(item) {
    return item && item.value !== null && item.value !== undefined ? String(item.value) : '';
  }

  /* Whether values of the field the picker is on are still on their way. */
  function guidedValuesLoading() {
    var guided = state.guided;
    return guidedValueLoads.some(function (load) {
      return load.guided === guided && load.table === guided.table && load.column === guided.column;
    });
  }

  function loadGuidedValueOptions(opts) {
    var options = opts || {};
    var guided = state.guided;
    if (!guided.table || !guided.column || !needsValueInput(guided.question)) {
      guided.valueOptions = [];
      return Promise.resolve();
    }
    var search = options.search || '';
    var key = valueOptionsCacheKey(search);
    var cached = state.valueOptionsCache[key];
    var ask = ++guidedValueAsks;
    guided.valueAsk = ask;
    if (cached && !options.force) {
      guided.valueOptions = cached.values;
      return Promise.resolve();
    }
    var table = guided.table;
    var column = guided.column;
    // Replies can arrive in any order: the list of the field's first values may come
    // after the narrower list of a search typed meanwhile, and must not replace it.
    var newest = function () {
      return state.guided === guided && guided.table === table && guided.column === column && guided.valueAsk === ask;
    };
    var waiting = null;
    for (var i = 0; i < guidedValueLoads.length; i++) {
      if (guidedValueLoads[i].guided === guided && guidedValueLoads[i].key === key) { waiting = guidedValueLoads[i]; }
    }
    if (!waiting) {
      waiting = { guided: guided, table: table, column: column, key: key };
      var done = function () { guidedValueLoads = guidedValueLoads.filter(function (load) { return load !== waiting; }); };
      waiting.reply = ajax('column_values', { table: table, column: column, search: search, limit: GUIDED_VALUE_FETCH_LIMIT })
        .then(function (reply) {
          done();
          if (!reply || !reply.success) { return null; }
          var values = reply.data && Array.isArray(reply.data.values) ? reply.data.values : [];
          state.valueOptionsCache[key] = { values: values };
          return values;
        }, function () {
          done();
          return null;
        });
      guidedValueLoads.push(waiting);
    }
    return waiting.reply.then(function (values) {
      if (!newest()) { return; }
      // The values of a typed search answer that text: when the box has moved on, its own search follows.
      var box = $('dbx-guided-value-search');
      if (search && box && box.value.trim().toLowerCase() !== String(search).toLowerCase()) { return; }
      guided.valueOptions = values || [];
    });
  }

  /* Draws the value list again for what the box holds now, if the user is still in the box. */
  function refreshFocusedValueList() {
    var search = $('dbx-guided-value-search');
    if (search && root.document.activeElement === search) { renderGuidedValueList(search.value); }
  }

  function filterValueOptionsLocal(filter) {
    var needle = String(filter || '').trim().toLowerCase();
    var items = state.guided.valueOptions || [];
    if (!needle) { return items.slice(0, GUIDED_LIST_MAX); }
    return items.filter(function (item) { return valueItemText(item).toLowerCase().indexOf(needle) !== -1; }).slice(0, GUIDED_LIST_MAX);
  }

  function renderGuidedValueList(filter) {
    var list = $('dbx-guided-value-list');
    if (!list) { return; }
    var guided = state.guided;
    var items = filterValueOptionsLocal(filter);
    if (!guided.valueOptions.length && guidedValuesLoading()) {
      list.innerHTML = '<div class="dbx-combo__empty">' + escapeHtml(txt('valueLoading', 'Loading values…')) + '</div>';
    } else if (!items.length) {
      list.innerHTML = '<div class="dbx-combo__empty">' + escapeHtml(txt('noValuesMatch', 'No matching values. You can still type your own.')) + '</div>';
    } else {
      list.innerHTML = items.map(function (item, index) {
        var text = valueItemText(item);
        // A NULL reads as the grid shows it; picking it asks for records without a value.
        var isNull = !item || item.value === null || item.value === undefined;
        var label = isNull ? txt('null', 'NULL') : text;
        return '<button type="button" class="dbx-combo__option' + (index === 0 ? ' is-active' : '') + '" role="option" data-value="' +
          escapeHtml(text) + '" data-label="' + escapeHtml(label) + '"><span class="dbx-combo__option-name' + (isNull ? ' dbx-cell--null' : '') + '">' + escapeHtml(label) +
          '</span><span class="dbx-combo__option-meta">' + escapeHtml(String(item.cnt) + ' ' + txt('valueRowsMeta', 'records')) + '</span></button>';
      }).join('');
    }
    list.hidden = false;
  }

  function hideGuidedValueList() {
    var list = $('dbx-guided-value-list');
    if (list) { list.hidden = true; }
  }

  function pickGuidedValue(value, label) {
    var guided = state.guided;
    guided.value = String(value === null || value === undefined ? '' : value);
    guided.valueLabel = label === null || label === undefined || label === '' ? guided.value : String(label);
    var search = $('dbx-guided-value-search');
    var hidden = $('dbx-guided-value');
    if (search) { search.value = guided.valueLabel !== guided.value ? guided.valueLabel : guided.value; }
    if (hidden) { hidden.value = guided.value; }
    hideGuidedValueList();
    refreshGuidedPreview();
  }

  function prefetchGuidedValues() {
    var guided = state.guided;
    if (!guided.table || !guided.column || !needsValueInput(guided.question)) { return Promise.resolve(); }
    return loadGuidedValueOptions({ search: '' });
  }

  function onGuidedValueTyped(input) {
    var guided = state.guided;
    guided.value = input.value;
    guided.valueLabel = input.value;
    var hidden = $('dbx-guided-value');
    if (hidden) { hidden.value = input.value; }
    refreshGuidedPreview();
    renderGuidedValueList(input.value);
    clearTimeout(guidedValueTimer);
    var column = guided.column;
    guidedValueTimer = setTimeout(function () {
      // A search typed for another column is not looked up for this one.
      if (state.guided !== guided || guided.column !== column) { return; }
      var typed = input.value.trim();
      if (typed.length < 1 || filterValueOptionsLocal(typed).length >= GUIDED_VALUE_REFETCH_BELOW) { return; }
      loadGuidedValueOptions({ search: typed }).then(refreshFocusedValueList);
    }, GUIDED_VALUE_SEARCH_MS);
  }

  function onGuidedValueFocus(input) {
    renderGuidedValueList(input.value);
    if (!state.guided.valueOptions.length) {
      // The box may be drawn anew, or left, before the values arrive: the list is drawn
      // for the box there is then, from the text it holds then.
      loadGuidedValueOptions({ search: '' }).then(refreshFocusedValueList);
    }
  }

  /* ---- Fields ---- */

  function guidedFieldHtml(label, body) {
    return '<div class="dbx-guided-field"><label class="dbx-label">' + escapeHtml(label) + '</label>' + body + '</div>';
  }

  function guidedColumnSelectHtml() {
    var guided = state.guided;
    var options = guided.columns.length ? guided.columns.map(function (name) {
      return '<option value="' + escapeHtml(name) + '"' + (name === guided.column ? ' selected' : '') + '>' + escapeHtml(name) + '</option>';
    }).join('') : '<option value="">' + escapeHtml(txt('pickTableFirst', 'Pick a table first')) + '</option>';
    return '<select class="dbx-select" id="dbx-guided-column">' + options + '</select>';
  }

  function guidedMatchSelectHtml() {
    var labels = [['equals', txt('matchEquals', 'Equals exactly')], ['contains', txt('matchContains', 'Contains text')],
      ['empty', txt('matchEmpty', 'Is empty (no value)')], ['not_empty', txt('matchNotEmpty', 'Has a value')]];
    return '<select class="dbx-select" id="dbx-guided-match">' + labels.map(function (pair) {
      return '<option value="' + pair[0] + '"' + (pair[0] === state.guided.match ? ' selected' : '') + '>' + escapeHtml(pair[1]) + '</option>';
    }).join('') + '</select>';
  }

  function guidedValueComboHtml() {
    var guided = state.guided;
    var shown = guided.valueLabel || guided.value;
    return '<div class="dbx-combo" id="dbx-guided-value-combo">' +
      '<input type="text" class="dbx-input" id="dbx-guided-value-search" value="' + escapeHtml(shown) + '" placeholder="' +
      escapeHtml(txt('valuePlaceholder', 'e.g. active, 42, hello…')) + '" autocomplete="off" spellcheck="false">' +
      '<input type="hidden" id="dbx-guided-value" value="' + escapeHtml(guided.value) + '">' +
      '<div class="dbx-combo__list" id="dbx-guided-value-list" role="listbox" hidden></div></div>' +
      '<p class="dbx-field-hint">' + escapeHtml(txt('valuePickHint', 'Type to filter, or pick from values already in this column.')) + '</p>' +
      '<p class="dbx-field-hint">' + escapeHtml(txt('valueEmptyHint', 'Leave empty (or type null / nothing) to find rows with no value.')) + '</p>';
  }

  function guidedLimitSelectHtml() {
    var current = guidedLimit();
    return '<select class="dbx-select" id="dbx-guided-limit">' + GUIDED_LIMITS.map(function (n) {
      return '<option value="' + n + '"' + (n === current ? ' selected' : '') + '>' + n + '</option>';
    }).join('') + '</select>';
  }

  /* Which fields are drawn: they depend on the question and the way of matching alone. */
  function guidedFieldsKey() {
    return state.guided.question + '|' + (needsValue(state.guided.question) ? state.guided.match : '');
  }

  /*
   * The columns of a table arrive while the fields may already be in use: when the fields drawn are
   * the ones the question needs, only the column choice is filled in, and the value box keeps the
   * text, caret and focus the user gave it. Gives false when the fields must be drawn anew.
   */
  function refreshGuidedColumnChoice() {
    var holder = $('dbx-guided-fields');
    if (!holder || holder.getAttribute('data-dbx-fields') !== guidedFieldsKey()) { return false; }
    var select = $('dbx-guided-column');
    if (needsColumn(state.guided.question) && !select) { return false; }
    if (select) {
      var wrap = root.document.createElement('div');
      wrap.innerHTML = guidedColumnSelectHtml();
      select.innerHTML = wrap.firstChild.innerHTML;
      select.value = state.guided.column;
    }
    prefetchGuidedValues();
    return true;
  }

  function renderGuidedFields() {
    var holder = $('dbx-guided-fields');
    if (!holder) { return; }
    holder.setAttribute('data-dbx-fields', guidedFieldsKey());
    var question = state.guided.question;
    var html = '';
    if (needsColumn(question)) { html += guidedFieldHtml(txt('whichColumn', 'Which field?'), guidedColumnSelectHtml()); }
    if (needsValue(question)) {
      html += guidedFieldHtml(txt('howMatch', 'How should it match?'), guidedMatchSelectHtml());
      if (needsValueInput(question)) { html += guidedFieldHtml(txt('whatValue', 'What value?'), guidedValueComboHtml()); }
    }
    if (needsLimit(question)) { html += guidedFieldHtml(txt('howManyRows', 'How many rows to show?'), guidedLimitSelectHtml()); }
    holder.innerHTML = html;
    prefetchGuidedValues();
  }

  function onGuidedFieldChange(event) {
    var guided = state.guided;
    var target = event.target;
    if (target.id === 'dbx-guided-column') {
      clearTimeout(guidedValueTimer);
      guided.column = target.value;
      guided.value = '';
      guided.valueLabel = '';
      guided.valueOptions = [];
      // The value of the field before is emptied in the box itself, which stays: a
      // user who clicked or typed into it while the new field's values load keeps
      // the box, its focus and its text, and sees the list once the values are in.
      var search = $('dbx-guided-value-search');
      var hidden = $('dbx-guided-value');
      if (search) { search.value = ''; }
      if (hidden) { hidden.value = ''; }
      var loaded = loadGuidedValueOptions({ search: '' });
      refreshFocusedValueList();
      refreshGuidedPreview();
      loaded.then(refreshFocusedValueList);
    } else if (target.id === 'dbx-guided-match') {
      guided.match = target.value;
      renderGuidedFields();
      refreshGuidedPreview();
    } else if (target.id === 'dbx-guided-limit') {
      var n = parseInt(target.value, 10);
      guided.limit = isFinite(n) ? n : 50;
      refreshGuidedPreview();
    }
  }

  /* ---- Questions ---- */

  function openAiFromGuided() {
    state.ai.focusTable = state.guided.table || state.activeTable || '';
    setQueryMode('ai');
  }

  function pickGuidedQuestion(card) {
    root.document.querySelectorAll('.dbx-qcard').forEach(function (node) { node.classList.toggle('is-active', node === card); });
    var guided = state.guided;
    guided.question = card.getAttribute('data-q') || 'show_rows';
    if (guided.question === 'chat_with_data') {
      openAiFromGuided();
      return;
    }
    var structure = guided.table ? state.structureCache[guided.table] : null;
    if ((guided.question === 'most_common' || guided.question === 'distinct') && structure && guided.columns.length) {
      guided.column = pickDefaultGuidedColumn(guided.question, structure.columns);
    }
    renderGuidedFields();
    refreshGuidedPreview();
  }

  function runGuidedQuery() {
    var guided = state.guided;
    if (guided.question === 'chat_with_data') {
      openAiFromGuided();
      return Promise.resolve(null);
    }
    var sql = buildGuidedSql();
    if (!sql) {
      toast(txt('guidedNeedFields', 'Pick a table and complete the fields first.'), 'error');
      return Promise.resolve(null);
    }
    var followup = null;
    var where = guided.question === 'count_where' ? guidedWhereClause() : '';
    if (where) {
      var perPage = guidedLimit();
      followup = { table: guided.table, where: where, pk: guidedPkColumn(guided.table), perPage: perPage,
        sql: buildGuidedMatchRowsSql(1, perPage) };
    }
    setLessonOpen(false);
    return runQuery(sql, followup);
  }

  function guidedToPro() {
    var sql = buildGuidedSql();
    if (!sql) {
      toast(txt('guidedNeedFields', 'Pick a table and complete the fields first.'), 'error');
      return;
    }
    var editor = $('dbx-sql-input');
    if (editor) { editor.value = sql; }
    setQueryMode('sql');
  }

  /* Every new connection starts the builder over; the state itself is already fresh. */
  function resetGuidedBuilder() {
    clearTimeout(guidedValueTimer);
    syncGuidedTableUi();
    hideGuidedTableList();
    root.document.querySelectorAll('.dbx-qcard').forEach(function (node) {
      node.classList.toggle('is-active', node.getAttribute('data-q') === state.guided.question);
    });
    renderGuidedFields();
    refreshGuidedPreview();
  }

  /* ---- Wiring ---- */

  function bindGuidedTablePicker() {
    var search = $('dbx-guided-table-search');
    var list = $('dbx-guided-table-list');
    if (!search || !list) { return; }
    search.addEventListener('focus', function () { renderGuidedTableList(search.value); });
    search.addEventListener('input', function () {
      if (search.value !== state.guided.table && state.guided.table) {
        state.guided.table = '';
        var hidden = $('dbx-guided-table');
        if (hidden) { hidden.value = ''; }
      }
      renderGuidedTableList(search.value);
    });
    search.addEventListener('keydown', function (event) {
      if (event.key === 'Escape') { hideGuidedTableList(); }
      if (event.key === 'Enter') {
        event.preventDefault();
        var first = list.querySelector('.dbx-combo__option');
        if (first) { pickGuidedTable(first.getAttribute('data-table')); }
      }
    });
    list.addEventListener('click', function (event) {
      var option = event.target.closest('.dbx-combo__option');
      if (option) { pickGuidedTable(option.getAttribute('data-table')); }
    });
  }

  function bindGuidedFields() {
    var holder = $('dbx-guided-fields');
    if (!holder) { return; }
    holder.addEventListener('change', onGuidedFieldChange);
    holder.addEventListener('input', function (event) {
      if (event.target.id === 'dbx-guided-value-search') { onGuidedValueTyped(event.target); }
    });
    holder.addEventListener('focusin', function (event) {
      if (event.target.id === 'dbx-guided-value-search') { onGuidedValueFocus(event.target); }
    });
    holder.addEventListener('keydown', function (event) {
      if (event.target.id !== 'dbx-guided-value-search') { return; }
      var list = $('dbx-guided-value-list');
      if (event.key === 'Escape') { hideGuidedValueList(); }
      if (event.key === 'Enter' && list && !list.hidden) {
        event.preventDefault();
        var first = list.querySelector('.dbx-combo__option');
        if (first) { pickGuidedValue(first.getAttribute('data-value'), first.getAttribute('data-label')); }
      }
    });
    holder.addEventListener('click', function (event) {
      var option = event.target.closest('#dbx-guided-value-list .dbx-combo__option');
      if (option) { pickGuidedValue(option.getAttribute('data-value'), option.getAttribute('data-label')); }
    });
  }

  function bindGuidedBuilder() {
    bindGuidedTablePicker();
    bindGuidedFields();
    var questions = $('dbx-guided-questions');
    if (questions) {
      questions.addEventListener('click', function (event) {
        var card = event.target.closest('.dbx-qcard');
        if (card) { pickGuidedQuestion(card); }
      });
    }
    var run = $('dbx-guided-run');
    if (run) { run.addEventListener('click', function () { runGuidedQuery(); }); }
    var toPro = $('dbx-guided-to-sql');
    if (toPro) { toPro.addEventListener('click', guidedToPro); }
    root.document.addEventListener('click', function (event) {
      if (!event.target.closest('#dbx-guided-table-combo')) { hideGuidedTableList(); }
      if (!event.target.closest('#dbx-guided-value-combo')) { hideGuidedValueList(); }
    });
  }
