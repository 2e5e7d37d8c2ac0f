  /* ------------------------------------------------------------------ */
  /* Explorer state and life cycle                                       */
  /* ------------------------------------------------------------------ */

  function freshBrowseState(perPage) {
    return {
      page: 1, perPage: perPage || 50, orderBy: '', order: 'ASC', search: '',
      columns: [], rows: [], pkColumns: [], visibleColumns: null,
      columnPickerOpen: false, columnPrefs: {}, keepSearchFocus: false,
      exactTotal: null, wantLastPage: false, columnWidths: null, tableCounts: {}
    };
  }

  function freshState() {
    return {
      tables: [],
      totals: { tableCount: 0, sizeLabel: '', rowsLabel: '' },
      tablesLoaded: false,
      activeTable: null,
      view: 'overview',
      activeTab: 'structure',
      editMode: !!vars.editMode,
      selectedTables: {},
      selectionOrder: [],
      overviewSort: { key: 'rows', dir: 'DESC' },
      shownOrder: null,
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
      lastSqlResult: { sql: '', columns: [], rows: [], singleColumn: false, truncated: false },
      guided: {
        question: 'show_rows', table: '', columns: [], match: 'equals', column: '', value: '', valueLabel: '',
        valueOptions: [], valueOptionsTruncated: false, valueAsk: 0, limit: 50
      }
    };
  }

  var state = freshState();
  var els = {};
  var maxRows = Number(vars.maxRows) || 200;
  var started = false;
  var browseRequestId = 0;
  var browseSearchTimer = null;
  /* Set when the newest page was dropped because the search box had moved on from its text. */
  var browseReplyDropped = false;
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
    bindTourEvents();
    bindExtras();
    syncContributeVisibility();
    syncShareLinks();
    setQueryMode(isElasticsearch() ? 'sql' : 'guided');
    applyElasticsearchUi();
    if (els.queryModes) { els.queryModes.hidden = state.activeTab !== 'query'; }
    resetAskWorkspace();
    loadTables().then(startTourLater, startTourLater);
    initCreditAutohide();
  }

  /* Only the first start after a connection runs the tour; a reconnect does not. */
  function startTourLater() {
    if (vars.tourPending) {
      setTimeout(function () { startTour(); }, TOUR_START_DELAY_MS);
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
    resetAskWorkspace();
    setTab('structure', { silent: true });
    browseReplyDropped = false;
    if (els.browseNav) { els.browseNav.innerHTML = ''; }
    if (els.browseContent) { els.browseContent.innerHTML = ''; }
    if (els.structureContent) { els.structureContent.innerHTML = ''; }
    syncContributeVisibility();
    syncShareLinks();
    showOverview();
    loadTables();
  }

  /* ---- Minimal form of the export menus; their own script replaces it. ---- */

  /* ---- Page-wide event wiring ---- */

  function bindEvents() {
    bindExportMenus();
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
    bindProEditor();
    bindGuidedBuilder();
    bindAnswerCards();
    bindAiChat();
    root.document.addEventListener('quillbox-locale', redrawForLanguage);
  }

  /*
   * A new display language translates the page's fixed texts in place, but what the explorer
   * drew itself holds the texts of the language it was drawn in: the header's count and mode
   * badge, the overview and the open tab are drawn again from what the page already has.
   */
  function redrawForLanguage() {
    if (!els.overviewContent) { return; }
    syncModeBadge();
    if (!state.tablesLoaded) { return; }
    syncTableCount();
    renderOverview();
    if (state.view !== 'detail') { return; }
    if (state.activeTable) { renderTableMetaPills(findTableEntry(state.activeTable)); }
    if (state.activeTab === 'structure' && state.activeTable) { loadStructure(state.activeTable); }
    if (state.activeTab === 'browse' && state.activeTable) { loadBrowse(); }
    if (state.activeTab === 'query') { renderGuidedFields(); renderSavedQueries(); syncSqlHint(); }
  }

