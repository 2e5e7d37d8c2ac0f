  /* ------------------------------------------------------------------ */
  /* Pro editor autocomplete                                             */
  /* ------------------------------------------------------------------ */

  var SQL_AC_MAX_ITEMS = 20;
  var SQL_AC_BLUR_MS = 150;
  var SQL_AC_Z_INDEX = 100050;
  var SQL_AC_TABLE_WORDS = ['FROM', 'JOIN', 'UPDATE', 'INTO', 'TABLE', 'DESCRIBE', 'DESC'];

  var SQL_AC_SNIPPETS = [
    { label: 'SELECT * FROM ', aliases: ['sel', 'select'] },
    { label: 'UPDATE ', aliases: ['upd', 'update'] },
    { label: 'DELETE FROM ', aliases: ['del', 'delete'] },
    { label: 'INSERT INTO ', aliases: ['ins', 'insert'] },
    { label: 'SHOW TABLES', aliases: ['show'] },
    { label: 'DESCRIBE ', aliases: ['desc', 'describe'] }
  ];

  var SQL_AC_KEYWORDS = ['SELECT', 'FROM', 'WHERE', 'AND', 'OR', 'NOT', 'IN', 'LIKE', 'BETWEEN', 'IS', 'NULL', 'ORDER BY',
    'GROUP BY', 'HAVING', 'LIMIT', 'OFFSET', 'DISTINCT', 'JOIN', 'LEFT JOIN', 'INNER JOIN', 'RIGHT JOIN', 'ON', 'AS',
    'INSERT INTO', 'VALUES', 'UPDATE', 'SET', 'DELETE FROM', 'SHOW TABLES', 'SHOW COLUMNS FROM', 'DESCRIBE', 'EXPLAIN',
    'COUNT', 'SUM', 'AVG', 'MAX', 'MIN', 'ASC', 'DESC', 'UNION', 'CREATE TABLE', 'ALTER TABLE', 'DROP TABLE', 'TRUNCATE',
    'REPLACE INTO'];

  var SQL_AC_KEYWORD_INDEX = { names: SQL_AC_KEYWORDS, lower: SQL_AC_KEYWORDS.map(function (k) { return k.toLowerCase(); }) };

  var sqlAcState = { open: false, items: [], index: 0, tokenStart: 0, tokenEnd: 0, blurTimer: null, fetching: {}, blankAt: null };

  /* Words that may follow a table name and are no alias of it. */
  var SQL_AC_NOT_ALIAS = ['where', 'join', 'left', 'right', 'inner', 'outer', 'cross', 'full', 'natural', 'on', 'using', 'group',
    'order', 'limit', 'offset', 'having', 'union', 'set', 'values', 'select', 'as', 'and', 'or', 'window', 'into', 'from'];

  /* The quote characters a name may be written in: the backtick always, and the connected engine's own. */
  function sqlAcQuoteClass() {
    return connectedEngine() === 'mysql' ? '`' : '`"';
  }

  function sqlAcStripQuotes(text) {
    var quotes = sqlAcQuoteClass();
    return String(text).split('').filter(function (ch) { return quotes.indexOf(ch) === -1; }).join('');
  }

  function sqlAcGetToken(text, caret) {
    var source = String(text);
    var end = Math.max(0, Math.min(caret, source.length));
    var quotes = sqlAcQuoteClass();
    var start = end;
    while (start > 0) {
      var ch = source.charAt(start - 1);
      if (!/[\p{L}\p{N}_.$]/u.test(ch) && quotes.indexOf(ch) === -1) { break; }
      start--;
    }
    return { start: start, end: end, text: source.slice(start, end) };
  }

  /* The table named last among the distinct tables the statement names, in order of first appearance. */
  function sqlAcStatementTable(text) {
    var q = '[' + sqlAcQuoteClass() + ']?';
    var pattern = new RegExp('\\b(?:' + SQL_AC_TABLE_WORDS.join('|') + ')\\s+' + q + '([A-Za-z0-9_]+)' + q, 'gi');
    var names = [];
    var match;
    while ((match = pattern.exec(String(text))) !== null) {
      if (names.indexOf(match[1]) === -1) { names.push(match[1]); }
    }
    return names.length ? names[names.length - 1] : '';
  }

  /*
   * The table an alias of the statement stands for ("FROM app_users u", "JOIN orders AS o"), or the
   * name itself when no alias of that name is given, so that "u." offers the columns of app_users.
   */
  function sqlAcAliasTable(text, name) {
    var q = '[' + sqlAcQuoteClass() + ']?';
    var pattern = new RegExp('\\b(?:FROM|JOIN|UPDATE)\\s+' + q + '([A-Za-z0-9_]+)' + q + '(?:\\s+AS)?\\s+' + q + '([A-Za-z_][A-Za-z0-9_]*)' + q, 'gi');
    var wanted = String(name).toLowerCase();
    var match;
    while ((match = pattern.exec(String(text))) !== null) {
      var alias = match[2].toLowerCase();
      if (alias === wanted && SQL_AC_NOT_ALIAS.indexOf(alias) === -1) { return match[1]; }
    }
    return name;
  }

  function sqlAcContext(text, caret) {
    var source = String(text);
    var head = source.slice(0, caret);
    var token = sqlAcGetToken(source, caret);
    var bare = sqlAcStripQuotes(token.text);
    var q = '[' + sqlAcQuoteClass() + ']?';
    if (bare.indexOf('.') !== -1) {
      var dot = bare.lastIndexOf('.');
      var written = bare.slice(0, dot);
      return { type: 'column', prefix: bare.slice(dot + 1), token: token, table: sqlAcAliasTable(source, written), written: written, qualified: true };
    }
    var afterWord = new RegExp('(?:^|[^A-Za-z0-9_])(?:' + SQL_AC_TABLE_WORDS.join('|') + '|SHOW\\s+COLUMNS\\s+FROM)\\s+(' + q + '[A-Za-z0-9_]*' + q + ')$', 'i')
      .exec(head);
    if (afterWord) {
      var partial = afterWord[1];
      return { type: 'table', prefix: sqlAcStripQuotes(partial),
        token: { start: head.length - partial.length, end: head.length, text: partial } };
    }
    if (SQL_AC_TABLE_WORDS.indexOf(bare.toUpperCase()) !== -1 && new RegExp('(?:^|[^A-Za-z0-9_])' + bare + '$', 'i').test(head)) {
      return { type: 'table', prefix: '', token: { start: head.length, end: head.length, text: '' } };
    }
    var before = source.slice(0, token.start).replace(/\s+$/, '');
    var columnCue = /(?:^|[^A-Za-z0-9_])(?:WHERE|SET|ON|HAVING|AND|OR|SELECT|ORDER\s+BY|GROUP\s+BY)$/i.test(before) ||
      new RegExp('[A-Za-z0-9_' + sqlAcQuoteClass() + '],$').test(before);
    if (columnCue) {
      var table = sqlAcStatementTable(source) || state.activeTable || '';
      if (table) { return { type: 'column', prefix: bare, token: token, table: table, qualified: false }; }
    }
    return { type: 'general', prefix: bare, token: token };
  }

  function sqlAcScoreMatch(candidate, prefix) {
    return sqlAcScoreLower(String(candidate || '').toLowerCase(), String(prefix || '').toLowerCase());
  }

  /* The best score of a name that holds the prefix after its first character. */
  var SQL_AC_INNER_MATCH_BEST = 39;

  /*
   * The score of a candidate and a prefix that are both lower-case already. With prefixOnly a
   * name that holds the prefix only after its start scores 0, for when such a score could not count.
   */
  function sqlAcScoreLower(c, p, prefixOnly) {
    if (!p) { return 1; }
    if (c === p) { return 100; }
    if (c.startsWith(p)) { return 80 - Math.min(c.length, 40); }
    if (prefixOnly) { return 0; }
    var at = c.indexOf(p, 1);
    return at > 0 ? 40 - Math.min(at, 20) : 0;
  }

  /* Names and their lower-case forms, kept while the table list or the structure stays the same object. */
  var sqlAcTableMemo = { source: null, count: -1, names: [], lower: [] };
  var sqlAcColumnMemo = typeof WeakMap === 'function' ? new WeakMap() : null;

  function sqlAcNameIndex(names) {
    return { names: names, lower: names.map(function (name) { return name.toLowerCase(); }) };
  }

  function sqlAcTableIndex() {
    var tables = state.tables || [];
    if (sqlAcTableMemo.source !== tables || sqlAcTableMemo.count !== tables.length) {
      var names = tables.map(function (entry) { return typeof entry === 'string' ? entry : entry && entry.name; })
        .filter(function (name) { return typeof name === 'string' && name !== ''; });
      var index = sqlAcNameIndex(names);
      sqlAcTableMemo = { source: tables, count: tables.length, names: index.names, lower: index.lower };
    }
    return sqlAcTableMemo;
  }

  function sqlAcTableNames() {
    return sqlAcTableIndex().names;
  }

  function sqlAcColumnIndex(table) {
    var structure = state.structureCache[table];
    if (!structure || !Array.isArray(structure.columns)) { return null; }
    var memo = sqlAcColumnMemo && sqlAcColumnMemo.get(structure);
    if (memo && memo.count === structure.columns.length) { return memo; }
    var index = sqlAcNameIndex(structure.columns.map(function (column) { return column && (column.field || column.name); })
      .filter(function (name) { return typeof name === 'string' && name !== ''; }));
    index.count = structure.columns.length;
    if (sqlAcColumnMemo) { sqlAcColumnMemo.set(structure, index); }
    return index;
  }

  function sqlAcCachedColumns(table) {
    var index = sqlAcColumnIndex(table);
    return index ? index.names : null;
  }

  /*
   * The best SQL_AC_MAX_ITEMS suggestions are kept in ranked, best first: by score, then by the
   * shorter name, then by list order. A kind and name met again is the same suggestion and keeps
   * its first place.
   */
  function sqlAcRanksAbove(score, label, other) {
    return score > other.score || (score === other.score && label.length < other.label.length);
  }

  function sqlAcOffer(ranked, label, kind, score) {
    if (ranked.length === SQL_AC_MAX_ITEMS && !sqlAcRanksAbove(score, label, ranked[ranked.length - 1])) { return; }
    for (var k = 0; k < ranked.length; k++) {
      if (ranked[k].label === label && ranked[k].kind === kind) { return; }
    }
    var at = ranked.length;
    while (at > 0 && sqlAcRanksAbove(score, label, ranked[at - 1])) { at--; }
    ranked.splice(at, 0, { label: label, kind: kind, score: score });
    if (ranked.length > SQL_AC_MAX_ITEMS) { ranked.pop(); }
  }

  /*
   * Offers every name of an index that scores above floor. Once the list is full of suggestions
   * that a match inside a name could not pass, names are tested for the prefix alone, so a long
   * table list costs little more than a prefix test per name.
   */
  function sqlAcScan(ranked, index, p, kind, bonus, floor) {
    var names = index.names;
    var lower = index.lower;
    var innerBest = SQL_AC_INNER_MATCH_BEST + bonus;
    var innerCounts = SQL_AC_INNER_MATCH_BEST > floor;
    var first = p.charCodeAt(0);
    for (var i = 0; i < names.length; i++) {
      var prefixOnly = !innerCounts ||
        (ranked.length === SQL_AC_MAX_ITEMS && ranked[SQL_AC_MAX_ITEMS - 1].score > innerBest);
      // A name that does not begin as the prefix does scores nothing when only the prefix counts.
      if (prefixOnly && p && lower[i].charCodeAt(0) !== first) { continue; }
      var score = sqlAcScoreLower(lower[i], p, prefixOnly);
      if (score > floor) { sqlAcOffer(ranked, names[i], kind, score + bonus); }
    }
  }

  /* Candidates carry their name only; the quoted text is made for the few that are shown. */
  function sqlAcCandidates(context, p) {
    var ranked = [];
    if (context.type === 'table') {
      sqlAcScan(ranked, sqlAcTableIndex(), p, 'table', 20, 0);
    } else if (context.type === 'column') {
      var columns = sqlAcColumnIndex(context.table);
      if (columns) { sqlAcScan(ranked, columns, p, 'column', 25, 0); }
    } else {
      SQL_AC_SNIPPETS.forEach(function (snippet) {
        var best = sqlAcScoreLower(snippet.label.toLowerCase(), p);
        snippet.aliases.forEach(function (alias) { best = Math.max(best, sqlAcScoreLower(alias, p)); });
        if (best > 0) { sqlAcOffer(ranked, snippet.label, 'snippet', best + 30); }
      });
      sqlAcScan(ranked, SQL_AC_KEYWORD_INDEX, p, 'keyword', 0, 0);
      sqlAcScan(ranked, sqlAcTableIndex(), p, 'table', 0, 39);
    }
    return ranked;
  }

  function sqlAcInsertFor(item, context) {
    if (item.kind === 'snippet') { return item.label; }
    if (item.kind === 'keyword') { return item.label + ' '; }
    if (item.kind === 'column' && context.qualified) { return sqlIdent(context.written || context.table) + '.' + sqlIdent(item.label); }
    return sqlIdent(item.label);
  }

  function sqlAcBuildItems(context) {
    return sqlAcCandidates(context, String(context.prefix || '').toLowerCase()).map(function (item) {
      return { label: item.label, insert: sqlAcInsertFor(item, context), kind: item.kind, score: item.score };
    });
  }

  /*
   * Only a table of the list is asked for: a name that is none (an alias not resolved, a name
   * still being typed, a misspelling) would cost the server one question per keystroke and
   * could only fail.
   */
  function sqlAcKnownTable(table) {
    if (!state.tablesLoaded) { return true; }
    return sqlAcTableIndex().lower.indexOf(String(table).toLowerCase()) !== -1;
  }

  function sqlAcEnsureColumns(table) {
    var cached = sqlAcCachedColumns(table);
    if (cached) { return Promise.resolve(cached); }
    if (!sqlAcKnownTable(table)) { return Promise.resolve([]); }
    if (sqlAcState.fetching[table]) { return sqlAcState.fetching[table]; }
    var request = ajax('table_structure', { table: table }).then(function (reply) {
      delete sqlAcState.fetching[table];
      if (!reply || !reply.success || !reply.data) { return []; }
      state.structureCache[table] = reply.data;
      return sqlAcCachedColumns(table) || [];
    }, function () {
      delete sqlAcState.fetching[table];
      return [];
    });
    sqlAcState.fetching[table] = request;
    return request;
  }

  function sqlAcIsActive() {
    var panel = $('dbx-sql');
    return state.queryMode === 'sql' || !!(panel && !panel.hidden);
  }

  /* The context under the caret, or null when the editor offers nothing there. */
  function sqlAcCurrentContext() {
    var editor = $('dbx-sql-input');
    if (!editor || !sqlAcIsActive() || editor.selectionStart !== editor.selectionEnd) { return null; }
    var context = sqlAcContext(editor.value, editor.selectionStart);
    if (context.type === 'general' && context.prefix === '') { return null; }
    return context;
  }

  function sqlAcShow(context) {
    var items = sqlAcBuildItems(context);
    if (!items.length) {
      sqlAcClose();
      return;
    }
    sqlAcState.items = items;
    sqlAcState.index = 0;
    sqlAcState.tokenStart = context.token.start;
    sqlAcState.tokenEnd = context.token.end;
    sqlAcState.open = true;
    sqlAcRender();
    sqlAcPositionList();
  }

  function sqlAcUpdate() {
    var context = sqlAcCurrentContext();
    if (!context) {
      sqlAcClose();
      return Promise.resolve();
    }
    if (context.type === 'column' && context.table && !sqlAcCachedColumns(context.table) && sqlAcKnownTable(context.table)) {
      // Suggestions drawn for the text before this keystroke would replace the wrong span.
      sqlAcClose();
      return sqlAcEnsureColumns(context.table).then(function () {
        // The editor may have moved on while the columns were on their way.
        var now = sqlAcCurrentContext();
        if (now) { sqlAcShow(now); } else { sqlAcClose(); }
      });
    }
    sqlAcShow(context);
    return Promise.resolve();
  }

  function sqlAcAcceptFirst(context) {
    var items = sqlAcBuildItems(context);
    if (!items.length) { return false; }
    sqlAcState.items = items;
    sqlAcState.index = 0;
    sqlAcState.tokenStart = context.token.start;
    sqlAcState.tokenEnd = context.token.end;
    sqlAcAccept(0);
    return true;
  }

  function sqlAcTabWhileClosed(event) {
    var context = sqlAcCurrentContext();
    if (!context) { return false; }
    if (context.type === 'column' && context.table) {
      event.preventDefault();
      var editor = $('dbx-sql-input');
      var asked = { value: editor.value, caret: editor.selectionStart };
      sqlAcEnsureColumns(context.table).then(function () {
        // The columns answer the text as it was at the Tab: once the user has typed on, the
        // completion would write over what they typed, so it is dropped.
        var now = $('dbx-sql-input');
        if (!now || now.value !== asked.value || now.selectionStart !== asked.caret || now.selectionEnd !== asked.caret) { return; }
        sqlAcAcceptFirst(context);
      });
      return true;
    }
    if (!sqlAcBuildItems(context).length) { return false; }
    event.preventDefault();
    sqlAcAcceptFirst(context);
    return true;
  }

  /*
   * A completion ends in a blank, so the next suggestions can come at once; a blank typed right
   * after it is taken as that one, so that typing " WHERE" after a table gives one blank, not two.
   */
  function sqlAcTakesTypedBlank(event) {
    var blank = sqlAcState.blankAt;
    sqlAcState.blankAt = null;
    if (!blank || event.key !== ' ' || event.ctrlKey || event.metaKey || event.altKey || event.isComposing) { return false; }
    var editor = $('dbx-sql-input');
    if (!editor || editor.value !== blank.value || editor.selectionStart !== blank.caret || editor.selectionEnd !== blank.caret) { return false; }
    event.preventDefault();
    return true;
  }

  function sqlAcOnKeydown(event) {
    if (sqlAcTakesTypedBlank(event)) { return true; }
    if (!sqlAcState.open) {
      if (event.key === 'Tab' && !event.shiftKey && !event.ctrlKey && !event.metaKey && !event.altKey) {
        return sqlAcTabWhileClosed(event);
      }
      return false;
    }
    var count = sqlAcState.items.length;
    if (event.key === 'Escape') {
      sqlAcClose();
    } else if (event.key === 'ArrowDown') {
      sqlAcState.index = (sqlAcState.index + 1) % count;
      sqlAcRender();
    } else if (event.key === 'ArrowUp') {
      sqlAcState.index = (sqlAcState.index - 1 + count) % count;
      sqlAcRender();
    } else if (event.key === 'Tab' || (event.key === 'Enter' && !event.ctrlKey && !event.metaKey)) {
      sqlAcAccept(sqlAcState.index);
    } else {
      // Ctrl+Enter runs the query: the list closes so that it does not cover the answer.
      if (event.key === 'Enter') { sqlAcClose(); }
      return false;
    }
    event.preventDefault();
    return true;
  }

  function sqlAcInsertText(item, value, start, end) {
    var insert = item.insert;
    var before = start > 0 ? value.charAt(start - 1) : '';
    if (item.kind === 'table' && before !== '' && !/[\s(]/.test(before)) { insert = ' ' + insert; }
    var after = value.charAt(end);
    if (!/\s$/.test(insert) && !(after !== '' && /[\s),;.]/.test(after))) { insert += ' '; }
    return insert;
  }

  function sqlAcAccept(index) {
    var editor = $('dbx-sql-input');
    var item = sqlAcState.items[index];
    if (!editor || !item) { return; }
    var value = editor.value;
    var start = sqlAcState.tokenStart;
    var end = sqlAcState.tokenEnd;
    var insert = sqlAcInsertText(item, value, start, end);
    editor.value = value.slice(0, start) + insert + value.slice(end);
    var caret = start + insert.length;
    editor.focus();
    editor.setSelectionRange(caret, caret);
    sqlAcClose();
    sqlAcState.blankAt = /\s$/.test(insert) ? { value: editor.value, caret: caret } : null;
    setTimeout(sqlAcUpdate, 0);
  }

  function sqlAcRender() {
    var list = $('dbx-sql-ac');
    if (!list) { return; }
    if (list.parentNode !== root.document.body) { root.document.body.appendChild(list); }
    list.innerHTML = sqlAcState.items.map(function (item, index) {
      var active = index === sqlAcState.index;
      var kindKey = 'sqlAcKind' + item.kind.charAt(0).toUpperCase() + item.kind.slice(1);
      return '<li class="dbx-sql-ac__item' + (active ? ' is-active' : '') + '" role="option" id="dbx-sql-ac-opt-' + index +
        '" data-ac-index="' + index + '" aria-selected="' + (active ? 'true' : 'false') + '">' +
        '<span class="dbx-sql-ac__label">' + escapeHtml(item.label) + '</span>' +
        '<span class="dbx-sql-ac__kind">' + escapeHtml(txt(kindKey, item.kind)) + '</span></li>';
    }).join('');
    list.hidden = false;
    var activeItem = list.querySelector('.is-active');
    if (activeItem && activeItem.scrollIntoView) { activeItem.scrollIntoView({ block: 'nearest' }); }
    syncSqlHint();
  }

  /* A hidden copy of the editor, holding the text up to the caret, tells where the caret sits on screen. */
  function sqlAcCaretBox(editor) {
    var style = root.getComputedStyle(editor);
    var rect = editor.getBoundingClientRect();
    var mirror = root.document.createElement('div');
    ['width', 'height', 'padding', 'border', 'font', 'lineHeight', 'letterSpacing', 'boxSizing'].forEach(function (prop) {
      mirror.style[prop] = style[prop];
    });
    mirror.style.position = 'fixed';
    mirror.style.visibility = 'hidden';
    mirror.style.left = rect.left + 'px';
    mirror.style.top = rect.top + 'px';
    mirror.style.whiteSpace = 'pre-wrap';
    mirror.style.wordWrap = 'break-word';
    mirror.style.overflow = 'hidden';
    mirror.textContent = editor.value.slice(0, editor.selectionStart);
    var marker = root.document.createElement('span');
    marker.textContent = '\u200b';
    mirror.appendChild(marker);
    root.document.body.appendChild(mirror);
    var box = marker.getBoundingClientRect();
    root.document.body.removeChild(mirror);
    var fontSize = parseFloat(style.fontSize);
    var lineHeight = parseFloat(style.lineHeight);
    if (!isFinite(lineHeight)) { lineHeight = 1.4 * (isFinite(fontSize) ? fontSize : 14); }
    return { top: box.top - editor.scrollTop, left: box.left - editor.scrollLeft, lineHeight: lineHeight, editorLeft: rect.left };
  }

  function sqlAcPositionList() {
    var list = $('dbx-sql-ac');
    var editor = $('dbx-sql-input');
    if (!list || !editor || !sqlAcState.open) { return; }
    if (list.parentNode !== root.document.body) { root.document.body.appendChild(list); }
    var caret = sqlAcCaretBox(editor);
    var winW = root.innerWidth;
    var winH = root.innerHeight;
    var maxWidth = Math.min(560, winW - 32);
    list.style.position = 'fixed';
    list.style.zIndex = String(SQL_AC_Z_INDEX);
    list.style.minWidth = '280px';
    list.style.maxWidth = maxWidth + 'px';
    list.style.width = 'max-content';
    var width = Math.max(280, Math.min(list.offsetWidth || 280, maxWidth));
    var height = Math.min(list.offsetHeight || 320, Math.min(420, winH - 48));
    var top = caret.top + caret.lineHeight + 2;
    var left = caret.left;
    if (left + width > winW - 12) { left = winW - 12 - width; }
    if (left < caret.editorLeft) { left = Math.max(12, Math.min(caret.editorLeft, winW - width - 12)); }
    if (left < 12) { left = 12; }
    if (top + height > winH - 12) { top = Math.max(12, caret.top - height - 4); }
    list.style.top = Math.round(top) + 'px';
    list.style.left = Math.round(left) + 'px';
  }

  function sqlAcClose() {
    sqlAcState.open = false;
    sqlAcState.items = [];
    sqlAcState.index = 0;
    var list = $('dbx-sql-ac');
    if (list) {
      list.hidden = true;
      list.innerHTML = '';
      ['position', 'zIndex', 'minWidth', 'maxWidth', 'width', 'top', 'left'].forEach(function (prop) { list.style[prop] = ''; });
    }
    syncSqlHint();
  }

  function bindSqlAutocomplete() {
    var editor = $('dbx-sql-input');
    var list = $('dbx-sql-ac');
    if (!editor || !list) { return; }
    editor.addEventListener('input', sqlAcUpdate);
    editor.addEventListener('click', sqlAcUpdate);
    editor.addEventListener('keyup', function (event) {
      if (['ArrowLeft', 'ArrowRight', 'Home', 'End'].indexOf(event.key) !== -1) { sqlAcUpdate(); }
    });
    editor.addEventListener('blur', function () {
      clearTimeout(sqlAcState.blurTimer);
      sqlAcState.blurTimer = setTimeout(sqlAcClose, SQL_AC_BLUR_MS);
    });
    editor.addEventListener('focus', function () { clearTimeout(sqlAcState.blurTimer); });
    editor.addEventListener('scroll', sqlAcPositionList);
    root.addEventListener('resize', sqlAcPositionList);
    list.addEventListener('mousedown', function (event) {
      var item = event.target.closest('.dbx-sql-ac__item');
      if (!item) { return; }
      event.preventDefault();
      clearTimeout(sqlAcState.blurTimer);
      sqlAcAccept(Number(item.getAttribute('data-ac-index')));
    });
  }
