  /* ------------------------------------------------------------------ */
  /* Learn-SQL cards, answer cards and the follow-up rows                */
  /* ------------------------------------------------------------------ */

  var LESSON_OPEN_KEY = 'quillbox_lesson_open';
  var FOLLOWUP_PER_PAGE = [25, 50, 100, 200];
  var HIGHLIGHT_KEYWORDS = /\b(SELECT|DISTINCT|COUNT|FROM|WHERE|AND|OR|AS|ORDER|BY|LIMIT|OFFSET|DESCRIBE|DESC|IS|NULL|NOT|LIKE|ASC)\b/gi;
  var MOST_COMMON_TEXT_MAX = 80;

  /* ---- Highlighting and glossary ---- */

  /* Keywords first, then quoted names and literals around them, so a keyword inside a literal keeps its mark. */
  function highlightSqlHtml(sql) {
    return escapeHtml(sql)
      .replace(HIGHLIGHT_KEYWORDS, '<span class="dbx-sql-kw">$1</span>')
      .replace(/`[^`]*`|&quot;[\s\S]*?&quot;|&#039;[\s\S]*?&#039;/g, '<span class="dbx-sql-lit">$&</span>');
  }

  function hasWord(sql, words) {
    return new RegExp('\\b' + words.replace(/ /g, '\\s+') + '\\b', 'i').test(sql);
  }

  function curlyQuoted(text) {
    return '\u201c' + text + '\u201d';
  }

  function arrowTo(tip, target) {
    return tip + ' \u2192 ' + target;
  }

  /* The glossary explains the quotes the SQL beside it uses: backticks on MySQL, double quotes elsewhere. */
  function tableNameTip() {
    if (connectedEngine() === 'mysql') {
      return txt('tipKwTableName', 'The table name. Backticks ` ` are MySQL\u2019s way of quoting names safely.');
    }
    return txt('tipKwTableNameQuoted', 'The table name. Double quotes " " mark it as a name, so any name is read safely.');
  }

  function glossaryDescribe(entries, t) {
    entries.push({ kw: 'DESCRIBE', text: txt('tipKwDescribe', 'Means: \u201cexplain this table.\u201d Not a list of records \u2014 a list of fields.') });
    if (t) {
      entries.push({ kw: sqlIdent(t), text: arrowTo(tableNameTip(), t) });
    }
    return entries;
  }

  function glossaryWhere(entries, sql, g) {
    var c = g.column;
    var v = String(g.value === null || g.value === undefined ? '' : g.value);
    var s = g.valueLabel || v || '';
    var lengthName = (/\b(CHAR_LENGTH|LENGTH)\s*\(/i.exec(sql) || [null, 'CHAR_LENGTH'])[1].toUpperCase();
    entries.push({ kw: 'WHERE', text: txt('tipKwWhereFull', 'The filter. Without WHERE, you look at the whole table. With WHERE, you keep only records that pass the test.') });
    if (c) { entries.push({ kw: sqlIdent(c), text: arrowTo(txt('tipKwWhereCol', 'Which field to check.'), c) }); }
    if (g.match === 'empty' || (g.match === 'equals' && isEmptyValueToken(v))) {
      entries.push({ kw: 'IS NULL', text: txt('tipKwIsNull', 'Means the field has no value stored at all (empty in the database sense).') });
      entries.push({ kw: lengthName + '(\u2026) = 0', text: txt('tipKwEmptyOr', 'Also treat blank text as empty. Together = \u201cno real value.\u201d') });
    } else if (g.match === 'not_empty') {
      entries.push({ kw: 'IS NOT NULL', text: txt('tipKwNotNull', 'The field is not empty \u2014 something is stored there.') });
      entries.push({ kw: lengthName + '(\u2026) > 0', text: txt('tipKwNotEmptyStr', 'And it\u2019s not just blank text. Together = \u201chas a real value.\u201d') });
    } else if (g.match === 'contains') {
      entries.push({ kw: 'LIKE', text: txt('tipKwLike', 'Means \u201ccontains / looks like,\u201d not exact equals.') });
      entries.push({ kw: '%\u2026%', text: txt('tipKwPercent', 'The % is a wildcard: \u201canything before and anything after.\u201d So %hello% finds \u201c\u2026hello\u2026\u201d.') });
      if (s) {
        entries.push({ kw: "'" + (v || s).replace(/'/g, '') + "'",
          text: arrowTo(txt('tipKwQuotedVal', 'Your search text, wrapped in quotes so MySQL treats it as text, not a command.'), curlyQuoted(s)) });
      }
    } else {
      entries.push({ kw: '=', text: txt('tipKwEquals', 'Exact match. The field must be exactly this value \u2014 not \u201ccontains,\u201d not \u201csimilar.\u201d') });
      if (v) {
        var tip = txt('tipKwQuotedVal', 'The value you\u2019re matching, in quotes. Even numbers are often quoted as text here so comparison stays safe.');
        entries.push({ kw: "'" + v.replace(/'/g, "\\'") + "'", text: s !== v ? arrowTo(tip, curlyQuoted(s)) : tip });
      }
    }
  }

  function glossaryTail(entries, sql, g, count) {
    var cast = /\bCAST\s*\([\s\S]*?\bAS\s+(CHAR|TEXT)\b/i.exec(sql);
    if (/\bCAST\s*\(/i.test(sql)) {
      entries.push({ kw: 'CAST(\u2026 AS ' + (cast ? cast[1].toUpperCase() : 'CHAR') + ')',
        text: txt('tipKwCast', 'Turn the field into text for a fair \u201cis it empty?\u201d check \u2014 avoids MySQL quirks with numbers like 0.') });
    }
    var length = /\b(CHAR_LENGTH|LENGTH)\s*\(/i.exec(sql);
    if (length) {
      entries.push({ kw: length[1].toUpperCase() + '(\u2026)', text: txt('tipKwCharLength', 'Counts characters after trimming. 0 = blank text; greater than 0 = something is there.') });
    }
    if (hasWord(sql, 'ORDER BY')) {
      if (g.question === 'most_common' || /\bORDER\s+BY\s+times\b/i.test(sql)) {
        entries.push({ kw: 'ORDER BY times DESC', text: txt('tipKwOrderTimes', 'Sort so the highest count is first \u2014 \u201cmost common\u201d at the top.') });
      } else {
        var k = guidedPkColumn(g.table);
        entries.push({ kw: 'ORDER BY', text: txt('tipKwOrder', 'Sort the results. Needed so page 1, 2, 3 stay consistent when you slide through.') });
        if (k) { entries.push({ kw: sqlIdent(k) + ' ASC', text: arrowTo(txt('tipKwOrderPk', 'Sort by the ID field, ascending (smallest first).'), k) }); }
      }
    }
    if (hasWord(sql, 'LIMIT')) {
      var n = (/\bLIMIT\s+(\d+)/i.exec(sql) || [null, String(g.limit || 50)])[1];
      entries.push({ kw: 'LIMIT ' + n, text: arrowTo(txt('tipKwLimitFull', 'Start with a small batch (like 50). Check the result, confirm the question is right, then ask for more. Pulling millions at once can freeze your browser, fill memory, and feel like it takes forever \u2014 tiny tests first, big digs later.'), n) });
    }
    if (hasWord(sql, 'OFFSET')) {
      entries.push({ kw: 'OFFSET', text: txt('tipKwOffset', 'Skip ahead to the next batch \u2014 how paging works after you\u2019ve validated the first chunk.') });
    }
    if (g.question === 'count_where' && count) {
      entries.push({ kw: '\u2460 COUNT then \u2461 SELECT *', text: txt('tipKwTwoStep', 'Smart workflow: first COUNT(*) answers \u201chow many?\u201d (cheap check). Then SELECT * shows a small sample. Count \u2192 peek \u2192 dig deeper.') });
    }
  }

  function buildSqlGlossary(sql) {
    var text = String(sql || '');
    var g = state.guided;
    var t = g.table;
    var c = g.column;
    var entries = [];
    if (/^\s*DESCRIBE\b/i.test(text) || g.question === 'describe') { return glossaryDescribe(entries, t); }
    if (hasWord(text, 'SELECT')) {
      entries.push({ kw: 'SELECT', text: txt('tipKwSelect', 'The opening word of almost every read request. Means: \u201cplease give me back\u2026\u201d What comes next decides *what* you get.') });
    }
    var count = /\bCOUNT\s*\(\s*\*\s*\)/i.test(text);
    if (count) {
      entries.push({ kw: 'COUNT(*)', text: txt('tipKwCountFull', 'Ask for a NUMBER, not the records themselves. COUNT = \u201chow many?\u201d The (*) means \u201ccount every matching record.\u201d It does NOT mean \u201cgive me all columns.\u201d') });
      entries.push({ kw: '(*)', text: txt('tipKwCountStar', 'Inside COUNT, the star just means \u201ccount the records that match.\u201d Same idea as counting seats in a room \u2014 you get 79, not 79 chairs delivered to your door.') });
    }
    var alias = /\bAS\s+([A-Za-z0-9_]+)/i.exec(text);
    if (alias) {
      entries.push({ kw: 'AS ' + alias[1], text: arrowTo(txt('tipKwAs', 'Gives the answer a friendly name so you can read it easily. Without AS, the column might be called COUNT(*) \u2014 ugly.'), curlyQuoted(alias[1])) });
    }
    if (/\bSELECT\s+\*\s+FROM\b/i.test(text)) {
      entries.push(count
        ? { kw: 'SELECT *', text: txt('tipKwSelectStarVsCount', 'Different from COUNT(*). Here * means \u201cshow the full records.\u201d First count (how many?), then peek at a small sample. Same filter \u2014 test, then dig.') }
        : { kw: '*', text: txt('tipKwStarFull', 'After SELECT, a lone * means: \u201cbring every field of each record.\u201d That\u2019s heavy \u2014 which is why we pair it with LIMIT. Sample first, expand later.') });
    }
    var distinct = hasWord(text, 'DISTINCT');
    if (distinct) {
      entries.push({ kw: 'DISTINCT', text: txt('tipKwDistinct', 'Only unique values \u2014 if \u201cpublish\u201d appears 500 times, you still see it once.') });
      if (c) { entries.push({ kw: sqlIdent(c), text: arrowTo(txt('tipKwColumn', 'The field (column) whose unique values you want.'), c) }); }
    } else if (g.question === 'most_common' && c) {
      entries.push({ kw: sqlIdent(c), text: arrowTo(txt('tipKwColumn', 'The field (column) whose values you want to rank.'), c) });
    }
    if (hasWord(text, 'FROM')) {
      entries.push({ kw: 'FROM', text: txt('tipKwFromFull', 'Means: \u201clook inside this table.\u201d Everything after FROM is where the data lives.') });
      if (t) { entries.push({ kw: sqlIdent(t), text: arrowTo(tableNameTip(), t) }); }
    }
    if (hasWord(text, 'GROUP BY')) {
      entries.push({ kw: 'GROUP BY', text: txt('tipKwGroupBy', 'Group identical values together so you can count how often each one appears.') });
      if (c && g.question !== 'most_common') { entries.push({ kw: sqlIdent(c), text: arrowTo(txt('tipKwWhereCol', 'Which field to group on.'), c) }); }
    }
    if (hasWord(text, 'WHERE')) { glossaryWhere(entries, text, g); }
    glossaryTail(entries, text, g, count);
    return entries;
  }

  /* ---- Learn-SQL cards ---- */

  function isLessonOpen() {
    return storageGet(LESSON_OPEN_KEY) !== '0';
  }

  function setLessonOpen(open) {
    storageSet(LESSON_OPEN_KEY, open ? '1' : '0');
    root.document.querySelectorAll('.dbx-sql-lesson').forEach(function (card) {
      card.classList.toggle('is-open', !!open);
      var toggle = card.querySelector('.dbx-sql-lesson__toggle');
      if (toggle) { toggle.setAttribute('aria-expanded', open ? 'true' : 'false'); }
    });
  }

  function toggleLessonOpen() {
    setLessonOpen(!isLessonOpen());
  }

  function glossaryItemsHtml(entries) {
    return entries.map(function (entry) {
      return '<li class="dbx-sql-lesson__item"><code class="dbx-sql-lesson__kw">' + escapeHtml(entry.kw) +
        '</code> <span class="dbx-sql-lesson__tip">' + escapeHtml(entry.text) + '</span></li>';
    }).join('');
  }

  function renderSqlLessonHtml(sql, opts) {
    var options = opts || {};
    var text = String(sql || '');
    var ready = text !== '';
    var open = isLessonOpen();
    var entries = ready ? buildSqlGlossary(text) : [];
    return '<div class="dbx-sql-lesson' + (options.inResults ? ' dbx-sql-lesson--results' : '') + (ready ? ' is-ready' : ' is-empty') +
      (open ? ' is-open' : '') + '">' +
      '<button type="button" class="dbx-sql-lesson__toggle" aria-expanded="' + (open ? 'true' : 'false') + '">' +
      '<span class="dbx-sql-lesson__toggle-text"><span class="dbx-sql-lesson__eyebrow">' + escapeHtml(txt('learnSql', 'Learn SQL')) +
      '</span> <span class="dbx-sql-lesson__title">' + escapeHtml(options.title || txt('lessonTitle', 'This is what your question asks')) +
      '</span></span><span class="dbx-sql-lesson__chevron" aria-hidden="true">\u25be</span></button>' +
      '<div class="dbx-sql-lesson__body"><p class="dbx-sql-lesson__intro">' + escapeHtml(ready
        ? txt('lessonIntroReady', 'Here\u2019s the SQL for what you asked \u2014 each piece explained below, top to bottom.')
        : txt('lessonIntroEmpty', 'Pick a table and ask something. We\u2019ll turn it into SQL and walk you through every word.')) + '</p>' +
      (ready ? '<pre class="dbx-sql-lesson__code" tabindex="0">' + highlightSqlHtml(text) + '</pre>' : '') +
      (entries.length ? '<ul class="dbx-sql-lesson__glossary">' + glossaryItemsHtml(entries) + '</ul>' : '') +
      '</div></div>';
  }

  /* The quill-mode card above the answer pane follows every change of the builder. */
  function refreshGuidedPreview() {
    var card = $('dbx-guided-lesson');
    var intro = $('dbx-guided-lesson-intro');
    var code = $('dbx-guided-sql');
    var glossary = $('dbx-guided-lesson-glossary');
    if (!card) { return; }
    var sql = buildGuidedSql();
    var shown = sql;
    if (sql && state.guided.question === 'count_where') {
      shown = sql + '\n\n-- ' + txt('thenShowMatches', 'Then show matching data') + ':\n' + buildGuidedMatchRowsSql(1, state.guided.limit);
    }
    if (intro) {
      intro.textContent = sql ? txt('lessonIntroReady', 'Here\u2019s the SQL for what you asked \u2014 each piece explained below, top to bottom.')
        : txt('lessonIntroEmpty', 'Pick a table and ask something. We\u2019ll turn it into SQL and walk you through every word.');
    }
    if (code) {
      code.hidden = !sql;
      code.innerHTML = sql ? highlightSqlHtml(shown) : '';
    }
    if (glossary) {
      var entries = sql ? buildSqlGlossary(sql) : [];
      glossary.innerHTML = glossaryItemsHtml(entries);
      glossary.hidden = !entries.length;
    }
    card.classList.toggle('is-ready', !!sql);
    card.classList.toggle('is-empty', !sql);
  }

  /* ---- Answer cards ---- */

  function renderAnswerCard(card) {
    return '<div class="dbx-answer"><p class="dbx-answer__eyebrow">' + escapeHtml(card.eyebrow) + '</p>' +
      '<p class="dbx-answer__number' + (card.textValue ? ' dbx-answer__number--text' : '') + '">' + escapeHtml(card.number) + '</p>' +
      '<p class="dbx-answer__label">' + escapeHtml(card.label) + '</p>' +
      (card.meta ? '<p class="dbx-answer__meta">' + escapeHtml(card.meta) + '</p>' : '') + '</div>';
  }

  function foundInText(elapsedMs) {
    return txt('answeredIn', 'Found in %s').replace('%s', formatElapsedHuman(elapsedMs));
  }

  function answerTable() {
    return state.guided.table || state.activeTable || '';
  }

  var QUERY_TABLE_NAME = /\b(?:FROM|JOIN|UPDATE|INTO)\s+((?:`[^`]+`|"[^"]+"|\[[^\]]+\]|[A-Za-z0-9_$]+)(?:\s*\.\s*(?:`[^`]+`|"[^"]+"|\[[^\]]+\]|[A-Za-z0-9_$]+))?)/gi;

  /* The distinct tables a statement names, unquoted, in order; texts and comments in it name none. */
  function queryTableNames(sql) {
    var text = stripSqlComments(String(sql || '')).replace(/'(?:[^'\\]|\\.|'')*'/g, "''");
    var names = [];
    var match;
    QUERY_TABLE_NAME.lastIndex = 0;
    while ((match = QUERY_TABLE_NAME.exec(text)) !== null) {
      var name = match[1].split(/\s*\.\s*/).map(function (part) { return part.replace(/^[`"\[]|[`"\]]$/g, ''); }).join('.');
      if (names.indexOf(name) === -1) { names.push(name); }
    }
    return names;
  }

  /*
   * The table an answer card names: the one table of the statement that was run, or none when it
   * names several (or none); a result that does not carry its statement falls back to the table picked.
   */
  function cardTable(result) {
    var sql = result && typeof result.sql === 'string' ? result.sql : '';
    if (!sql.trim()) { return answerTable(); }
    var names = queryTableNames(sql);
    return names.length === 1 ? names[0] : '';
  }

  function countMatchText(g) {
    var shown = g.valueLabel || g.value || '';
    if (g.match === 'empty' || (g.match === 'equals' && isEmptyValueToken(g.value))) { return txt('hasNoValue', 'has no value'); }
    if (g.match === 'not_empty') { return txt('hasAValue', 'has a value'); }
    if (g.match === 'contains') { return txt('containsWord', 'contains') + ' ' + curlyQuoted(shown); }
    return txt('equalsWord', 'is') + ' ' + curlyQuoted(shown);
  }

  function countCardLabel(result) {
    var g = state.guided;
    var table = cardTable(result);
    if (state.queryMode === 'guided' && g.question === 'count_where' && g.column) {
      var label = txt('rowsWhere', 'records where') + ' ' + g.column + ' ' + countMatchText(g);
      return table ? label + ' ' + txt('inTable', 'in') + ' ' + friendlyTableLabel(table) : label;
    }
    return txt('rowsInTable', 'records in') + ' ' + (table ? friendlyTableLabel(table) : txt('thisTable', 'this table'));
  }

  function isCountColumnName(name) {
    var lower = String(name).toLowerCase();
    return ['matching_rows', 'total_rows', 'count', 'cnt'].indexOf(lower) !== -1 || lower.indexOf('count(') === 0;
  }

  function tryRenderCountAnswer(result) {
    var columns = (result && result.columns) || [];
    var rows = (result && result.rows) || [];
    if (columns.length !== 1 || rows.length !== 1) { return ''; }
    var value = (rows[0] || {})[columns[0]];
    if (!looksLikePlainNumber(value)) { return ''; }
    var quillCount = state.queryMode === 'guided' && (state.guided.question === 'count_all' || state.guided.question === 'count_where');
    if (!isCountColumnName(columns[0]) && !quillCount) { return ''; }
    return renderAnswerCard({
      eyebrow: txt('quickAnswer', 'Here\u2019s your answer'),
      number: formatHumanNumber(typeof value === 'string' ? value.trim() : value),
      label: countCardLabel(result),
      meta: foundInText(result.elapsed_ms)
    });
  }

  function tryRenderMostCommonAnswer(result) {
    var columns = (result && result.columns) || [];
    var rows = (result && result.rows) || [];
    if (state.queryMode !== 'guided' || state.guided.question !== 'most_common' || !rows.length || columns.length < 2) { return ''; }
    var valueColumn = columns[0];
    var countColumn = columns[1];
    columns.forEach(function (name) { if (String(name).toLowerCase() === 'times') { countColumn = name; } });
    var top = rows[0] || {};
    var raw = top[valueColumn];
    var text = raw === null || raw === undefined ? txt('null', 'NULL') : cellDisplayText(raw);
    if (text.length > MOST_COMMON_TEXT_MAX) { text = text.slice(0, MOST_COMMON_TEXT_MAX) + '\u2026'; }
    var table = cardTable(result);
    var label = txt('mostCommonIn', 'most often in') + ' ' + (state.guided.column || valueColumn) +
      (table ? ' \u00b7 ' + friendlyTableLabel(table) : '') + ' \u00b7 ' + formatHumanNumber(top[countColumn]) + ' ' +
      (Number(top[countColumn]) === 1 ? txt('mostCommonOnce', 'time') : txt('mostCommonTimes', 'times'));
    return renderAnswerCard({
      eyebrow: txt('mostCommonTop', 'Most common value'), number: text, textValue: true, label: label,
      meta: txt('mostCommonRank', 'Ranking below \u2014 highest first.') + ' \u00b7 ' + foundInText(result.elapsed_ms)
    });
  }

  /* ---- Follow-up rows behind a guided count ---- */

  function followupPageCount() {
    var followup = state.followup;
    return Math.max(1, Math.ceil(Math.max(followup.total, 1) / followup.perPage));
  }

  function followupHintText() {
    var followup = state.followup;
    if (!(followup.total > 0)) { return txt('noMatchingRows', 'No matching rows found.'); }
    var pages = Math.max(1, Math.ceil(followup.total / followup.perPage));
    if (pages === 1) { return txt('theseRowsMatch', 'These are the rows that matched your question.'); }
    return fillNumbered(txt('followupPageHint', 'showing page %1$s of about %2$s \u00b7 %3$s of %4$s matches'),
      [formatCountJs(followup.page), formatCountJs(pages), formatCountJs(followup.rows.length), formatCountJs(followup.total)]) +
      ' (' + txt('raiseLimitHint', 'use the slider below to browse more pages') + ')';
  }

  function setFollowupHint(text) {
    var hint = $('dbx-query-followup-hint');
    if (!hint) { return; }
    hint.textContent = text || '';
    hint.hidden = !text;
  }

  function showQueryFollowup(title, hint, columns, rows) {
    var section = $('dbx-query-followup');
    var heading = $('dbx-query-followup-title');
    var content = $('dbx-query-followup-content');
    if (section) { section.hidden = false; }
    if (heading) { heading.textContent = title; }
    setFollowupHint(hint);
    state.followup.columns = columns || [];
    state.followup.rows = rows || [];
    if (content) { content.innerHTML = renderDataTable(state.followup.columns, state.followup.rows); }
    renderFollowupActions();
    renderFollowupPager();
  }

  function countReplyTotal(data) {
    var row = data && Array.isArray(data.rows) && data.rows.length ? data.rows[0] || {} : {};
    var value = row.matching_rows !== undefined ? row.matching_rows : row.total_rows;
    var n = typeof value === 'number' ? value : (typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN);
    return isFinite(n) ? n : 0;
  }

  /* Runs the first page behind a guided count once the count has answered. */
  function startQueryFollowup(followup, countData) {
    var title = txt('matchingRowsTitle', 'Here\u2019s what matched');
    return ajax('sql_run', { sql: followup.sql }).then(function (reply) {
      if (!reply || !reply.success) {
        showQueryFollowup(title, failureMessage(reply), [], []);
        return;
      }
      var data = reply.data || {};
      var f = state.followup;
      f.active = true;
      f.table = followup.table;
      f.where = followup.where;
      f.pk = followup.pk || 'id';
      f.total = countReplyTotal(countData);
      f.page = 1;
      f.perPage = clampRowCount(followup.perPage || state.guided.limit || 50, 50);
      f.columns = data.columns || [];
      f.rows = data.rows || [];
      showQueryFollowup(title, followupHintText(), f.columns, f.rows);
    });
  }

  function renderFollowupPager() {
    var nav = $('dbx-query-followup-nav');
    if (!nav) { return; }
    var f = state.followup;
    if (!f.active || !(f.total > 0)) {
      nav.hidden = true;
      nav.innerHTML = '';
      return;
    }
    var pages = followupPageCount();
    var slider = f.total > f.perPage;
    var title = txt('showingPage', 'showing page') + ' ' + formatCountJs(f.page) + (slider ? ' ' + txt('ofAbout', 'of about') + ' ' + formatCountJs(pages) : '');
    var options = FOLLOWUP_PER_PAGE.map(function (n) {
      return '<option value="' + n + '"' + (n === f.perPage ? ' selected' : '') + '>' + n + '</option>';
    }).join('');
    var middle = slider
      ? '<div class="dbx-browse-nav__slider-wrap"><input type="range" class="dbx-browse-nav__slider" id="dbx-followup-slider" min="1" max="' + pages +
        '" step="1" value="' + f.page + '"><div class="dbx-browse-nav__ends"><span>' + escapeHtml(txt('start', 'Start')) + '</span><span>' +
        escapeHtml(txt('end', 'End')) + '</span></div><p class="dbx-browse-nav__pending" id="dbx-followup-pending" hidden>' +
        escapeHtml(txt('releaseToLoad', 'Release the mouse to load this page')) + '</p></div>'
      : '<p class="dbx-browse-nav__hint">' + escapeHtml(txt('onePageOnly', 'All rows fit on this page.')) + '</p>';
    nav.innerHTML = '<div class="dbx-browse-nav__top"><div class="dbx-browse-nav__status"><p class="dbx-browse-nav__title" id="dbx-followup-title">' +
      escapeHtml(title) + '</p><p class="dbx-browse-nav__hint">' + escapeHtml(txt('matchCount', '%s matches').replace('%s', formatCountJs(f.total))) + '</p></div>' +
      '<div class="dbx-browse-nav__rows"><label class="dbx-browse-nav__rows-label" for="dbx-followup-per-page">' + escapeHtml(txt('rowsShown', 'Show')) +
      '</label><select class="dbx-select" id="dbx-followup-per-page">' + options + '</select></div></div>' +
      '<div class="dbx-browse-nav__controls"><button type="button" class="dbx-browse-nav__btn" id="dbx-followup-prev"' + (f.page <= 1 ? ' disabled' : '') +
      '>\u2190 ' + escapeHtml(txt('back', 'Back')) + '</button>' + middle +
      '<button type="button" class="dbx-browse-nav__btn" id="dbx-followup-next"' + (f.page >= pages ? ' disabled' : '') + '>' +
      escapeHtml(txt('forward', 'Forward')) + ' \u2192</button></div>';
    nav.hidden = false;
  }

  function goFollowupPage(target) {
    var pages = followupPageCount();
    var n = parseInt(target, 10);
    if (!isFinite(n) || n < 1) { n = 1; }
    if (n > pages) { n = pages; }
    if (n === state.followup.page) { return Promise.resolve(); }
    return loadFollowupPage(n);
  }

  function loadFollowupPage(page) {
    var sql = buildFollowupPageSql(page, state.followup.perPage);
    if (!sql) { return Promise.resolve(); }
    var content = $('dbx-query-followup-content');
    if (content) { content.innerHTML = loadingHtml(drawLoadingLine('browse')); }
    return ajax('sql_run', { sql: sql }).then(function (reply) {
      if (!reply || !reply.success) {
        if (content) { content.innerHTML = '<div class="dbx-error">' + escapeHtml(failureMessage(reply)) + '</div>'; }
        return;
      }
      var data = reply.data || {};
      var f = state.followup;
      f.page = page;
      f.columns = data.columns || [];
      f.rows = data.rows || [];
      setFollowupHint(followupHintText());
      if (content) { content.innerHTML = renderDataTable(f.columns, f.rows); }
      renderFollowupActions();
      renderFollowupPager();
    }).catch(function () {
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

  function renderFollowupActions() {
    var holder = $('dbx-query-followup-actions');
    if (!holder) { return; }
    var button = function (id, label) {
      return '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" id="' + id + '">' + escapeHtml(label) + '</button>';
    };
    holder.innerHTML = button('dbx-followup-copy-ids', txt('copyIds', 'Copy IDs')) +
      button('dbx-followup-download-ids', txt('downloadIds', 'Download ID list')) +
      button('dbx-followup-download-csv', txt('downloadCsv', 'Download this page (CSV)'));
  }

  function downloadFollowupPage() {
    var f = state.followup;
    queryDownloadTextFile((f.table || 'rows') + '-page-' + f.page + '.csv', queryRowsToCsv(f.columns, f.rows), QUERY_CSV_TYPE);
    toast(txt('csvDownloaded', 'CSV downloaded'), 'success');
  }

  function exportFollowupIds(mode) {
    var sql = buildFollowupIdsSql();
    if (!sql) {
      toast(txt('noIdsToExport', 'No IDs to export.'), 'error');
      return Promise.resolve();
    }
    var f = state.followup;
    var filename = (f.table || 'rows') + '-' + (f.pk || 'id') + 's.txt';
    toast(txt('exportingIds', 'Collecting IDs\u2026'), 'success');
    return exportQueryValues(sql, mode, {
      empty: function () { return txt('noIdsToExport', 'No IDs to export.'); },
      filename: function () { return filename; },
      downloaded: function () { return txt('idsDownloaded', 'ID list downloaded'); },
      copied: function () { return txt('idsCopied', 'IDs copied to clipboard'); },
      truncated: function () { return txt('exportTruncated', 'Export hit the safety limit \u2014 not all rows were included.'); }
    });
  }

  function clearQueryFollowup() {
    var f = state.followup;
    f.active = false;
    f.table = '';
    f.where = '';
    f.total = 0;
    f.page = 1;
    f.columns = [];
    f.rows = [];
    var section = $('dbx-query-followup');
    if (section) { section.hidden = true; }
    ['dbx-query-followup-title', 'dbx-query-followup-hint', 'dbx-query-followup-content', 'dbx-query-followup-actions'].forEach(function (id) {
      var node = $(id);
      if (node) { node.innerHTML = ''; }
    });
    var nav = $('dbx-query-followup-nav');
    if (nav) {
      nav.innerHTML = '';
      nav.hidden = true;
    }
  }

  /* ---- Wiring ---- */

  function onFollowupSlide(slider) {
    var n = parseInt(slider.value, 10);
    var pending = $('dbx-followup-pending');
    var title = $('dbx-followup-title');
    if (pending) {
      pending.hidden = n === state.followup.page;
      pending.textContent = txt('releaseToLoad', 'Release the mouse to load this page') + ' (' + txt('showingPage', 'showing page') + ' ' + n + ')';
    }
    if (title) {
      title.textContent = [txt('showingPage', 'showing page'), formatCountJs(n), txt('ofAbout', 'of about'), formatCountJs(followupPageCount())].join(' ');
    }
  }

  function bindFollowup() {
    var section = $('dbx-query-followup');
    if (!section) { return; }
    section.addEventListener('click', function (event) {
      var button = event.target.closest('button');
      if (!button) { return; }
      var f = state.followup;
      if (button.id === 'dbx-followup-prev') { goFollowupPage(f.page - 1); }
      if (button.id === 'dbx-followup-next') { goFollowupPage(f.page + 1); }
      if (button.id === 'dbx-followup-copy-ids') { exportFollowupIds('copy'); }
      if (button.id === 'dbx-followup-download-ids') { exportFollowupIds('download'); }
      if (button.id === 'dbx-followup-download-csv') { downloadFollowupPage(); }
    });
    section.addEventListener('input', function (event) {
      if (event.target.id === 'dbx-followup-slider') { onFollowupSlide(event.target); }
    });
    section.addEventListener('change', function (event) {
      if (event.target.id === 'dbx-followup-slider') {
        var pending = $('dbx-followup-pending');
        if (pending) { pending.hidden = true; }
        goFollowupPage(event.target.value);
      }
      if (event.target.id === 'dbx-followup-per-page') {
        state.followup.perPage = clampRowCount(event.target.value, 50);
        loadFollowupPage(1);
      }
    });
  }

  function bindAnswerCards() {
    setLessonOpen(isLessonOpen());
    var app = $('dbx-app');
    if (app) {
      app.addEventListener('click', function (event) {
        if (!event.target.closest('.dbx-sql-lesson__toggle')) { return; }
        event.preventDefault();
        toggleLessonOpen();
      });
    }
    bindFollowup();
  }
