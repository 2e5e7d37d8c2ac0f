/*
 * The explorer: sidebar, overview, structure, browse grid and the Ask workspace.
 * It talks to the host only through `ajax` (form posts that the transport bridge
 * answers). Every text that comes from a database, a profile or an error reaches the
 * DOM as text: through textContent, or through escapeHtml where markup is built.
 */
(function (root) {
  'use strict';

  var vars = root.quillboxVars || {};

  /* ------------------------------------------------------------------ */
  /* Shared page services                                                */
  /* ------------------------------------------------------------------ */

  function $(id) {
    return root.document ? root.document.getElementById(id) : null;
  }

  function escapeHtml(value) {
    if (value === null || value === undefined) { return ''; }
    return String(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#039;');
  }

  /* Reads a text from the string bag each time, so a language change shows at the next draw. */
  function txt(key, fallback) {
    var bag = vars.i18n || {};
    var value = bag[key];
    return (typeof value === 'string' && value !== '') ? value : fallback;
  }

  function txtList(key) {
    var bag = vars.i18n || {};
    var value = bag[key];
    return Array.isArray(value) ? value.filter(function (line) { return typeof line === 'string' && line; }) : [];
  }

  function fillNumbered(template, values) {
    var text = String(template);
    values.forEach(function (value, index) {
      var n = index + 1;
      text = text.split('%' + n + '$d').join(String(value)).split('%' + n + '$s').join(String(value));
    });
    return text;
  }

  function toast(message, type) {
    var container = $('dbx-toasts');
    if (!container) { return; }
    var kind = type || 'success';
    var node = root.document.createElement('div');
    node.className = 'dbx-toast dbx-toast--' + kind;
    node.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    node.textContent = String(message === undefined || message === null ? '' : message);
    container.appendChild(node);
    setTimeout(function () { if (node.parentNode) { node.parentNode.removeChild(node); } }, 3200);
  }

  function storageGet(key) {
    try { return root.localStorage.getItem(key); } catch (e) { return null; }
  }

  function storageSet(key, value) {
    try { root.localStorage.setItem(key, value); return true; } catch (e) { return false; }
  }

  function storageRemove(key) {
    try { root.localStorage.removeItem(key); } catch (e) { /* Storage is optional. */ }
  }

  function ajax(subAction, data) {
    var params = new URLSearchParams();
    params.set('action', 'quillbox_ajax');
    params.set('sub_action', subAction);
    params.set('nonce', vars.nonce || '');
    Object.keys(data || {}).forEach(function (key) {
      var value = data[key];
      if (value === undefined || value === null) { return; }
      params.set(key, String(value));
    });
    return root.fetch(vars.ajaxUrl || '', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      credentials: 'same-origin',
      body: params
    }).then(function (response) { return response.json(); });
  }

  function failureMessage(reply) {
    var message = reply && reply.data && reply.data.message;
    return (typeof message === 'string' && message !== '') ? message : txt('error', 'Something went wrong.');
  }

  /* ---- Loading placeholders ---- */

  var LOADING_KINDS = {
    tables: 'loadingTables',
    structure: 'loadingStructure',
    browse: 'loadingBrowse',
    query: 'loadingQuery',
    deep: 'loadingDeepAlt'
  };

  function cleanLoadingLine(text) {
    return String(text || '').replace(/\s+$/, '').replace(/(…|\.{2,})$/, '').replace(/\s+$/, '');
  }

  function drawLoadingLine(kind) {
    var key = LOADING_KINDS[kind];
    var lines = key ? txtList(key) : [];
    if (!lines.length) { return txt('loading', 'Loading…'); }
    return lines[Math.floor(Math.random() * lines.length)];
  }

  function loadingHtml(message, extraClass) {
    return '<div class="dbx-loading' + (extraClass ? ' ' + escapeHtml(extraClass) : '') + '">' +
      '<span class="dbx-loading__face" aria-hidden="true">🤪</span>' +
      '<span class="dbx-loading__msg">' + escapeHtml(cleanLoadingLine(message)) + '</span>' +
      '<span class="dbx-loading__dots" aria-hidden="true"><span>.</span><span>.</span><span>.</span></span>' +
      '</div>';
  }

  function setLoading(element, on, kind) {
    if (!element) { return; }
    if (on) {
      element.innerHTML = loadingHtml(drawLoadingLine(kind), 'dbx-loading--pane');
      element.classList.add('is-loading');
    } else {
      element.classList.remove('is-loading');
    }
  }

  function setLoadingMessage(element, text) {
    if (!element) { return; }
    var holder = element.classList.contains('dbx-loading') ? element : element.querySelector('.dbx-loading');
    if (!holder) {
      element.innerHTML = loadingHtml(text);
      return;
    }
    var msg = holder.querySelector('.dbx-loading__msg');
    if (msg) { msg.textContent = cleanLoadingLine(text); }
    if (!holder.querySelector('.dbx-loading__dots')) {
      holder.insertAdjacentHTML('beforeend', '<span class="dbx-loading__dots" aria-hidden="true"><span>.</span><span>.</span><span>.</span></span>');
    }
  }

  function startLoadingMessages(element, kind) {
    setLoadingMessage(element, drawLoadingLine(kind));
  }

  /* Lines do not rotate, so there is nothing to stop; kept for callers that pair the two. */
  function stopLoadingMessages() {}

  /* ---- Autofill guard for the filter inputs ---- */

  var GUARD_ATTRS = {
    autocomplete: 'off', autocapitalize: 'off', autocorrect: 'off', spellcheck: 'false',
    'data-lpignore': 'true', 'data-1p-ignore': 'true', 'data-form-type': 'other'
  };

  function guardFilterInput(element) {
    if (!element || element.getAttribute('data-dbx-autofill-guard') === '1') { return; }
    element.setAttribute('data-dbx-autofill-guard', '1');
    Object.keys(GUARD_ATTRS).forEach(function (name) { element.setAttribute(name, GUARD_ATTRS[name]); });
    element.readOnly = true;
    var unlock = function () { element.readOnly = false; };
    element.addEventListener('pointerdown', unlock);
    element.addEventListener('focus', unlock);
    element.addEventListener('blur', function () {
      setTimeout(function () {
        if (root.document.activeElement !== element) { element.readOnly = true; }
      }, 0);
    });
  }

  function guardExplorerFilterInputs() {
    ['dbx-table-search', 'dbx-sidebar-filter-input', 'dbx-guided-table-search'].forEach(function (id) {
      guardFilterInput($(id));
    });
  }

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

  function tableMetaPills(entry) {
    var pills = [{
      label: txt('records', 'Records'),
      value: formatRecordsPill(entry),
      tip: isApproxEntry(entry)
        ? txt('tipRecordsApprox', 'Record counts for InnoDB are estimates (the ~). Exact counting on huge tables is slow, so MySQL shows a fast approximate number.')
        : txt('tipRecordsExact', 'How many records are stored in this table.'),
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

  /* ------------------------------------------------------------------ */
  /* Explorer state and life cycle                                       */
  /* ------------------------------------------------------------------ */

  function freshBrowseState(perPage) {
    return {
      page: 1, perPage: perPage || 50, orderBy: '', order: 'ASC', search: '',
      columns: [], rows: [], pkColumns: [], visibleColumns: null,
      columnPickerOpen: false, columnPrefs: {}, keepSearchFocus: false
    };
  }

  function freshState() {
    return {
      tables: [],
      totals: { tableCount: 0, sizeLabel: '', rowsLabel: '' },
      activeTable: null,
      view: 'overview',
      activeTab: 'structure',
      editMode: !!vars.editMode,
      selectedTables: {},
      selectionOrder: [],
      overviewSort: { key: 'rows', dir: 'DESC' },
      browse: freshBrowseState(50),
      followup: { active: false, table: '', where: '', pk: 'id', total: 0, page: 1, perPage: 50, columns: [], rows: [] },
      structureCache: {},
      valueOptionsCache: {},
      filter: '',
      sidebarFilter: '',
      sidebarFilterOpen: false,
      queryMode: 'guided',
      ai: { messages: [], focusTable: '', sending: false, msgFloor: 0 },
      savedQueries: (vars.savedQueries || []).slice(),
      pendingSaveSql: '',
      database: vars.dbName || '',
      prefix: '',
      lastSqlResult: { sql: '', columns: [], rows: [], singleColumn: false },
      guided: {
        question: 'show_rows', table: '', columns: [], match: 'equals', column: '', value: '', valueLabel: '',
        valueOptions: [], valueOptionsTruncated: false, valueOptionsLoading: false, limit: 50
      }
    };
  }

  var state = freshState();
  var els = {};
  var maxRows = Number(vars.maxRows) || 200;
  var started = false;
  var browseRequestId = 0;
  var browseSearchTimer = null;
  var knownColumnsByTable = {};
  var editModeConfirm = vars.editModeConfirm || 'Edit-Mode';

  var EL_IDS = {
    app: 'dbx-app', dbName: 'dbx-db-name', tableCount: 'dbx-table-count', modeBadge: 'dbx-mode-badge',
    sidebarHome: 'dbx-sidebar-home', sidebarDb: 'dbx-sidebar-db', sidebarSort: 'dbx-sidebar-sort',
    sidebarFilterToggle: 'dbx-sidebar-filter-toggle', sidebarPrefix: 'dbx-sidebar-prefix',
    sidebarFilter: 'dbx-sidebar-filter', sidebarFilterInput: 'dbx-sidebar-filter-input',
    sidebarFilterClear: 'dbx-sidebar-filter-clear', sidebarLoading: 'dbx-sidebar-loading', tableList: 'dbx-table-list',
    overview: 'dbx-overview', overviewSummary: 'dbx-overview-summary', overviewBulk: 'dbx-overview-bulk',
    overviewBulkCount: 'dbx-overview-bulk-count', bulkOptimize: 'dbx-bulk-optimize', bulkErase: 'dbx-bulk-erase',
    bulkDelete: 'dbx-bulk-delete', bulkExport: 'dbx-bulk-export', tableSearch: 'dbx-table-search',
    overviewContent: 'dbx-overview-content', panel: 'dbx-panel', backOverview: 'dbx-back-overview',
    activeTable: 'dbx-active-table', activeMeta: 'dbx-active-meta', queryModes: 'dbx-query-modes',
    structureContent: 'dbx-structure-content', browseNav: 'dbx-browse-nav', browseContent: 'dbx-browse-content',
    editModeModal: 'dbx-edit-mode-modal', editModeConfirm: 'dbx-edit-mode-confirm', editModeConfirmBtn: 'dbx-edit-mode-confirm-btn',
    confirmModal: 'dbx-confirm-modal', confirmTitle: 'dbx-confirm-title', confirmText: 'dbx-confirm-text',
    confirmTable: 'dbx-confirm-table', confirmOk: 'dbx-confirm-ok', sqlInput: 'dbx-sql-input', sqlHint: 'dbx-sql-hint',
    queryEmpty: 'dbx-query-empty', termsModal: 'dbx-terms-modal', thanksModal: 'dbx-thanks-modal'
  };

  function cacheEls() {
    Object.keys(EL_IDS).forEach(function (name) { els[name] = $(EL_IDS[name]); });
  }

  function startWhenReady() {
    root.document.addEventListener('quillbox-ready', onDesktopReady);
    if (root.quillboxDesktopReady === true) { onDesktopReady(); }
  }

  function onDesktopReady() {
    if (!started) {
      started = true;
      init();
    } else {
      resetForNewConnection();
    }
  }

  function init() {
    if (!$('dbx-app')) { return; }
    state.editMode = !!vars.editMode;
    state.database = vars.dbName || '';
    state.savedQueries = (vars.savedQueries || []).slice();
    cacheEls();
    guardExplorerFilterInputs();
    syncModeBadge();
    syncSidebarSortUi();
    syncSidebarFilterUi();
    bindEvents();
    setQueryMode(isElasticsearch() ? 'sql' : 'guided');
    applyElasticsearchUi();
    if (els.queryModes) { els.queryModes.hidden = state.activeTab !== 'query'; }
    loadTables().then(startTourLater, startTourLater);
  }

  /* The guided tour belongs to the extras; it starts only when that feature is present. */
  function startTourLater() {
    if (vars.tourPending && typeof root.quillboxStartTour === 'function') {
      setTimeout(function () { root.quillboxStartTour(); }, 400);
    }
  }

  function resetForNewConnection() {
    maxRows = Number(vars.maxRows) || 200;
    var keepSort = state.overviewSort;
    var keepPrefix = state.prefix;
    hideTip();
    browseRequestId++;
    clearTimeout(browseSearchTimer);
    browseSearchTimer = null;
    knownColumnsByTable = {};
    state = freshState();
    state.overviewSort = keepSort;
    state.prefix = keepPrefix;
    syncModeBadge();
    syncSidebarSortUi();
    if (els.tableSearch) { els.tableSearch.value = ''; }
    if (els.sidebarFilterInput) { els.sidebarFilterInput.value = ''; }
    syncSidebarFilterUi();
    setQueryMode(isElasticsearch() ? 'sql' : 'guided');
    applyElasticsearchUi();
    if (els.queryModes) { els.queryModes.hidden = true; }
    setTab('structure', { silent: true });
    if (els.browseNav) { els.browseNav.innerHTML = ''; }
    if (els.browseContent) { els.browseContent.innerHTML = ''; }
    if (els.structureContent) { els.structureContent.innerHTML = ''; }
    showOverview();
    loadTables();
  }

  /* ---- Hooks of the Ask workspace; its own scripts replace the minimal forms here. ---- */

  function setQueryMode(mode) {
    state.queryMode = mode === 'sql' || mode === 'ai' ? mode : 'guided';
    root.document.querySelectorAll('.dbx-query-mode').forEach(function (button) {
      button.classList.toggle('is-active', button.getAttribute('data-query-mode') === state.queryMode);
    });
    var guided = $('dbx-guided');
    var sql = $('dbx-sql');
    var ai = $('dbx-ai');
    if (guided) { guided.hidden = state.queryMode !== 'guided'; }
    if (sql) { sql.hidden = state.queryMode !== 'sql'; }
    if (ai) { ai.hidden = state.queryMode !== 'ai'; }
  }

  function syncSqlHint() {
    var hint = $('dbx-sql-hint');
    if (!hint) { return; }
    if (isElasticsearch()) {
      hint.textContent = txt('sqlHintEsql', 'ES|QL — e.g. FROM my-index | WHERE status == "active" | LIMIT 20. Read-only.');
    } else if (state.editMode) {
      hint.textContent = txt('sqlHintEditMode', 'Edit-Mode: SELECT, SHOW, DESCRIBE, EXPLAIN, INSERT, UPDATE, DELETE, REPLACE, DROP, ALTER, CREATE, TRUNCATE… SELECT capped at 200 rows.');
    } else {
      hint.textContent = txt('sqlHintReadOnly', 'Allowed: SELECT, SHOW, DESCRIBE, EXPLAIN. Results capped at 200 rows.');
    }
  }

  function populateGuidedTables() {}

  function closeAllExportMenus() {
    root.document.querySelectorAll('.dbx-export-menu').forEach(function (menu) { menu.hidden = true; });
  }

  /* ---- Page-wide event wiring ---- */

  function bindEvents() {
    root.document.addEventListener('keydown', function (event) {
      if (event.key !== 'Escape') { return; }
      if (els.confirmModal && !els.confirmModal.hidden) { closeConfirmModal(); return; }
      if (els.termsModal && !els.termsModal.hidden) { els.termsModal.hidden = true; return; }
      if (els.thanksModal && !els.thanksModal.hidden) { els.thanksModal.hidden = true; }
    });
    root.document.addEventListener('click', function (event) {
      if (!event.target.closest('.dbx-export-wrap')) { closeAllExportMenus(); }
    });
    root.addEventListener('resize', closeAllExportMenus);
    root.document.addEventListener('scroll', closeAllExportMenus, true);
    if (els.tableList) { els.tableList.addEventListener('click', handleOpenClick); }
    if (els.overviewContent) {
      els.overviewContent.addEventListener('click', handleOverviewClick);
      els.overviewContent.addEventListener('change', handleOverviewChange);
    }
    bindSidebar();
    bindOverviewFilter();
    bindConfirmModal();
    bindDetailPanel();
    bindEditMode();
    bindBrowseGrid();
  }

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

  function loadTables() {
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
      applyTableList(reply.data || {});
    }).catch(function () {
      setLoading(els.overviewContent, false);
      if (els.sidebarLoading) { els.sidebarLoading.hidden = true; }
      if (els.tableList) { els.tableList.hidden = false; }
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

  function applyTableList(data) {
    state.tables = Array.isArray(data.tables) ? data.tables : [];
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
    if (els.tableCount) {
      els.tableCount.textContent = (Number(data.table_count) || 0) + ' ' + txt('tablesSummary', 'Tables').toLowerCase();
    }
    renderTableList();
    syncSidebarSortUi();
    populateGuidedTables();
    showOverview();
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
    return list.map(function (table, index) { return { table: table, index: index }; }).sort(function (a, b) {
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
      renderOverview();
      renderTableList();
      syncSidebarSortUi();
      return;
    }
    handleOpenClick(event);
  }

  function handleOpenClick(event) {
    var target = event.target;
    if (target.closest('[data-export-format]')) { return; }
    var importButton = target.closest('[data-table-import]');
    if (importButton) {
      closeAllExportMenus();
      if (typeof root.quillboxBeginTableImport === 'function') { root.quillboxBeginTableImport(importButton.getAttribute('data-table')); }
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

  /* ---- Table actions and the confirm dialog ---- */

  function connectedEngine(name) {
    var engine = String(name === undefined ? (vars.engine || '') : name).toLowerCase();
    if (engine === 'postgres' || engine === 'postgresql' || engine === 'pg') { return 'postgres'; }
    if (engine === 'sqlite' || engine === 'sqlite3') { return 'sqlite'; }
    return 'mysql';
  }

  function quoteIdentifier(name, engine) {
    var quote = engine === 'mysql' ? '`' : '"';
    return quote + String(name).split(quote).join(quote + quote) + quote;
  }

  /* Each engine gets its own form of the three statements; SQLite has neither OPTIMIZE nor TRUNCATE. */
  function tableActionSql(action, tableName, engineName) {
    var engine = connectedEngine(engineName);
    var ident = quoteIdentifier(tableName, engine);
    var forms = {
      mysql: { optimize: 'OPTIMIZE TABLE ' + ident, empty: 'TRUNCATE TABLE ' + ident, drop: 'DROP TABLE ' + ident },
      postgres: { optimize: 'VACUUM ANALYZE ' + ident, empty: 'TRUNCATE TABLE ' + ident, drop: 'DROP TABLE ' + ident },
      sqlite: { optimize: 'VACUUM', empty: 'DELETE FROM ' + ident, drop: 'DROP TABLE ' + ident }
    };
    return forms[engine][action] || null;
  }

  function runTableAdminAction(tableName, action) {
    if (!state.editMode) {
      toast(txt('editMode', 'Edit-Mode'), 'error');
      return;
    }
    var dialogs = {
      optimize: { title: txt('optimizeTable', 'Optimize table'), text: txt('confirmOptimize', 'Rebuild indexes and reclaim unused space for this table.'), danger: false },
      empty: { title: txt('emptyTable', 'Erase all rows'), text: txt('confirmEmpty', 'All rows will be erased. The table structure stays. This cannot be undone.'), danger: true },
      drop: { title: txt('dropTable', 'Delete table'), text: txt('confirmDrop', 'This permanently deletes the table and all its data.'), danger: true }
    };
    var dialog = dialogs[action];
    var sql = dialog ? tableActionSql(action, tableName) : null;
    if (!sql) { return; }
    openConfirmModal({
      title: dialog.title, text: dialog.text, tableName: tableName, confirmLabel: dialog.title, danger: dialog.danger,
      onConfirm: function () { executeTableAdminAction(tableName, action, sql); }
    });
  }

  function executeTableAdminAction(tableName, action, sql) {
    return ajax('sql_run', { sql: sql }).then(function (reply) {
      if (!reply || !reply.success) {
        toast(failureMessage(reply), 'error');
        return;
      }
      if (action === 'drop') {
        toast(txt('tableDropped', 'Table deleted:') + ' ' + tableName, 'success');
        if (state.activeTable === tableName) {
          state.activeTable = null;
          showOverview();
        }
      } else if (action === 'empty') {
        toast(txt('tableEmptied', 'Rows erased:') + ' ' + tableName, 'success');
      } else {
        toast(txt('tableOptimized', 'Table optimized:') + ' ' + tableName, 'success');
      }
      return loadTables();
    }).catch(function () {
      toast(txt('error', 'Something went wrong.'), 'error');
    });
  }

  var pendingConfirm = null;

  function openConfirmModal(opts) {
    pendingConfirm = opts || {};
    if (!els.confirmModal) { return; }
    if (els.confirmTitle) { els.confirmTitle.textContent = pendingConfirm.title || txt('pleaseConfirm', 'Please confirm'); }
    if (els.confirmText) { els.confirmText.textContent = pendingConfirm.text || ''; }
    if (els.confirmTable) {
      els.confirmTable.textContent = pendingConfirm.tableName || '';
      els.confirmTable.hidden = !pendingConfirm.tableName;
    }
    if (els.confirmOk) {
      els.confirmOk.textContent = pendingConfirm.confirmLabel || txt('confirm', 'Confirm');
      els.confirmOk.className = 'dbx-btn ' + (pendingConfirm.danger ? 'dbx-btn--danger' : 'dbx-btn--primary');
    }
    els.confirmModal.hidden = false;
    if (els.confirmOk) { els.confirmOk.focus(); }
  }

  function closeConfirmModal() {
    if (els.confirmModal) { els.confirmModal.hidden = true; }
    pendingConfirm = null;
  }

  function confirmModalAccept() {
    var action = pendingConfirm && pendingConfirm.onConfirm;
    closeConfirmModal();
    if (typeof action === 'function') { action(); }
  }

  function bindConfirmModal() {
    if (!els.confirmModal) { return; }
    els.confirmModal.addEventListener('click', function (event) {
      if (event.target.closest('[data-dbx-confirm-close]')) { closeConfirmModal(); }
    });
    if (els.confirmOk) { els.confirmOk.addEventListener('click', confirmModalAccept); }
  }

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

  function prefillSqlEditor() {
    populateGuidedTables();
    var editor = $('dbx-sql-input');
    if (state.queryMode !== 'sql' || !state.activeTable || !editor || editor.value.trim() !== '') { return; }
    if (isElasticsearch()) {
      editor.value = 'FROM ' + state.activeTable + ' | LIMIT 20';
    } else {
      var engine = connectedEngine();
      var ident = engine === 'mysql' ? '`' + state.activeTable.replace(/`/g, '') + '`' : quoteIdentifier(state.activeTable, engine);
      editor.value = 'SELECT * FROM ' + ident + ' LIMIT 50';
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

  /* ---- Edit-Mode ---- */

  function syncModeBadge() {
    var badge = $('dbx-mode-badge');
    if (badge) {
      badge.classList.remove('dbx-badge--success', 'dbx-badge--danger');
      badge.classList.add(state.editMode ? 'dbx-badge--danger' : 'dbx-badge--success');
      badge.textContent = state.editMode ? txt('editMode', 'Edit-Mode') : txt('readOnly', 'Read-only');
    }
    if (root.document.body) { root.document.body.classList.toggle('dbx-edit-mode-on', state.editMode); }
    syncSqlHint();
    syncOverviewBulkUi();
  }

  function openEditModeModal() {
    if (isElasticsearch()) {
      toast(txt('esReadOnly', 'Elasticsearch is read-only in Quillbox v1. Use Browse or ES|QL in pro mode.'), 'error');
      return;
    }
    if (!els.editModeModal) { return; }
    els.editModeModal.hidden = false;
    if (els.editModeConfirm) {
      els.editModeConfirm.value = '';
      els.editModeConfirm.focus();
    }
    if (els.editModeConfirmBtn) { els.editModeConfirmBtn.disabled = true; }
  }

  function closeEditModeModal() {
    if (els.editModeModal) { els.editModeModal.hidden = true; }
  }

  function setEditMode(on, confirmPhrase) {
    var fields = { enabled: on ? '1' : '0' };
    if (on) { fields.confirm = confirmPhrase || ''; }
    return ajax('edit_mode_set', fields).then(function (reply) {
      if (!reply || !reply.success) {
        toast(failureMessage(reply), 'error');
        return false;
      }
      state.editMode = !!(reply.data && reply.data.edit_mode === true);
      vars.editMode = state.editMode;
      if (!state.editMode) { clearTableSelection(); }
      syncModeBadge();
      closeEditModeModal();
      if (state.editMode) {
        toast(txt('editModeOn', 'Edit-Mode is on — you can change and delete data.'), 'error');
      } else {
        toast(txt('editModeOff', 'Back to Read-only.'), 'success');
      }
      if (state.view === 'overview') { renderOverview(); }
      syncOverviewBulkUi();
      if (state.view === 'detail' && state.activeTab === 'browse' && state.activeTable) { loadBrowse(); }
      return true;
    }).catch(function () {
      toast(txt('error', 'Something went wrong.'), 'error');
      return false;
    });
  }

  function bindEditMode() {
    if (els.modeBadge) {
      els.modeBadge.addEventListener('click', function () {
        if (state.editMode) { setEditMode(false); } else { openEditModeModal(); }
      });
    }
    if (els.editModeModal) {
      els.editModeModal.addEventListener('click', function (event) {
        if (event.target.closest('[data-dbx-modal-close]')) { closeEditModeModal(); }
      });
    }
    var input = els.editModeConfirm;
    if (input) {
      input.addEventListener('input', function () {
        if (els.editModeConfirmBtn) { els.editModeConfirmBtn.disabled = input.value !== editModeConfirm; }
      });
      input.addEventListener('keydown', function (event) {
        if (event.key === 'Enter' && input.value === editModeConfirm) {
          event.preventDefault();
          setEditMode(true, input.value);
        } else if (event.key === 'Escape') {
          event.preventDefault();
          closeEditModeModal();
        }
      });
    }
    if (els.editModeConfirmBtn) {
      els.editModeConfirmBtn.addEventListener('click', function () {
        if (input) { setEditMode(true, input.value); }
      });
    }
  }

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
    setLoading(els.browseContent, true, deep ? 'deep' : 'browse');
    return ajax('table_browse', {
      table: table,
      page: browse.page,
      per_page: browse.perPage,
      order_by: browse.orderBy,
      order: browse.order,
      search: browse.search || ''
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
    var text = typeof value === 'object' ? JSON.stringify(value) : String(value);
    if (text.length > CELL_TEXT_LIMIT) {
      return '<span title="' + escapeHtml(text) + '">' + escapeHtml(text.slice(0, CELL_TEXT_LIMIT)) + '…</span>';
    }
    return escapeHtml(text);
  }

  function cellTdHtml(value, column, editable) {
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
        html += sep + '<span class="dbx-browse-nav__time">' + escapeHtml(String(reply.elapsed_ms) + ' ' + txt('ms', 'ms')) + '</span>';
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
      '<div class="dbx-export-wrap" id="dbx-browse-cols-download"></div></div>' +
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

  function renderBrowsePager(reply) {
    var nav = els.browseNav;
    if (!nav) { return; }
    var browse = state.browse;
    var page = Number(reply.page) || 1;
    var perPage = Number(reply.per_page) || browse.perPage || 50;
    var total = typeof reply.total === 'number' && isFinite(reply.total) ? reply.total : null;
    var pageCount = total !== null ? Math.max(1, Math.ceil(total / perPage)) : null;
    var canForward = pageCount !== null ? page < pageCount : reply.has_more === true;
    var slider = pageCount !== null && pageCount > 1;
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
            '<input type="range" id="dbx-browse-slider" min="1" max="' + pageCount + '" step="1" value="' + page + '" aria-label="' +
            escapeHtml(txt('jumpToPage', 'Jump to page')) + '"><span class="dbx-browse-nav__end">' + escapeHtml(txt('end', 'End')) + '</span>' +
            '<span class="dbx-browse-nav__pending" id="dbx-browse-pending" hidden>' + escapeHtml(txt('releaseToLoad', 'Release the mouse to load this page')) + '</span></div>'
          : '') +
        '<button type="button" class="dbx-btn dbx-btn--ghost dbx-btn--sm" id="dbx-browse-next"' + (canForward ? '' : ' disabled') + '>' +
          escapeHtml(txt('forward', 'Forward')) + ' →</button>' +
      '</div>';
    wireBrowsePager(reply, page, pageCount);
  }

  function wireBrowsePager(reply, page, pageCount) {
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
    if (next) { next.addEventListener('click', function () { goToBrowsePage(page + 1, page, pageCount); }); }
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
        goToBrowsePage(slider.value, page, pageCount);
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
      } else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        saveCellEdit(cell, pos.index, pos.column, area.value, false);
      }
    });
    area.focus();
    area.select();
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

  /* ------------------------------------------------------------------ */
  /* Start                                                               */
  /* ------------------------------------------------------------------ */

  var pure = {
    escapeHtml: escapeHtml,
    formatBytesJs: formatBytesJs,
    formatCountJs: formatCountJs,
    formatRecordsPill: formatRecordsPill,
    formatHumanNumber: formatHumanNumber,
    formatElapsedHuman: formatElapsedHuman,
    looksLikePlainNumber: looksLikePlainNumber,
    looksLikeTimestampColumn: looksLikeTimestampColumn,
    looksLikeUnixTimestamp: looksLikeUnixTimestamp,
    shouldFormatAsDatetime: shouldFormatAsDatetime,
    formatUnixAsDatetime: formatUnixAsDatetime,
    friendlyTableLabel: friendlyTableLabel,
    pillHtml: pillHtml,
    cellHtml: cellHtml,
    engineTip: engineTip,
    collationTip: collationTip,
    tableActionSql: tableActionSql
  };

  /* Loaded outside a page (the formatting tests), the script only hands out its pure helpers. */
  if (typeof module === 'object' && module && module.exports) {
    module.exports = pure;
    return;
  }

  if (root.document.readyState === 'loading') {
    root.document.addEventListener('DOMContentLoaded', startWhenReady);
  } else {
    startWhenReady();
  }
})(typeof window !== 'undefined' ? window : globalThis);
