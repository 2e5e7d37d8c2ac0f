  var vars = root.quillboxVars || {};

  /* ------------------------------------------------------------------ */
  /* Shared page services                                                */
  /* ------------------------------------------------------------------ */

  function $(id) {
    return root.document ? root.document.getElementById(id) : null;
  }

  function escapeHtml(value) {
    if (value === null || value === undefined) { return ''; }
    var text = String(value);
    // Most texts hold none of these characters; they are given back as they are.
    if (!/[&<>"']/.test(text)) { return text; }
    return text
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

  /* A text without a key in the bag: the localisation translates it by its English wording. */
  function pageText(english) {
    var i18n = root.quillboxI18n;
    return (i18n && typeof i18n.t === 'function') ? i18n.t(english) : english;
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

  /*
   * Toasts go away by themselves; an error stays longer, as it is what the user has to act on.
   * A toast that ends while the pointer is over the stack leaves an invisible stand-in of its size
   * that still takes clicks, so no other toast, and nothing of the page behind, slides under the
   * pointer: the stand-ins go together once the pointer leaves the stack.
   */
  var TOAST_LIFETIME_MS = { success: 3200, error: 8000 };

  function retireToast(node) {
    var container = node.parentNode;
    if (!container) { return; }
    if (container.classList.contains('is-pointer-in')) {
      node.classList.add('is-gone');
      node.setAttribute('aria-hidden', 'true');
    } else {
      container.removeChild(node);
    }
  }

  function bindToastStack() {
    var container = $('dbx-toasts');
    if (!container || container.getAttribute('data-dbx-bound') === '1') { return; }
    container.setAttribute('data-dbx-bound', '1');
    container.addEventListener('mouseenter', function () { container.classList.add('is-pointer-in'); });
    container.addEventListener('mouseleave', function () {
      container.classList.remove('is-pointer-in');
      container.querySelectorAll('.dbx-toast.is-gone').forEach(function (gone) { container.removeChild(gone); });
    });
    container.addEventListener('click', function (event) {
      var close = event.target.closest('.dbx-toast__close');
      var node = close && close.closest('.dbx-toast');
      if (node && !node.classList.contains('is-gone')) { retireToast(node); }
    });
  }

  /* `opts.lifetime` in ms overrides the kind's lifetime; `opts.closable` adds a close button. */
  function toast(message, type, opts) {
    var container = $('dbx-toasts');
    if (!container) { return null; }
    bindToastStack();
    var options = opts || {};
    var kind = type || 'success';
    var node = root.document.createElement('div');
    node.className = 'dbx-toast dbx-toast--' + kind;
    node.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    var text = String(message === undefined || message === null ? '' : message);
    if (options.closable) {
      var label = txt('dismiss', 'Dismiss');
      node.classList.add('dbx-toast--sticky');
      node.innerHTML = '<span class="dbx-toast__text"></span><button type="button" class="dbx-toast__close" title="' + escapeHtml(label) +
        '" aria-label="' + escapeHtml(label) + '"><i class="fa-solid fa-xmark" aria-hidden="true"></i></button>';
      node.firstChild.textContent = text;
    } else {
      node.textContent = text;
    }
    container.appendChild(node);
    var lifetime = options.lifetime !== undefined ? options.lifetime : (TOAST_LIFETIME_MS[kind] || TOAST_LIFETIME_MS.success);
    if (lifetime > 0) { setTimeout(function () { retireToast(node); }, lifetime); }
    return node;
  }

  /* Hands an open dialog to the page's focus keeper (js/quillbox-dialog.js); the handle lets it go. */
  var NO_DIALOG = { release: function () {}, refocus: function () {} };
  function keepDialog(container, options) {
    var keeper = root.quillboxDialog;
    return container && keeper ? keeper.keep(container, options) : NO_DIALOG;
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
    return followCommand(root.fetch(vars.ajaxUrl || '', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      credentials: 'same-origin',
      body: params
    }).then(function (response) { return response.json(); }));
  }

  /* ---- Stopping a long command ---- */

  /* Once a request has run this long, every loading line offers Stop until it ends. */
  var STOP_AFTER_MS = 1000;
  var slowCommands = 0;

  function countSlowCommand(change) {
    slowCommands += change;
    var page = root.document && root.document.documentElement;
    if (page) { page.classList.toggle('dbx-command-slow', slowCommands > 0); }
  }

  function followCommand(request) {
    var slow = false;
    var timer = setTimeout(function () { slow = true; countSlowCommand(1); }, STOP_AFTER_MS);
    var settle = function () {
      clearTimeout(timer);
      if (slow) { countSlowCommand(-1); }
    };
    request.then(settle, settle);
    return request;
  }

  /* The host stops the command that runs; that command then answers "Stopped." to its own caller. */
  function stopRunningCommand() {
    var desktop = root.quillboxDesktop;
    if (!desktop || typeof desktop.invoke !== 'function') { return; }
    desktop.invoke('command_stop', {}).catch(function () { /* The running command still answers. */ });
  }

  if (root.document && typeof root.document.addEventListener === 'function') {
    root.document.addEventListener('click', function (event) {
      var target = event.target;
      if (target && typeof target.closest === 'function' && target.closest('.dbx-loading__stop')) { stopRunningCommand(); }
    });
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
      '<button type="button" class="dbx-btn dbx-btn--ghost dbx-loading__stop">' + escapeHtml(txt('stop', 'Stop')) + '</button>' +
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

