  /* ------------------------------------------------------------------ */
  /* Pills and value formatting                                          */
  /* ------------------------------------------------------------------ */

  function toNumber(value) {
    var number = Number(value);
    return (typeof value === 'boolean' || value === null || value === '' || !isFinite(number)) ? 0 : number;
  }

  /* Rounds half up to one decimal and prints the shortest form (1.0 becomes 1). */
  function oneDecimal(value) {
    return String(Math.round(value * 10 + 1e-9) / 10);
  }

  function formatBytesJs(bytes) {
    var value = toNumber(bytes);
    if (value < 1024) { return value + ' B'; }
    var units = ['KB', 'MB', 'GB', 'TB'];
    var unit = 0;
    value = value / 1024;
    while (value >= 1024 && unit < units.length - 1) {
      value = value / 1024;
      unit++;
    }
    return oneDecimal(value) + ' ' + units[unit];
  }

  function formatCountJs(value) {
    var digits = String(Math.floor(Math.abs(toNumber(value))));
    if (/e/i.test(digits)) { digits = BigInt(Math.floor(Math.abs(toNumber(value)))).toString(); }
    return digits.replace(/\B(?=(\d{3})+(?!\d))/g, "'");
  }

  function isApproxEntry(entry) {
    return !!(entry && (entry.rows_approx === true || (typeof entry.rows_label === 'string' && entry.rows_label.charAt(0) === '~')));
  }

  function formatRecordsPill(entry) {
    var rows = entry && entry.rows !== undefined && entry.rows !== null ? entry.rows : 0;
    return (isApproxEntry(entry) ? '~' : '') + formatCountJs(rows);
  }

  function formatHumanNumber(value) {
    if (value === null || value === undefined) { return ''; }
    var number = typeof value === 'number' ? value : (typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN);
    if (typeof value === 'boolean' || !isFinite(number)) { return String(value); }
    var whole = formatCountJs(Math.floor(Math.abs(number)));
    var text = String(Math.abs(number));
    var fraction = '';
    var point = text.indexOf('.');
    if (point !== -1 && !/e/i.test(text)) {
      fraction = text.slice(point + 1).replace(/0+$/, '').slice(0, 2);
    }
    return (number < 0 ? '-' : '') + whole + (fraction ? '.' + fraction : '');
  }

  function formatElapsedHuman(ms) {
    var value = toNumber(ms);
    if (value < 1000) { return Math.round(value) + ' ' + txt('msShort', 'ms'); }
    return oneDecimal(value / 1000) + ' ' + txt('secondsShort', 'seconds');
  }

  /* A binary value (a blob, bytea or MySQL binary column) travels from the host as {hex: digits}:
     its bytes, which the exports write; the grid and the answer cards show its size instead. */
  function isBinaryValue(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value) && typeof value.hex === 'string' &&
      Object.keys(value).length === 1;
  }

  function binaryValueLabel(value) {
    return '<blob ' + Math.floor(value.hex.length / 2) + ' bytes>';
  }

  /* How a cell reads on screen: a binary value as its size, a list or object as its JSON text. */
  function cellDisplayText(value) {
    if (isBinaryValue(value)) { return binaryValueLabel(value); }
    return typeof value === 'object' ? JSON.stringify(value) : String(value);
  }

  function looksLikePlainNumber(value) {
    if (value === null || value === undefined || value === '') { return false; }
    if (typeof value === 'number') { return isFinite(value); }
    if (typeof value !== 'string') { return false; }
    return /^-?\d+(\.\d+)?$/.test(value.trim());
  }

  var TIMESTAMP_SEGMENTS = ['time', 'timestamp', 'created', 'updated', 'modified', 'scheduled', 'expire', 'expires', 'deleted', 'published'];

  function looksLikeTimestampColumn(name) {
    var lower = String(name === null || name === undefined ? '' : name).toLowerCase();
    if (!lower) { return false; }
    if (lower === 'time' || lower === 'timestamp' || lower === 'datetime' || lower === 'date') { return true; }
    var segments = lower.split('_');
    for (var i = 0; i < TIMESTAMP_SEGMENTS.length; i++) {
      if (segments.indexOf(TIMESTAMP_SEGMENTS[i]) !== -1) { return true; }
    }
    return /(_at|_ts|_gmt|_utc)$/.test(lower);
  }

  var SECONDS_FROM = 1000000000;
  var SECONDS_UNTIL = 4102444800;

  function looksLikeUnixTimestamp(value) {
    if (value === null || value === undefined || value === '' || typeof value === 'boolean') { return false; }
    var number = Number(value);
    if (!isFinite(number) || number <= 0) { return false; }
    if (number >= SECONDS_FROM && number < SECONDS_UNTIL) { return 's'; }
    if (number >= SECONDS_FROM * 1000 && number < SECONDS_UNTIL * 1000) { return 'ms'; }
    return false;
  }

  function shouldFormatAsDatetime(value, columnName) {
    var unit = looksLikeUnixTimestamp(value);
    if (!unit) { return false; }
    if (looksLikeTimestampColumn(columnName)) { return true; }
    return unit === 's' && String(value).indexOf('.') !== -1;
  }

  function pad2(n) { return n < 10 ? '0' + n : String(n); }

  function formatUnixAsDatetime(value) {
    var unit = looksLikeUnixTimestamp(value);
    if (!unit) { return String(value); }
    var ms = unit === 'ms' ? Number(value) : Number(value) * 1000;
    var date = new Date(ms);
    if (isNaN(date.getTime())) { return String(value); }
    return date.getFullYear() + '-' + pad2(date.getMonth() + 1) + '-' + pad2(date.getDate()) + ' ' +
      pad2(date.getHours()) + ':' + pad2(date.getMinutes()) + ':' + pad2(date.getSeconds());
  }

  function friendlyTableLabel(name) {
    return String(name === null || name === undefined ? '' : name).replace(/_/g, ' ');
  }

  function tableIconHtml(extraClass) {
    return '<i class="fa-solid fa-table' + (extraClass ? ' ' + escapeHtml(extraClass) : '') + '" aria-hidden="true"></i>';
  }

  function pillHtml(pill) {
    var classes = 'dbx-pill' + (pill.mod ? ' dbx-pill--' + pill.mod : '');
    var attrs = ' class="' + escapeHtml(classes) + '"';
    if (pill.tip) { attrs += ' data-dbx-tip="' + escapeHtml(pill.tip) + '"'; }
    if (pill.label) { attrs += ' aria-label="' + escapeHtml(pill.label + ': ' + pill.value) + '"'; }
    var inner = pill.icon
      ? '<i class="fa-solid ' + escapeHtml(pill.icon) + ' dbx-pill__icon" title="' + escapeHtml(pill.label || '') + '"></i>'
      : '<span class="dbx-pill__label">' + escapeHtml(pill.label || '') + '</span>';
    inner += '<span class="dbx-pill__value">' + escapeHtml(pill.value) + '</span>';
    if (pill.tip) { inner += '<span class="dbx-pill__hint" aria-hidden="true">?</span>'; }
    return '<span' + attrs + '>' + inner + '</span>';
  }

  var tipEl = null;
  var tipHideTimer = null;

  function tipElement() {
    if (!tipEl) {
      tipEl = root.document.createElement('div');
      tipEl.className = 'dbx-tip';
      tipEl.setAttribute('role', 'tooltip');
      tipEl.hidden = true;
      root.document.body.appendChild(tipEl);
    }
    return tipEl;
  }

  function showTip(anchor) {
    var text = anchor.getAttribute('data-dbx-tip');
    if (!text) { return; }
    clearTimeout(tipHideTimer);
    var tip = tipElement();
    tip.textContent = text;
    tip.hidden = false;
    tip.classList.add('is-visible');
    var margin = 10;
    var rect = anchor.getBoundingClientRect();
    var width = tip.offsetWidth;
    var height = tip.offsetHeight;
    var top = rect.bottom + 8;
    if (top + height + margin > root.innerHeight) { top = rect.top - height - 8; }
    top = Math.max(margin, top);
    var left = rect.left + rect.width / 2 - width / 2;
    left = Math.max(margin, left);
    if (left + width + margin > root.innerWidth) { left = root.innerWidth - width - margin; }
    tip.style.top = Math.round(top) + 'px';
    tip.style.left = Math.round(left) + 'px';
    var arrow = Math.min(Math.max(rect.left + rect.width / 2 - left, 16), width - 16);
    tip.style.setProperty('--dbx-tip-arrow', Math.round(arrow) + 'px');
    tip.classList.toggle('dbx-tip--above', top + height <= rect.top);
  }

  function hideTip() {
    clearTimeout(tipHideTimer);
    if (!tipEl) { return; }
    tipEl.hidden = true;
    tipEl.classList.remove('is-visible');
  }

  function bindPillTips(container) {
    if (!container) { return; }
    container.querySelectorAll('[data-dbx-tip]').forEach(function (el) {
      if (el.dataset.dbxTipBound === '1') { return; }
      el.dataset.dbxTipBound = '1';
      if (!el.hasAttribute('tabindex')) { el.setAttribute('tabindex', '0'); }
      el.addEventListener('pointerenter', function () { showTip(el); });
      el.addEventListener('pointerleave', function () {
        clearTimeout(tipHideTimer);
        tipHideTimer = setTimeout(hideTip, 80);
      });
      el.addEventListener('focus', function () { showTip(el); });
      el.addEventListener('blur', hideTip);
    });
  }

  function engineTip(engine) {
    var lower = String(engine || '').toLowerCase();
    if (lower === 'innodb') { return txt('tipInnoDB', 'InnoDB is the modern MySQL storage engine. Safe for concurrent edits, supports transactions, recovers well after a crash. Seeing InnoDB is normal and good.'); }
    if (lower === 'myisam') { return txt('tipMyISAM', 'MyISAM is an older engine. Weaker with concurrent writes and crash recovery. Prefer InnoDB for web applications.'); }
    if (lower === 'memory' || lower === 'heap') { return txt('tipMemory', 'MEMORY tables live in RAM only — very fast, but data is lost when MySQL restarts.'); }
    if (lower === 'elasticsearch' || lower === 'elastic' || lower === 'es') { return txt('tipElasticsearch', 'Elasticsearch index — documents live in a search index, not a SQL table. Structure shows field mappings.'); }
    return txt('tipEngineGeneric', 'Storage engine = how MySQL stores and locks data in this table.');
  }

  function collationTip(collation) {
    var lower = String(collation || '').toLowerCase();
    if (lower.indexOf('utf8mb4') === 0) {
      var tip = txt('tipUtf8mb4', 'utf8mb4 stores full Unicode text, including emoji. Recommended for web applications.');
      if (lower.indexOf('unicode_ci') !== -1) { return tip + ' ' + txt('tipUnicodeCi', '“unicode_ci” = case-insensitive sorting with solid multilingual rules.'); }
      if (lower.indexOf('general_ci') !== -1) { return tip + ' ' + txt('tipGeneralCi', '“general_ci” = simpler older sorting. Often fine, but unicode_ci is usually preferred.'); }
      if (lower.indexOf('unicode_520_ci') !== -1) { return tip + ' ' + txt('tipUnicode520', '“unicode_520_ci” uses newer Unicode sorting rules — also a solid modern choice.'); }
      return tip;
    }
    if (lower.indexOf('utf8') === 0 && lower.indexOf('utf8mb4') === -1) { return txt('tipUtf8Old', 'Older MySQL “utf8” cannot store emoji. Prefer utf8mb4 for web applications.'); }
    if (lower.indexOf('latin1') === 0) { return txt('tipLatin1', 'latin1 is a legacy Western charset. Prefer utf8mb4 for modern web sites.'); }
    return txt('tipCollationGeneric', 'Collation controls how text is compared and sorted. For web applications, utf8mb4_*_ci is usually best.');
  }

  /* The InnoDB explanation belongs to MySQL; other engines estimate for reasons of their own. */
  function approxRecordsTip() {
    if (connectedEngine() === 'mysql' && !isElasticsearch()) {
      return txt('tipRecordsApprox', 'Record counts for InnoDB are estimates (the ~). Exact counting on huge tables is slow, so MySQL shows a fast approximate number.');
    }
    return txt('tipRecordsEstimate', 'This record count is the database’s own estimate (the ~): counting a huge table exactly is slow.');
  }

  function tableMetaPills(entry) {
    var pills = [{
      label: txt('records', 'Records'),
      value: formatRecordsPill(entry),
      tip: isApproxEntry(entry) ? approxRecordsTip() : txt('tipRecordsExact', 'How many records are stored in this table.'),
      icon: 'fa-book-open', mod: 'primary'
    }];
    if (entry.size_label) {
      pills.push({ label: txt('size', 'Size'), value: entry.size_label, tip: txt('tipSize', 'Disk space used by this table’s data + indexes.'), icon: 'fa-hard-drive', mod: 'success' });
    }
    if (entry.engine) {
      pills.push({ label: txt('engine', 'Engine'), value: entry.engine, tip: engineTip(entry.engine), icon: 'fa-gears', mod: 'engine' });
    }
    if (entry.collation) {
      pills.push({ label: txt('collation', 'Collation'), value: entry.collation, tip: collationTip(entry.collation), icon: 'fa-language', mod: 'collation' });
    }
    if (entry.data_free_label && entry.data_free_label !== '—') {
      pills.push({ label: txt('overhead', 'Overhead'), value: entry.data_free_label, tip: txt('tipOverhead', 'Free space inside the table file after deletes/updates. On InnoDB this is usually reused later — not automatically bad.'), icon: 'fa-recycle', mod: 'warn' });
    }
    return pills;
  }

  function renderTableMetaPills(entry) {
    var container = $('dbx-active-meta');
    if (!container) { return; }
    if (!entry) { container.innerHTML = ''; return; }
    container.innerHTML = tableMetaPills(entry).map(pillHtml).join('');
    bindPillTips(container);
  }

  function setActiveTableTitle(label, asTable) {
    var badge = $('dbx-active-table');
    if (!badge) { return; }
    var text = label ? String(label) : '—';
    badge.classList.toggle('dbx-badge--table', !!asTable);
    badge.classList.toggle('dbx-badge--plain', !asTable);
    badge.innerHTML = tableIconHtml('dbx-badge__icon') + '<span class="dbx-badge__label">' + escapeHtml(text) + '</span>';
  }

  function isElasticsearch() {
    var engine = String(vars.engine || '').toLowerCase();
    return engine === 'elasticsearch' || engine === 'elastic' || engine === 'es';
  }

  function applyElasticsearchUi() {
    var es = isElasticsearch();
    if (root.document.body) { root.document.body.classList.toggle('dbx-engine-elasticsearch', es); }
    root.document.querySelectorAll('.dbx-query-mode').forEach(function (button) {
      var mode = button.getAttribute('data-query-mode');
      if (mode === 'guided' || mode === 'ai') { button.hidden = es; }
    });
    var editor = $('dbx-sql-input');
    if (editor) {
      if (!editor.hasAttribute('data-default-placeholder')) {
        editor.setAttribute('data-default-placeholder', editor.getAttribute('placeholder') || '');
      }
      editor.setAttribute('placeholder', es ? txt('esqlPlaceholder', 'FROM my-index | LIMIT 20') : editor.getAttribute('data-default-placeholder'));
      var label = root.document.querySelector('label[for="dbx-sql-input"]');
      if (label) { label.textContent = es ? txt('esqlLabel', 'ES|QL') : 'SQL'; }
    }
    if (es) {
      state.editMode = false;
      if (state.queryMode === 'guided' || state.queryMode === 'ai') { setQueryMode('sql'); }
    }
    syncModeBadge();
    syncSqlHint();
  }

