  /* ------------------------------------------------------------------ */
  /* Ways into the Ask workspace and the AI chat                         */
  /* ------------------------------------------------------------------ */

  var ASK_POPOVER_SHOW_MS = 120;
  var ASK_POPOVER_HIDE_MS = 180;
  var AI_CHAT_HEIGHT_SHARE = 0.42;
  var AI_CHAT_HEIGHT_MAX_PX = 420;
  var AI_CHAT_LAID_OUT_PX = 80;
  var AI_CHAT_DEFAULT_FLOOR_PX = 140;
  var AI_DEMO_TABLE_COUNT = 25;
  var AI_SAMPLE_ROWS = 12;
  var AI_SAMPLE_VALUE_CHARS = 80;
  var AI_SAMPLE_VALUE_KEEP = 77;
  var AI_INSPECTED_TABLE = /^\s*(?:DESCRIBE|DESC|SHOW\s+(?:FULL\s+)?COLUMNS\s+FROM)\s+`?([A-Za-z0-9_$]+)`?/i;
  var AI_QUERIED_TABLE = /\bFROM\s+`?([A-Za-z0-9_$]+)`?/gi;
  var AI_NOT_A_TABLE = ['select', 'where', 'limit', 'group', 'order'];

  var askPopoverTimer = null;

  /* ---- Opening the workspace ---- */

  function openAskPanel(mode) {
    showDetail();
    if (!state.activeTable) {
      setActiveTableTitle(txt('query', 'Ask'), false);
      renderTableMetaPills(null);
    }
    setTab('query');
    setQueryMode(mode || 'guided');
    if (state.queryMode === 'ai') { onAiModeEntered(); }
    setTimeout(function () {
      var target = state.queryMode === 'ai' ? $('dbx-ai-input') : (state.queryMode === 'sql' ? $('dbx-sql-input') : null);
      if (target && !target.disabled) { target.focus(); }
    }, 0);
  }

  function openAiMode(opts) {
    var table = (opts && opts.table) || state.guided.table || state.activeTable;
    if (table) { state.ai.focusTable = table; }
    openAskPanel('ai');
  }

  /* Every way into AI mode ends here: readiness, the conversation and the list's height. */
  function onAiModeEntered() {
    syncAiPanel();
    renderAiMessages();
    root.requestAnimationFrame(syncAiChatHeight);
  }

  /* ---- The header popover ---- */

  function askPopoverDelay(ms) {
    return prefersReducedMotion() ? 0 : ms;
  }

  function setAskPopoverOpen(open) {
    clearTimeout(askPopoverTimer);
    askPopoverTimer = null;
    var popover = $('dbx-ask-popover');
    if (popover) { popover.hidden = !open; }
    var button = $('dbx-open-query');
    if (button) { button.setAttribute('aria-expanded', open ? 'true' : 'false'); }
  }

  function showAskPopover() { setAskPopoverOpen(true); }

  function hideAskPopover() { setAskPopoverOpen(false); }

  function askPopoverIsOpen() {
    var popover = $('dbx-ask-popover');
    return !!popover && !popover.hidden;
  }

  /* A new movement replaces the pending one, so a quick pass over the button does not flash the popover. */
  function scheduleAskPopover(open) {
    clearTimeout(askPopoverTimer);
    askPopoverTimer = setTimeout(open ? showAskPopover : hideAskPopover,
      askPopoverDelay(open ? ASK_POPOVER_SHOW_MS : ASK_POPOVER_HIDE_MS));
  }

  function bindAskPopover() {
    var wrap = $('dbx-ask-wrap');
    var button = $('dbx-open-query');
    if (!wrap || !button) { return; }
    wrap.addEventListener('mouseenter', function () { scheduleAskPopover(true); });
    wrap.addEventListener('mouseleave', function () { scheduleAskPopover(false); });
    wrap.addEventListener('focusin', showAskPopover);
    wrap.addEventListener('focusout', function (event) {
      if (!event.relatedTarget || !wrap.contains(event.relatedTarget)) { scheduleAskPopover(false); }
    });
    wrap.querySelectorAll('[data-ask-open-mode]').forEach(function (item) {
      item.addEventListener('click', function (event) {
        event.preventDefault();
        event.stopPropagation();
        hideAskPopover();
        openAskPanel(item.getAttribute('data-ask-open-mode') || 'guided');
      });
    });
    button.addEventListener('click', function () {
      hideAskPopover();
      openAskPanel('guided');
    });
    root.document.addEventListener('keydown', function (event) {
      if (event.key !== 'Escape' || !askPopoverIsOpen()) { return; }
      hideAskPopover();
      button.focus();
    });
    root.document.addEventListener('click', function (event) {
      if (askPopoverIsOpen() && !wrap.contains(event.target)) { hideAskPopover(); }
    });
  }

  /* ---- Readiness ---- */

  function aiIsAvailable() {
    return vars.aiAvailable === true;
  }

  /* Both parts also get an inline display, so the panel's flex layout cannot show a hidden part. */
  function setAiPartShown(node, shown) {
    if (!node) { return; }
    node.hidden = !shown;
    node.style.display = shown ? '' : 'none';
  }

  function syncAiPanel() {
    var available = aiIsAvailable();
    var setup = $('dbx-ai-setup');
    setAiPartShown(setup, !available);
    if (setup) { setup.classList.toggle('is-highlighted', !available); }
    setAiPartShown($('dbx-ai-chat'), available);
    var composer = root.document.querySelector('.dbx-ai__composer');
    if (composer) { composer.classList.toggle('is-disabled', !available); }
    var input = $('dbx-ai-input');
    var clear = $('dbx-ai-clear');
    if (input) { input.disabled = !available; }
    if (clear) { clear.disabled = !available; }
    syncAiSendButton();
    var hint = $('dbx-ai-hint');
    if (hint) {
      var table = aiChatTable();
      hint.textContent = available && table ? txt('aiTableHint', 'Focusing on table') + ': ' + table : '';
    }
  }

  /* The table the chat sends as its focus; the hint under the chat names the same one. */
  function aiChatTable() {
    return state.ai.focusTable || state.guided.table || state.activeTable || '';
  }

  function syncAiSendButton() {
    var send = $('dbx-ai-send');
    if (send) { send.disabled = !aiIsAvailable() || state.ai.sending; }
  }

  function openAiSettings() {
    if (typeof root.__quillboxOpenAiSettings === 'function') { root.__quillboxOpenAiSettings(); }
  }

  /* ---- The conversation ---- */

  function aiNode(tag, className, text) {
    var node = root.document.createElement(tag);
    if (className) { node.className = className; }
    if (text !== undefined) { node.textContent = text; }
    return node;
  }

  function aiSmallButton(attr, icon, label) {
    var button = aiNode('button', 'dbx-btn dbx-btn--ghost dbx-btn--sm');
    button.type = 'button';
    button.setAttribute(attr, '1');
    var glyph = aiNode('i', 'fa-solid ' + icon);
    glyph.setAttribute('aria-hidden', 'true');
    button.appendChild(glyph);
    button.appendChild(aiNode('span', '', ' ' + label));
    return button;
  }

  function aiEmptyStateNode() {
    var box = aiNode('div', 'dbx-ai__empty');
    box.appendChild(aiNode('p', 'dbx-ai__empty-title', txt('aiEmptyTitle', 'Got a data question?')));
    box.appendChild(aiNode('p', 'dbx-ai__empty-text', txt('aiEmpty', 'Try an example (instant, no AI) — or type your own question.')));
    var suggestions = aiNode('div', 'dbx-ai__suggestions');
    var suggest = aiNode('button', 'dbx-ai__suggest', txt('aiSuggestEmpty', 'Which tables look almost empty?'));
    suggest.type = 'button';
    suggest.setAttribute('data-ai-demo', 'empty');
    suggestions.appendChild(suggest);
    box.appendChild(suggestions);
    return box;
  }

  function aiMessageNode(entry) {
    var kind = entry.role === 'user' ? 'user' : (entry.role === 'error' ? 'error' : 'assistant');
    var node = aiNode('div', 'dbx-ai__msg dbx-ai__msg--' + kind);
    node.appendChild(aiNode('div', 'dbx-ai__msg-text', String(entry.content || '')));
    if (entry.sql) {
      var block = aiNode('div', 'dbx-ai__sql');
      block.appendChild(aiNode('div', 'dbx-ai__sql-label', txt('aiSqlUsed', 'SQL used')));
      block.appendChild(aiNode('pre', 'dbx-ai__sql-text', entry.sql));
      var actions = aiNode('div', 'dbx-ai__sql-actions');
      actions.appendChild(aiSmallButton('data-ai-save-sql', 'fa-bookmark', txt('saveQuery', 'Save query')));
      actions.appendChild(aiSmallButton('data-ai-pro-sql', 'fa-code', txt('openInPro', 'Open in pro')));
      block.appendChild(actions);
      node.appendChild(block);
    }
    return node;
  }

  function renderAiMessages() {
    var list = $('dbx-ai-messages');
    if (!list) { return; }
    list.textContent = '';
    if (!state.ai.messages.length) {
      list.appendChild(aiEmptyStateNode());
    } else {
      state.ai.messages.forEach(function (entry) { list.appendChild(aiMessageNode(entry)); });
    }
    showNewestAiMessage();
    root.requestAnimationFrame(function () {
      syncAiChatHeight();
      showNewestAiMessage();
    });
  }

  /* The log shows its newest message: its start when it is taller than the log, else the end of the log. */
  function showNewestAiMessage() {
    var list = $('dbx-ai-messages');
    if (!list || !state.ai.messages.length) { return; }
    var last = list.lastElementChild;
    var fromTop = last ? last.getBoundingClientRect().top - list.getBoundingClientRect().top - list.clientTop + list.scrollTop : 0;
    var room = list.clientHeight;
    list.scrollTop = last && last.offsetHeight > room ? fromTop - 8 : list.scrollHeight;
  }

  /* The buttons of an entry find it by their message's position, as the list is drawn in order. */
  function aiEntryOf(list, button) {
    var message = button.closest('.dbx-ai__msg');
    var index = Array.prototype.indexOf.call(list.querySelectorAll('.dbx-ai__msg'), message);
    return index >= 0 ? state.ai.messages[index] : null;
  }

  function onAiMessagesClick(event) {
    var list = $('dbx-ai-messages');
    var demo = event.target.closest('[data-ai-demo]');
    if (demo) {
      event.preventDefault();
      runAiDemo(demo.getAttribute('data-ai-demo'));
      return;
    }
    var save = event.target.closest('[data-ai-save-sql]');
    if (save) {
      event.preventDefault();
      var saved = aiEntryOf(list, save);
      saveQuerySql(saved && saved.sql ? saved.sql : '');
      return;
    }
    var pro = event.target.closest('[data-ai-pro-sql]');
    if (pro) {
      event.preventDefault();
      var entry = aiEntryOf(list, pro);
      if (entry && entry.sql) { openSavedInPro(entry.sql); }
    }
  }

  /* ---- Height of the message list ---- */

  /*
   * The log has one height for a window size: the larger of what the empty state needs and a share
   * of the window. It does not grow with the conversation, so the input below it stays where the
   * user left it, and a longer conversation scrolls inside the log.
   */
  function syncAiChatHeight() {
    var list = $('dbx-ai-messages');
    var chat = $('dbx-ai-chat');
    if (!list || !chat || chat.hidden || list.offsetParent === null) { return; }
    var ceiling = Math.min(Math.round(root.innerHeight * AI_CHAT_HEIGHT_SHARE), AI_CHAT_HEIGHT_MAX_PX);
    if (!state.ai.msgFloor && !state.ai.messages.length) {
      var previous = list.style.height;
      list.style.height = 'auto';
      var content = list.scrollHeight;
      list.style.height = previous;
      // Below this the empty state has not been laid out yet; its real height is the floor.
      if (content < AI_CHAT_LAID_OUT_PX) {
        root.requestAnimationFrame(syncAiChatHeight);
        return;
      }
      state.ai.msgFloor = content;
    }
    var height = Math.max(state.ai.msgFloor || AI_CHAT_DEFAULT_FLOOR_PX, ceiling);
    list.style.height = height + 'px';
    list.style.overflowY = list.scrollHeight > list.clientHeight ? 'auto' : 'hidden';
  }

  /* ---- The built-in example ---- */

  function aiDemoRows() {
    return state.tables
      .map(function (table, index) { return { table: table, index: index, rows: Number(table.rows) || 0 }; })
      .sort(function (a, b) { return a.rows - b.rows || a.index - b.index; })
      .slice(0, AI_DEMO_TABLE_COUNT)
      .map(function (item) {
        var table = item.table;
        return {
          table: table.name,
          records: table.rows_label || String(table.rows === undefined || table.rows === null ? 0 : table.rows),
          size: table.size_label || '—'
        };
      });
  }

  function runAiDemo(key) {
    if (key !== 'empty') { return; }
    state.ai.messages.push({ role: 'user', content: txt('aiSuggestEmpty', 'Which tables look almost empty?') });
    state.ai.messages.push({
      role: 'assistant', sql: '', resultContext: '',
      content: txt('aiDemoEmptyReply', 'From the table list we already loaded — no query and no AI needed.')
    });
    renderAiMessages();
    revealQueryAnswerPane();
    var meta = $('dbx-query-meta');
    if (meta) {
      meta.textContent = txt('aiDemoMeta', 'From the table list — no AI needed.');
      meta.hidden = false;
    }
    var content = $('dbx-query-content');
    if (content) { content.innerHTML = renderDataTable(['table', 'records', 'size'], aiDemoRows()); }
    clearQueryExport();
  }

  function clearAiChat() {
    state.ai.messages = [];
    renderAiMessages();
    showQueryAnswerEmpty();
  }

  /* ---- Result context: what a later question tells the provider about this answer ---- */

  function aiContextValue(value) {
    if (value === null || value === undefined) { return 'NULL'; }
    var text = cellDisplayText(value);
    var chars = Array.from(text);
    return chars.length > AI_SAMPLE_VALUE_CHARS ? chars.slice(0, AI_SAMPLE_VALUE_KEEP).join('') + '...' : text;
  }

  function aiCell(row, column) {
    return row && Object.prototype.hasOwnProperty.call(row, column) ? row[column] : null;
  }

  function aiSampleParts(columns, rows) {
    var lines = rows.slice(0, AI_SAMPLE_ROWS).map(function (row, index) {
      return 'R' + (index + 1) + ': ' + columns.map(function (column) {
        return column + '=' + aiContextValue(aiCell(row, column));
      }).join(' | ');
    });
    var parts = ['Result sample (for follow-up questions):\n' + lines.join('\n')];
    if (rows.length > AI_SAMPLE_ROWS) { parts.push('(' + (rows.length - AI_SAMPLE_ROWS) + ' more rows not included)'); }
    return parts;
  }

  function aiTablePart(sql) {
    var inspected = AI_INSPECTED_TABLE.exec(sql);
    if (inspected) { return 'Table inspected: `' + inspected[1] + '`'; }
    AI_QUERIED_TABLE.lastIndex = 0;
    var match;
    while ((match = AI_QUERIED_TABLE.exec(sql)) !== null) {
      if (AI_NOT_A_TABLE.indexOf(match[1].toLowerCase()) === -1) { return 'Table queried: `' + match[1] + '`'; }
    }
    return '';
  }

  function buildAiResultContext(reply) {
    var sql = reply && typeof reply.sql === 'string' ? reply.sql : '';
    var result = reply && reply.result && typeof reply.result === 'object' ? reply.result : null;
    var columns = result && Array.isArray(result.columns) ? result.columns.map(String) : [];
    var rows = result && Array.isArray(result.rows) ? result.rows : [];
    var parts = [];
    if (sql) { parts.push('SQL executed: ' + sql); }
    if (columns.length) { parts.push('Result set columns: ' + columns.join(', ')); }
    var fieldColumn = null;
    columns.forEach(function (column) { if (column.toLowerCase() === 'field') { fieldColumn = column; } });
    if (fieldColumn !== null && rows.length) {
      var names = rows.map(function (row) { return aiCell(row, fieldColumn); })
        .filter(function (value) { return value !== null && value !== undefined && String(value) !== ''; })
        .map(function (value) { return '`' + String(value) + '`'; });
      if (names.length) { parts.push('Table columns discovered: ' + names.join(', ')); }
    } else if (rows.length && columns.length) {
      parts = parts.concat(aiSampleParts(columns, rows));
    }
    var tablePart = sql ? aiTablePart(sql) : '';
    if (tablePart) { parts.push(tablePart); }
    return parts.join('\n');
  }

  /* ---- One chat turn ---- */

  /* Error entries stay on the page; an answer with a result carries that result's description. */
  function aiHistory() {
    return state.ai.messages
      .filter(function (entry) { return entry.role === 'user' || entry.role === 'assistant'; })
      .map(function (entry) {
        var content = String(entry.content || '');
        if (entry.role === 'assistant' && entry.resultContext) { content += '\n\n[' + entry.resultContext + ']'; }
        return { role: entry.role, content: content };
      });
  }

  function setAiSending(on) {
    state.ai.sending = on;
    syncAiSendButton();
  }

  function aiText(value) {
    return typeof value === 'string' ? value : '';
  }

  function showAiAnswer(data) {
    var sql = aiText(data.sql);
    if (!sql) {
      showQueryAnswerEmpty();
      return;
    }
    var result = data.result && typeof data.result === 'object' ? data.result : null;
    var columns = result && Array.isArray(result.columns) ? result.columns : [];
    var content = $('dbx-query-content');
    revealQueryAnswerPane();
    if (!columns.length) {
      if (content) { content.innerHTML = '<div class="dbx-empty">' + escapeHtml(txt('noRows', 'Nothing to show here.')) + '</div>'; }
      return;
    }
    var rows = Array.isArray(result.rows) ? result.rows : [];
    var meta = $('dbx-query-meta');
    if (meta) {
      meta.textContent = foundInText(result.elapsed_ms);
      meta.hidden = false;
    }
    var shown = { columns: columns, rows: rows, elapsed_ms: result.elapsed_ms, sql: typeof result.sql === 'string' && result.sql ? result.sql : sql };
    if (content) {
      content.innerHTML = tryRenderCountAnswer(shown) || (queryTruncatedHtml(result) + tryRenderMostCommonAnswer(shown) + renderDataTable(columns, rows));
    }
    if (rows.length) {
      state.lastSqlResult = { sql: sql, columns: columns.slice(), rows: rows, singleColumn: columns.length === 1, truncated: result.truncated === true };
      renderQueryExportActions();
    }
  }

  function onAiReply(reply) {
    if (!reply || !reply.success) {
      state.ai.messages.push({ role: 'error', content: failureMessage(reply) });
      renderAiMessages();
      showQueryAnswerEmpty();
      return;
    }
    var data = reply.data || {};
    state.ai.messages.push({
      role: 'assistant', content: aiText(data.reply), sql: aiText(data.sql), resultContext: buildAiResultContext(data)
    });
    renderAiMessages();
    showAiAnswer(data);
  }

  function sendAiChat() {
    if (state.ai.sending) { return Promise.resolve(null); }
    if (!aiIsAvailable()) {
      toast(txt('aiUnavailable', 'Add an AI API key in Settings to use AI mode.'), 'error');
      syncAiPanel();
      return Promise.resolve(null);
    }
    var input = $('dbx-ai-input');
    var question = input ? input.value.trim() : '';
    if (!question) {
      toast(txt('aiNeedMessage', 'Type a question first.'), 'error');
      return Promise.resolve(null);
    }
    state.ai.messages.push({ role: 'user', content: question });
    input.value = '';
    renderAiMessages();
    setAiSending(true);
    var content = beginQueryAnswer();
    var table = aiChatTable();
    return ajax('ai_chat', { messages: JSON.stringify(aiHistory()), table: table }).then(function (reply) {
      setAiSending(false);
      setLoading(content, false);
      onAiReply(reply);
      return reply;
    }).catch(function () {
      setAiSending(false);
      setLoading(content, false);
      showQueryAnswerEmpty();
      toast(txt('error', 'Something went wrong.'), 'error');
      return null;
    });
  }

  /* ---- Wiring ---- */

  function bindAiChat() {
    var on = function (id, type, handler) {
      var node = $(id);
      if (node) { node.addEventListener(type, handler); }
    };
    on('dbx-ai-send', 'click', function () { sendAiChat(); });
    on('dbx-ai-clear', 'click', clearAiChat);
    on('dbx-ai-open-settings', 'click', openAiSettings);
    on('dbx-ai-messages', 'click', onAiMessagesClick);
    on('dbx-ai-input', 'keydown', function (event) {
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        sendAiChat();
      }
    });
    // The mode switcher's own handler has switched the mode by the time this one runs.
    root.document.querySelectorAll('.dbx-query-mode').forEach(function (button) {
      button.addEventListener('click', function () { if (state.queryMode === 'ai') { onAiModeEntered(); } });
    });
    var info = $('dbx-ai-info');
    if (info && info.parentNode) {
      info.setAttribute('data-dbx-tip', pageText(info.getAttribute('data-dbx-tip') || ''));
      bindPillTips(info.parentNode);
    }
    bindAskPopover();
    root.quillboxOpenAiSettings = openAiSettings;
    root.quillboxRefreshAiUi = syncAiPanel;
  }
