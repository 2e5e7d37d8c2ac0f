/*
 * The connection dialog, the saved connections, the header's connect button and the
 * page boot. The dialog validates nothing itself: the host checks every value and the
 * dialog shows the host's error text unchanged.
 */
(function () {
  'use strict';

  if (!window.quillboxDesktop) {
    console.warn('[Quillbox] desktop bridge missing');
    return;
  }

  var vars = window.quillboxVars;
  if (!vars.ajaxUrl) { vars.ajaxUrl = ''; }
  vars.desktop = true;

  var desktop = window.quillboxDesktop;
  /* `errors` keeps the last connect error of each engine's tab, so a tab shows only its own. */
  var dialog = { engine: 'mysql', connected: false, regroupPending: false, errors: {} };

  var ENGINES = [
    { id: 'mysql', label: 'MySQL', icon: 'fa-solid fa-database' },
    { id: 'postgres', label: 'Postgres', icon: 'fa-solid fa-server' },
    { id: 'elasticsearch', label: 'Elasticsearch', icon: 'fa-solid fa-magnifying-glass' },
    { id: 'sqlite', label: 'SQLite', icon: 'fa-solid fa-hard-drive' },
    { id: 'sqlfile', label: 'SQL file', icon: 'fa-solid fa-file-code' }
  ];
  var DEFAULT_PORTS = { mysql: 3306, postgres: 5432, elasticsearch: 9200 };
  var GROUP_HEADINGS = { elasticsearch: 'Elasticsearch', mysql: 'MySQL', postgres: 'Postgres', sqlite: 'SQLite', other: 'Other' };
  var LANG_FLAGS = {
    auto: ['auto', 'AUTO'], en: ['gb', 'EN'], de_DE: ['de', 'DE'], fr_FR: ['fr', 'FR'], it_IT: ['it', 'IT'],
    es_ES: ['es', 'ES'], ja: ['jp', 'JA'], ru_RU: ['ru', 'RU'], zh_CN: ['cn', 'ZH'], hi_IN: ['in', 'HI']
  };

  function t(text) {
    return (window.quillboxI18n && typeof window.quillboxI18n.t === 'function') ? window.quillboxI18n.t(text) : text;
  }

  /* Builds an element; `text` and children become text nodes, never markup. */
  function el(tag, attributes, children) {
    var node = document.createElement(tag);
    Object.keys(attributes || {}).forEach(function (name) {
      var value = attributes[name];
      if (value === null || value === undefined || value === false) { return; }
      if (name === 'className') { node.className = value; }
      else if (name === 'text') { node.textContent = value; }
      else if (name === 'html') { node.innerHTML = value; }
      else if (name.indexOf('on') === 0 && typeof value === 'function') { node.addEventListener(name.slice(2).toLowerCase(), value); }
      else { node.setAttribute(name, value === true ? '' : String(value)); }
    });
    (children || []).forEach(function (child) {
      if (child === null || child === undefined) { return; }
      node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    });
    return node;
  }

  /* Hands an open dialog to the page's focus keeper (js/quillbox-dialog.js). */
  var NO_DIALOG = { release: function () {}, refocus: function () {} };
  function keepDialog(container, options) {
    return window.quillboxDialog ? window.quillboxDialog.keep(container, options) : NO_DIALOG;
  }

  function icon(classes) {
    return el('i', { className: classes, 'aria-hidden': 'true' });
  }

  function errorText(error) {
    if (error && typeof error === 'object' && error.message !== undefined && error.message !== null) { return String(error.message); }
    return String(error);
  }

  /* ---- Fields ---- */

  function textField(id, label, value, placeholder, type) {
    var input = el('input', {
      id: id, type: type || 'text', value: value || '', placeholder: placeholder ? t(placeholder) : null,
      autocomplete: type === 'password' ? 'off' : 'on', className: 'dbx-gate__input'
    });
    input.value = value || '';
    return el('div', { className: 'dbx-gate__field' }, [el('label', { 'for': id, text: t(label) }), input]);
  }

  function pathField(label, placeholder, pickCommand) {
    var input = el('input', {
      id: 'dbx-conn-path', type: 'text', placeholder: t(placeholder), autocomplete: 'off', spellcheck: 'false', className: 'dbx-gate__input'
    });
    var browse = el('button', {
      type: 'button', className: 'dbx-gate__path-browse', title: t('Browse…'),
      onclick: function () {
        desktop.invoke(pickCommand, {}).then(function (path) {
          if (typeof path === 'string' && path) {
            input.value = path;
            input.focus();
          }
        }, function () {});
      }
    }, [icon('fa-solid fa-folder-open'), ' ', t('Browse…')]);
    return el('div', { className: 'dbx-gate__field' }, [
      el('label', { 'for': 'dbx-conn-path', text: t(label) }),
      el('div', { className: 'dbx-gate__path' }, [input, browse])
    ]);
  }

  function hint(text) {
    return el('p', { className: 'dbx-gate__hint', text: t(text) });
  }

  function row(children) {
    return el('div', { className: 'dbx-gate__row' }, children);
  }

  function serverFields(port, database, user, namePlaceholder) {
    return [
      row([textField('dbx-conn-host', 'Host', '127.0.0.1'), textField('dbx-conn-port', 'Port', String(port))]),
      textField('dbx-conn-db', 'Database', database, 'database name'),
      row([textField('dbx-conn-user', 'User', user), textField('dbx-conn-pass', 'Password', '', null, 'password')]),
      textField('dbx-conn-name', 'Save as (optional)', '', namePlaceholder)
    ];
  }

  function engineFields(engine) {
    if (engine === 'postgres') { return serverFields(5432, 'postgres', 'postgres', 'Local app DB'); }
    if (engine === 'elasticsearch') {
      return [
        row([textField('dbx-conn-host', 'Host', '127.0.0.1', '127.0.0.1 or https://my-cluster.es.example.com'), textField('dbx-conn-port', 'Port', '9200')]),
        row([textField('dbx-conn-user', 'User', '', 'optional (basic auth)'), textField('dbx-conn-pass', 'Password / API key', '', null, 'password')]),
        hint('Browse indices and run ES|QL in pro mode. Leave User empty and paste an API key in Password for Elastic Cloud. Full https:// host URLs are OK (port ignored). Read-only in v1.'),
        textField('dbx-conn-name', 'Save as (optional)', '', 'Local Elasticsearch')
      ];
    }
    if (engine === 'sqlite') {
      return [
        pathField('Database file', 'C:\\data\\app.db or /path/to/app.db', 'pick_sqlite_file'),
        textField('dbx-conn-name', 'Save as (optional)', '', 'Local app DB')
      ];
    }
    if (engine === 'sqlfile') {
      return [
        pathField('SQL dump (.sql or .zip)', 'C:\\dumps\\backup.sql.zip', 'pick_sql_file'),
        hint('Imports into a local SQLite workspace. Accepts .sql or .zip (with a .sql inside). MySQL-only syntax may be skipped or fail partially.'),
        textField('dbx-conn-name', 'Save as (optional)', '', 'My dump')
      ];
    }
    return serverFields(3306, '', 'root', 'Local app DB');
  }

  function drawFields() {
    var container = document.getElementById('dbx-gate-fields');
    if (!container) { return; }
    container.innerHTML = '';
    engineFields(dialog.engine).forEach(function (node) { container.appendChild(node); });
  }

  function fieldValue(id) {
    return exactFieldValue(id).trim();
  }

  // A password may begin or end with a blank, so it travels exactly as typed.
  function exactFieldValue(id) {
    var input = document.getElementById(id);
    return input ? String(input.value) : '';
  }

  function collectConfig() {
    var engine = dialog.engine;
    var name = fieldValue('dbx-conn-name') || engine + ' connection';
    var config = { id: '', name: name, engine: engine, host: '', port: 0, user: '', password: '', database: '', path: '' };
    if (engine === 'sqlite' || engine === 'sqlfile') {
      config.path = fieldValue('dbx-conn-path');
      return config;
    }
    var port = Number(fieldValue('dbx-conn-port'));
    config.host = fieldValue('dbx-conn-host') || '127.0.0.1';
    config.port = port ? port : DEFAULT_PORTS[engine];
    config.user = fieldValue('dbx-conn-user');
    config.password = exactFieldValue('dbx-conn-pass');
    config.database = engine === 'elasticsearch' ? '' : fieldValue('dbx-conn-db');
    return config;
  }

  /* The error belongs to the engine it was met with (the tab shown when none is given); another tab does not show it. */
  function setError(text, engine) {
    var owner = engine || dialog.engine;
    dialog.errors[owner] = text || '';
    if (owner !== dialog.engine) { return; }
    showTabError();
    // In a low window the line sits under the form's scrolled end; it is brought into view.
    var line = document.getElementById('dbx-gate-error');
    if (text && line && line.scrollIntoView) { line.scrollIntoView({ block: 'nearest' }); }
  }

  function showTabError() {
    var line = document.getElementById('dbx-gate-error');
    if (!line) { return; }
    line.textContent = dialog.errors[dialog.engine] || '';
  }

  /* ---- Connecting ---- */

  /* An empty port takes the engine's default; anything else must be a port number as typed. */
  function portProblem(engine) {
    if (engine === 'sqlite' || engine === 'sqlfile') { return ''; }
    var typed = fieldValue('dbx-conn-port');
    if (typed === '' || /^\d{1,5}$/.test(typed) && Number(typed) <= 65535) { return ''; }
    return t('The port must be a number from 1 to 65535.');
  }

  function connect(config, save) {
    var problem = portProblem(config.engine);
    setError(problem, config.engine);
    if (problem) { return Promise.resolve(); }
    return desktop.invoke('connection_connect', { config: config, save: !!save }).then(function (status) {
      return explorerReady().then(function () {
        afterConnect(status, config.path);
        loadSaved();
      });
    }, function (error) {
      setError(errorText(error), config.engine);
    });
  }

  /* Enter in any field of the form connects, as the Connect button does. */
  function onFieldKeydown(event) {
    if (event.key !== 'Enter' || event.isComposing || event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) { return; }
    if (!event.target || event.target.tagName !== 'INPUT') { return; }
    event.preventDefault();
    connect(collectConfig(), false);
  }

  function displayName(status, fallback) {
    return (status && (status.database || status.path)) || fallback;
  }

  /* `typedPath`, when the user typed one, names a new database as typed, so that a typo shows. */
  function afterConnect(status, typedPath) {
    dialog.connected = true;
    dialog.errors = {};
    showTabError();
    desktop.refreshVars({
      dbName: displayName(status, 'database'),
      engine: status.engine,
      editMode: status.edit_mode === true,
      aiClientReady: status.ai_ready === true,
      aiAvailable: status.ai_ready === true,
      tourPending: status.tour_pending === true,
      savedQueries: Array.isArray(status.saved_queries) ? status.saved_queries : []
    });
    var badge = document.querySelector('#dbx-db-name .dbx-badge__label');
    if (badge) { badge.textContent = displayName(status, 'database'); }
    var sidebar = document.getElementById('dbx-sidebar-db');
    if (sidebar) { sidebar.textContent = displayName(status, 'Database'); }
    syncHeaderConnection(true);
    showGate(false);
    if (status.import_note) {
      // A summary that counts failed statements stays longer and can be closed: it is what they need to act on.
      var failed = /(\d+) failed/.exec(String(status.import_note));
      showNote(String(status.import_note), failed && Number(failed[1]) > 0 ? NOTE_LONG_MS : NOTE_MS, failed && Number(failed[1]) > 0);
    }
    if (status.created === true) {
      showNote(t('Created a new empty database: %s').replace('%s', typedPath || status.path || status.database || ''), NOTE_LONG_MS, true);
    }
    window.quillboxDesktopReady = true;
    document.dispatchEvent(new CustomEvent('quillbox-ready', { detail: status }));
  }

  var NOTE_MS = 4500;
  var NOTE_LONG_MS = 12000;

  /*
   * A note in the toast corner; every note goes after its lifetime. One that ends under the
   * pointer keeps its place unseen until the pointer leaves the stack, as the explorer's toasts
   * do, so the next click does not land on a note or a table that slid under the pointer.
   */
  function showNote(text, lifetime, closable) {
    var container = document.getElementById('dbx-toasts');
    if (!container) { return; }
    var node = el('div', { className: 'dbx-toast dbx-toast--success', role: 'status' }, [el('span', { className: 'dbx-toast__text', text: text })]);
    var retire = function () {
      if (!node.parentNode || node.classList.contains('is-gone')) { return; }
      if (container.classList.contains('is-pointer-in')) {
        node.classList.add('is-gone');
        node.setAttribute('aria-hidden', 'true');
      } else {
        node.parentNode.removeChild(node);
      }
    };
    setTimeout(retire, lifetime);
    if (closable) {
      node.classList.add('dbx-toast--sticky');
      node.appendChild(el('button', { type: 'button', className: 'dbx-toast__close', title: t('Dismiss'), 'aria-label': t('Dismiss'), onclick: retire },
        [icon('fa-solid fa-xmark')]));
    }
    container.appendChild(node);
  }

  function disconnect() {
    return desktop.invoke('connection_disconnect', {}).then(function () {
      dialog.connected = false;
      window.quillboxDesktopReady = false;
      syncHeaderConnection(false);
      showGate(true);
      loadSaved();
    }, function (error) {
      setError(errorText(error));
    });
  }

  /* ---- Saved connections ---- */

  function engineGroup(engine) {
    var lower = String(engine || '').toLowerCase();
    if (lower === 'mysql' || lower === 'mariadb') { return { key: 'mysql', badge: 'MySQL' }; }
    if (lower === 'postgres' || lower === 'postgresql' || lower === 'pg') { return { key: 'postgres', badge: 'Postgres' }; }
    if (lower === 'sqlite' || lower === 'sqlite3') { return { key: 'sqlite', badge: 'SQLite' }; }
    if (lower === 'sqlfile' || lower === 'sql') { return { key: 'sqlite', badge: 'SQL' }; }
    if (lower === 'elasticsearch' || lower === 'elastic' || lower === 'es') { return { key: 'elasticsearch', badge: 'ES' }; }
    return { key: 'other', badge: engine ? String(engine) : 'DB' };
  }

  function savedItem(profile) {
    var group = engineGroup(profile.engine);
    var favorite = profile.favorite === true;
    var favLabel = t(favorite ? 'Remove from favorites' : 'Add to favorites');
    var open = el('button', {
      type: 'button', className: 'dbx-gate__saved-open', title: String(profile.name) + ' (' + String(profile.engine) + ')',
      onclick: function () {
        setError('');
        desktop.invoke('connection_connect_saved', { id: profile.id }).then(afterConnect, function (error) { setError(errorText(error)); });
      }
    }, [
      el('span', { className: 'dbx-gate__saved-name', text: String(profile.name) }),
      el('span', { className: 'dbx-gate__saved-badge dbx-gate__saved-badge--' + group.key, text: group.badge })
    ]);
    var fav = el('button', {
      type: 'button', className: 'dbx-gate__saved-fav' + (favorite ? ' is-on' : ''), title: favLabel, 'aria-label': favLabel,
      'aria-pressed': favorite ? 'true' : 'false',
      onclick: function () {
        desktop.invoke('connection_favorite', { id: profile.id, favorite: !favorite }).then(function () {
          favorite = !favorite;
          profile.favorite = favorite;
          drawFavoriteState(fav, favorite);
          regroupLater();
        }, function () {});
      }
    }, [icon((favorite ? 'fa-solid' : 'fa-regular') + ' fa-star')]);
    var delLabel = t('Remove saved connection');
    var item = el('div', { className: 'dbx-gate__saved-item' + (favorite ? ' is-favorite' : '') });
    var del = el('button', {
      type: 'button', className: 'dbx-gate__saved-del', title: delLabel, 'aria-label': delLabel,
      onclick: function () { askToRemove(item, profile, [open, fav, del]); }
    }, [icon('fa-solid fa-trash')]);
    [open, fav, del].forEach(function (part) { item.appendChild(part); });
    return item;
  }

  /* The star changes where it is; the list regroups once the pointer has left it, not under it. */
  function drawFavoriteState(button, favorite) {
    var label = t(favorite ? 'Remove from favorites' : 'Add to favorites');
    button.classList.toggle('is-on', favorite);
    button.setAttribute('aria-pressed', favorite ? 'true' : 'false');
    button.setAttribute('title', label);
    button.setAttribute('aria-label', label);
    button.innerHTML = '';
    button.appendChild(icon((favorite ? 'fa-solid' : 'fa-regular') + ' fa-star'));
  }

  function regroupLater() {
    var list = document.getElementById('dbx-gate-saved-list');
    if (!list || !list.matches(':hover')) { loadSaved(); return; }
    dialog.regroupPending = true;
  }

  function regroupIfPending() {
    if (!dialog.regroupPending) { return; }
    dialog.regroupPending = false;
    loadSaved();
  }

  /* Removing a saved connection asks first, in its own row and with its name. */
  function askToRemove(item, profile, parts) {
    var restore = function () {
      item.classList.remove('is-confirming');
      item.innerHTML = '';
      parts.forEach(function (part) { item.appendChild(part); });
    };
    // Cancel, and Escape as Cancel, give focus back to the row's delete button that asked.
    var cancel = function () {
      restore();
      var asker = parts[parts.length - 1];
      if (asker && asker.isConnected) { asker.focus(); }
    };
    var remove = el('button', { type: 'button', className: 'dbx-gate__btn dbx-gate__saved-confirm-remove', text: t('Remove'),
      onclick: function () { desktop.invoke('connection_delete', { id: profile.id }).then(loadSaved, cancel); } });
    item.classList.add('is-confirming');
    item.innerHTML = '';
    item.appendChild(el('span', { className: 'dbx-gate__saved-question', text: t('Remove “%s”?').replace('%s', String(profile.name)) }));
    item.appendChild(remove);
    item.appendChild(el('button', { type: 'button', className: 'dbx-gate__btn dbx-gate__saved-confirm-cancel', text: t('Cancel'), onclick: cancel }));
    item.onkeydown = function (event) {
      if (event.key !== 'Escape' || !item.classList.contains('is-confirming')) { return; }
      event.preventDefault();
      cancel();
    };
    remove.focus();
  }

  function drawSaved(profiles) {
    var list = document.getElementById('dbx-gate-saved-list');
    var count = document.getElementById('dbx-gate-saved-count');
    if (!list) { return; }
    list.innerHTML = '';
    if (count) { count.textContent = profiles.length ? String(profiles.length) : ''; }
    if (!profiles.length) {
      list.appendChild(el('p', { className: 'dbx-gate__saved-empty', text: t('No saved connections yet.') }));
      return;
    }
    var favorites = profiles.filter(function (p) { return p.favorite === true; });
    var others = profiles.filter(function (p) { return p.favorite !== true; });
    if (favorites.length) {
      list.appendChild(el('div', { className: 'dbx-gate__saved-group dbx-gate__saved-group--favorites', text: t('Favorites') }));
      favorites.forEach(function (p) { list.appendChild(savedItem(p)); });
    }
    var order = [];
    var groups = {};
    others.forEach(function (p) {
      var key = engineGroup(p.engine).key;
      if (!groups[key]) { groups[key] = []; order.push(key); }
      groups[key].push(p);
    });
    var headings = others.length > 3 || (favorites.length >= 1 && others.length > 1);
    order.forEach(function (key) {
      if (headings) { list.appendChild(el('div', { className: 'dbx-gate__saved-group', text: t(GROUP_HEADINGS[key]) })); }
      groups[key].forEach(function (p) { list.appendChild(savedItem(p)); });
    });
  }

  /* A list that comes back as it was drawn is not drawn again: a redraw would wipe a question
     the user is answering, or move the row under the pointer, for nothing. */
  function loadSaved() {
    return desktop.invoke('connections_list', {}).then(function (profiles) {
      var saved = Array.isArray(profiles) ? profiles : [];
      var list = document.getElementById('dbx-gate-saved-list');
      var shape = JSON.stringify(saved);
      if (list && list.drawnShape === shape) { return; }
      if (list) { list.drawnShape = shape; }
      drawSaved(saved);
    }, function () {});
  }

  /* ---- Language switch ---- */

  function flagBase() {
    var base = vars.flagsUrl || 'images/flags/';
    return base.charAt(base.length - 1) === '/' ? base : base + '/';
  }

  function flagFor(id) {
    var shown = id === 'de_CH' ? 'de_DE' : id;
    var known = LANG_FLAGS[shown];
    if (known) { return { flag: known[0], code: known[1] }; }
    var letters = String(id || '').replace(/[^A-Za-z]/g, '').slice(0, 2).toUpperCase();
    return { flag: 'auto', code: letters || '??' };
  }

  /* A closed menu's flags are fetched when the menu first opens (loading: lazy): every SVG image is a
     document of its own to load, and the dialog's closed menus would otherwise make ten of them before its
     first frame. The image keeps its size, so nothing moves when it arrives. The attribute comes before
     the source, which would start the fetch at once. */
  function flagImg(flag, inClosedMenu) {
    return el('img', {
      loading: inClosedMenu ? 'lazy' : null, src: flagBase() + flag + '.svg', width: '20', height: '14', alt: '',
      className: 'quillbox-lang-switch__flag'
    });
  }

  function buildLangSwitch() {
    var i18n = window.quillboxI18n;
    var current = i18n ? i18n.getPreference() : 'auto';
    // Swiss German has no entry of its own in the menu: it is shown, and marked, as German.
    var shownAs = current === 'de_CH' ? 'de_DE' : current;
    var look = flagFor(current);
    var wrap = el('div', { className: 'quillbox-lang-switch', 'data-quillbox-lang': '1' });
    var menu = el('div', { className: 'quillbox-lang-switch__menu', role: 'listbox', hidden: true });
    var button = el('button', {
      type: 'button', className: 'quillbox-lang-switch__btn', 'aria-label': t('Language'), 'aria-haspopup': 'listbox', 'aria-expanded': 'false'
    }, [flagImg(look.flag), el('span', { className: 'quillbox-lang-switch__code', text: look.code })]);
    function setOpen(open) {
      wrap.classList.toggle('is-open', open);
      menu.hidden = !open;
      button.setAttribute('aria-expanded', open ? 'true' : 'false');
    }
    button.addEventListener('click', function (event) {
      event.stopPropagation();
      setOpen(menu.hidden);
    });
    ((i18n && i18n.packs) || []).forEach(function (pack) {
      if (pack.id === 'de_CH') { return; }
      var active = pack.id === shownAs;
      menu.appendChild(el('button', {
        type: 'button', role: 'option', className: 'quillbox-lang-switch__option' + (active ? ' is-active' : ''),
        'aria-selected': active ? 'true' : 'false',
        onclick: function () {
          setOpen(false);
          i18n.setPreference(pack.id, true).then(rebuildGate);
        }
      }, [flagImg(pack.flag, true), el('span', { text: t(pack.label) })]));
    });
    var outside = function (event) {
      if (!document.body.contains(wrap)) { document.removeEventListener('click', outside); return; }
      if (!wrap.contains(event.target)) { setOpen(false); }
    };
    document.addEventListener('click', outside);
    wrap.appendChild(button);
    wrap.appendChild(menu);
    return wrap;
  }

  /* ---- Settings dialog ---- */

  var SETTINGS_FIELDS = ['model', 'base_url', 'product_id', 'api_key'];
  var SETTINGS_FIELD_IDS = { model: 'dbx-ai-model', base_url: 'dbx-ai-base', product_id: 'dbx-ai-product', api_key: 'dbx-ai-key' };
  var settingsSession = null;

  function settingsSection(title, hintText, children) {
    return el('section', { className: 'dbx-settings__section' }, [
      el('h3', { className: 'dbx-settings__section-title', text: title }),
      el('p', { className: 'dbx-settings__hint', text: hintText })
    ].concat(children));
  }

  function settingsLabel(forId, text) {
    return el('label', { className: 'dbx-settings__label', 'for': forId, text: text });
  }

  function settingsInput(id, type, placeholder) {
    return el('input', {
      type: type, id: id, className: 'dbx-settings__input', placeholder: placeholder || null,
      autocomplete: 'off', spellcheck: 'false', autocapitalize: 'off'
    });
  }

  function packFlag(pack) {
    return pack.flag || flagFor(pack.id).flag;
  }

  function buildLocalePicker() {
    var i18n = window.quillboxI18n;
    var packs = ((i18n && i18n.packs) || []).filter(function (pack) { return pack.id !== 'de_CH'; });
    var current = i18n ? i18n.getPreference() : 'auto';
    var shownAs = current === 'de_CH' ? 'de_DE' : current;
    var currentPack = packs.filter(function (pack) { return pack.id === shownAs; })[0] || packs[0] || { id: 'auto', label: 'System default' };
    var wrap = el('div', { id: 'dbx-ui-locale-wrap', className: 'dbx-locale-select' });
    var flag = flagImg(packFlag(currentPack));
    var label = el('span', { className: 'dbx-locale-select__label', text: t(currentPack.label) });
    var button = el('button', {
      type: 'button', id: 'dbx-ui-locale-btn', className: 'dbx-locale-select__btn',
      'aria-haspopup': 'listbox', 'aria-controls': 'dbx-ui-locale-menu', 'aria-expanded': 'false'
    }, [flag, label, icon('fa-solid fa-chevron-down dbx-locale-select__chevron')]);
    var hidden = el('input', { type: 'hidden', id: 'dbx-ui-locale', value: currentPack.id });
    var menu = el('div', { id: 'dbx-ui-locale-menu', className: 'dbx-locale-select__menu', role: 'listbox', hidden: true });
    function setOpen(open) {
      wrap.classList.toggle('is-open', open);
      menu.hidden = !open;
      button.setAttribute('aria-expanded', open ? 'true' : 'false');
    }
    function choose(pack) {
      setOpen(false);
      if (pack.id === hidden.value) { return; }
      button.disabled = true;
      hidden.value = pack.id;
      label.textContent = t(pack.label);
      flag.src = flagBase() + packFlag(pack) + '.svg';
      menu.querySelectorAll('.dbx-locale-select__option').forEach(function (option) {
        var active = option.getAttribute('data-value') === pack.id;
        option.classList.toggle('is-active', active);
        option.setAttribute('aria-selected', active ? 'true' : 'false');
      });
      Promise.resolve(i18n.setPreference(pack.id, true)).then(rebuildGate, rebuildGate);
    }
    packs.forEach(function (pack) {
      var active = pack.id === currentPack.id;
      menu.appendChild(el('div', {
        className: 'dbx-locale-select__option' + (active ? ' is-active' : ''), role: 'option',
        'aria-selected': active ? 'true' : 'false', 'data-value': pack.id, tabindex: '0',
        onclick: function () { choose(pack); },
        onkeydown: function (event) { if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); choose(pack); } }
      }, [flagImg(packFlag(pack), true), el('span', { text: t(pack.label) })]));
    });
    button.addEventListener('click', function (event) {
      event.stopPropagation();
      setOpen(menu.hidden);
    });
    var outside = function (event) {
      if (!document.getElementById('dbx-settings')) { document.removeEventListener('click', outside); return; }
      if (!wrap.contains(event.target)) { setOpen(false); }
    };
    document.addEventListener('click', outside);
    wrap.appendChild(button);
    wrap.appendChild(menu);
    wrap.appendChild(hidden);
    return wrap;
  }

  function buildThemeSelect() {
    var theme = window.quillboxTheme;
    var current = (theme && typeof theme.getPreference === 'function' && theme.getPreference()) || 'system';
    var select = el('select', { id: 'dbx-ui-theme', className: 'dbx-settings__select' }, [
      ['light', 'Light'], ['dark', 'Dark'], ['system', 'System']
    ].map(function (option) {
      return el('option', { value: option[0], text: t(option[1]), selected: option[0] === current });
    }));
    select.addEventListener('change', function () {
      if (theme && typeof theme.setPreference === 'function') { theme.setPreference(select.value, true); }
    });
    return select;
  }

  function generalPanel() {
    return el('div', { id: 'dbx-settings-panel-general', className: 'dbx-settings__panel', role: 'tabpanel' }, [
      settingsSection(t('Language'), t('System default follows your OS language when a pack is available.'), [
        el('span', { className: 'dbx-settings__label', text: t('Display language') }), buildLocalePicker()
      ]),
      settingsSection(t('Appearance'), t('Light, dark, or follow your system setting. Applies to the connection screen and explorer.'), [
        settingsLabel('dbx-ui-theme', t('Theme')), buildThemeSelect()
      ]),
      settingsSection(t('Guided tour'), t('Replay the short walkthrough of the explorer.'), [
        el('button', {
          type: 'button', id: 'dbx-settings-tour-replay', className: 'dbx-btn dbx-btn--ghost dbx-btn--sm',
          onclick: function () {
            closeSettings();
            if (typeof window.quillboxStartTour === 'function') { window.quillboxStartTour({ force: true }); }
          }
        }, [icon('fa-solid fa-route'), ' ', t('Replay guided tour')])
      ])
    ]);
  }

  function aiPanel(view) {
    var select = el('select', { id: 'dbx-ai-provider', className: 'dbx-settings__select' },
      (view.catalog || []).map(function (meta) {
        return el('option', { value: meta.id, text: meta.label, selected: meta.id === settingsSession.provider });
      }));
    select.addEventListener('change', function () { fillAiFields(select.value); });
    var key = settingsInput('dbx-ai-key', 'password');
    return el('div', { id: 'dbx-settings-panel-ai', className: 'dbx-settings__panel', role: 'tabpanel', hidden: true }, [
      el('p', { className: 'dbx-settings__hint', text: t('Choose a provider. Keys stay on this machine (OS keychain). Most providers use the OpenAI-compatible API; Claude uses Anthropic’s native API.') }),
      settingsLabel('dbx-ai-provider', t('Provider')), select,
      el('a', { id: 'dbx-ai-signup', className: 'dbx-settings__link', href: '#', target: '_blank', rel: 'noopener noreferrer', hidden: true }),
      settingsLabel('dbx-ai-model', t('Model')), settingsInput('dbx-ai-model', 'text'),
      settingsLabel('dbx-ai-key', t('API key')), key,
      el('p', { id: 'dbx-ai-key-hint', className: 'dbx-settings__hint' }),
      el('div', { id: 'dbx-ai-product-wrap', hidden: true }, [
        settingsLabel('dbx-ai-product', t('Product ID')),
        settingsInput('dbx-ai-product', 'text', t('Infomaniak AI Tools product ID')),
        el('p', { className: 'dbx-settings__hint', text: t('Find this in Infomaniak Manager → AI Tools. Required for the API URL.') })
      ]),
      el('div', { id: 'dbx-ai-base-wrap', hidden: true }, [
        settingsLabel('dbx-ai-base', t('Base URL')),
        settingsInput('dbx-ai-base', 'text', 'https://…/v1'),
        el('p', { className: 'dbx-settings__hint', text: t('Leave blank to use the provider default (except Custom / Local).') })
      ])
    ]);
  }

  function selectSettingsTab(name) {
    ['general', 'ai'].forEach(function (tab) {
      var button = document.getElementById('dbx-settings-tab-' + tab);
      var panel = document.getElementById('dbx-settings-panel-' + tab);
      var active = tab === name;
      if (button) { button.classList.toggle('is-active', active); button.setAttribute('aria-selected', active ? 'true' : 'false'); }
      if (panel) { panel.hidden = !active; }
    });
  }

  function settingsTab(name, label, active) {
    return el('button', {
      type: 'button', id: 'dbx-settings-tab-' + name, className: 'dbx-settings-tab' + (active ? ' is-active' : ''),
      role: 'tab', 'aria-selected': active ? 'true' : 'false', 'data-settings-tab': name,
      onclick: function () { selectSettingsTab(name); }
    }, [label]);
  }

  function buildSettingsDialog(view) {
    var card = el('div', { className: 'dbx-settings__card', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'dbx-settings-title' }, [
      el('h2', { id: 'dbx-settings-title', className: 'dbx-settings__title', text: t('Settings') }),
      el('div', { className: 'dbx-settings-tabs', role: 'tablist', 'aria-label': t('Settings') }, [
        settingsTab('general', t('General'), true), settingsTab('ai', t('AI Settings'), false)
      ]),
      generalPanel(),
      aiPanel(view),
      el('p', { id: 'dbx-settings-error', className: 'dbx-settings__error', role: 'alert', hidden: true }),
      el('div', { className: 'dbx-settings__actions' }, [
        el('button', { type: 'button', className: 'dbx-btn dbx-btn--ghost', text: t('Cancel'), onclick: closeSettings }),
        el('button', { type: 'button', id: 'dbx-settings-save', className: 'dbx-btn dbx-btn--primary', text: t('Save'), onclick: saveAiSettings })
      ])
    ]);
    var overlay = el('div', { id: 'dbx-settings', className: 'dbx-settings' }, [card]);
    overlay.addEventListener('click', function (event) { if (event.target === overlay) { closeSettings(); } });
    return overlay;
  }

  function catalogEntry(id) {
    return (settingsSession.view.catalog || []).filter(function (meta) { return meta.id === id; })[0] || {};
  }

  function settingsField(name) {
    return document.getElementById(SETTINGS_FIELD_IDS[name]);
  }

  /* Keeps what was typed for the provider being left, then shows the chosen one's values. */
  function fillAiFields(provider) {
    if (settingsSession.provider && settingsSession.filled) {
      var draft = {};
      SETTINGS_FIELDS.forEach(function (name) { draft[name] = settingsField(name).value; });
      settingsSession.drafts[settingsSession.provider] = draft;
    }
    settingsSession.provider = provider;
    settingsSession.filled = true;
    var meta = catalogEntry(provider);
    var stored = (settingsSession.view.providers || {})[provider] || {};
    var saved = settingsSession.drafts[provider];
    var pick = function (name, fallback) { return saved ? saved[name] : (stored[name] || fallback || ''); };
    settingsField('model').value = pick('model', meta.default_model);
    settingsField('base_url').value = pick('base_url');
    settingsField('product_id').value = pick('product_id');
    var key = settingsField('api_key');
    key.value = saved ? saved.api_key : '';
    key.placeholder = stored.has_key === true ? t('•••• (saved — enter new key to replace)') : 'sk-…';
    document.getElementById('dbx-ai-key-hint').textContent = stored.has_key === true ? t('A key is saved. Leave blank to keep it.')
      : (meta.allows_empty_key === true ? t('API key optional for local / some proxies.') : t('API key required.'));
    document.getElementById('dbx-ai-product-wrap').hidden = meta.needs_product_id !== true;
    document.getElementById('dbx-ai-base-wrap').hidden = !(provider === 'custom' || provider === 'local' || String(stored.base_url || '') !== '');
    var signup = document.getElementById('dbx-ai-signup');
    signup.hidden = !meta.signup_url;
    if (meta.signup_url) {
      signup.href = meta.signup_url;
      signup.textContent = meta.needs_product_id === true ? t('Sign up / get credentials & product ID') : t('Get API credentials');
    }
  }

  var settingsDialog = NO_DIALOG;

  function closeSettings() {
    var overlay = document.getElementById('dbx-settings');
    if (overlay && overlay.parentNode) { overlay.parentNode.removeChild(overlay); }
    settingsSession = null;
    settingsDialog.release();
    settingsDialog = NO_DIALOG;
  }

  /* A click while the settings are still being read opens nothing more: one request, one dialog. */
  var settingsLoading = null;

  function openSettings() {
    if (settingsLoading) { return settingsLoading; }
    // Focus goes back to what opened the dialog, also when the dialog was asked for again meanwhile.
    var opener = document.activeElement;
    settingsLoading = desktop.invoke('ai_settings_get', {}).then(function (view) {
      settingsLoading = null;
      closeSettings();
      view = view || {};
      settingsSession = { view: view, provider: view.active_provider || 'openai', filled: false, drafts: {} };
      var overlay = buildSettingsDialog(view);
      document.body.appendChild(overlay);
      fillAiFields(settingsSession.provider);
      settingsDialog = keepDialog(overlay, {
        focus: document.getElementById('dbx-settings-tab-general'), onEscape: closeSettings,
        opener: opener && opener !== document.body ? opener : null
      });
    }, function () { settingsLoading = null; });
    return settingsLoading;
  }

  /* The typed key leaves the page only in this call; the field is gone with the dialog. */
  function saveAiSettings() {
    if (!settingsSession) { return; }
    var key = settingsField('api_key').value;
    var update = {
      active_provider: settingsSession.provider,
      model: settingsField('model').value,
      base_url: settingsField('base_url').value.trim(),
      product_id: settingsField('product_id').value.trim(),
      api_key: key === '' ? null : key,
      clear_key: false
    };
    var error = document.getElementById('dbx-settings-error');
    if (error) { error.hidden = true; error.textContent = ''; }
    return desktop.invoke('ai_settings_set', { settings: update }).then(function (ready) {
      desktop.refreshVars({ aiClientReady: ready === true, aiAvailable: true });
      closeSettings();
      if (typeof window.quillboxRefreshAiUi === 'function') { window.quillboxRefreshAiUi(); }
    }, function (failure) {
      if (error) { error.textContent = errorText(failure); error.hidden = false; }
    });
  }

  window.__quillboxOpenAiSettings = openSettings;

  /* ---- Dialog ---- */

  function engineButton(engine) {
    return el('button', {
      type: 'button', className: 'dbx-gate__engine' + (engine.id === dialog.engine ? ' is-active' : ''),
      'data-engine': engine.id, title: t(engine.label),
      onclick: function () {
        dialog.engine = engine.id;
        document.querySelectorAll('.dbx-gate__engine').forEach(function (b) {
          b.classList.toggle('is-active', b.getAttribute('data-engine') === engine.id);
        });
        drawFields();
        showTabError();
      }
    }, [icon(engine.icon), el('span', { text: t(engine.label) })]);
  }

  function brandRow() {
    var switches = el('div', { className: 'dbx-gate__switches' }, [
      window.quillboxTheme ? window.quillboxTheme.buildThemeSwitch('gate') : null,
      buildLangSwitch()
    ]);
    return el('div', { className: 'dbx-gate__brand' }, [
      el('img', { src: vars.brandIconUrl || 'images/quillbox-icon.png', width: '40', height: '40', alt: '', draggable: 'false', className: 'dbx-gate__logo' }),
      el('h1', { className: 'dbx-gate__title dbx-brand notranslate', translate: 'no' }, [
        el('span', { className: 'dbx-brand__quill', text: 'quill' }),
        el('span', { className: 'dbx-brand__sql', text: 'box' })
      ]),
      switches
    ]);
  }

  function buildGate() {
    if (document.getElementById('dbx-connection-gate')) { return; }
    var main = el('div', { className: 'dbx-gate__main' }, [
      brandRow(),
      el('p', { className: 'dbx-gate__lead', text: t('Connect to MySQL, Postgres, SQLite, or Elasticsearch — or open a .sql / .sql.zip dump and explore it locally.') }),
      el('div', { className: 'dbx-gate__engines' }, ENGINES.map(engineButton)),
      el('div', { id: 'dbx-gate-fields', className: 'dbx-gate__fields', onkeydown: onFieldKeydown }),
      el('div', { className: 'dbx-gate__actions' }, [
        el('button', { type: 'button', className: 'dbx-gate__btn dbx-gate__btn--save', text: t('Connect & save'), onclick: function () { connect(collectConfig(), true); } }),
        el('button', { type: 'button', id: 'dbx-gate-connect', className: 'dbx-gate__btn dbx-gate__btn--connect', text: t('Connect'), onclick: function () { connect(collectConfig(), false); } })
      ]),
      el('div', { id: 'dbx-gate-error', className: 'dbx-gate__error', role: 'alert' }),
      el('p', { className: 'dbx-gate__footer', text: t('Read-only by default. Type Edit-Mode in the badge to unlock writes when you need them.') })
    ]);
    var saved = el('aside', { className: 'dbx-gate__saved', 'aria-label': t('Saved connections') }, [
      el('h2', { className: 'dbx-gate__saved-title' }, [t('Saved connections'), ' ', el('span', { id: 'dbx-gate-saved-count', className: 'dbx-gate__saved-count' })]),
      el('div', { id: 'dbx-gate-saved-list', className: 'dbx-gate__saved-list', onmouseleave: regroupIfPending })
    ]);
    var gate = el('div', { id: 'dbx-connection-gate', className: 'dbx-gate', role: 'dialog', 'aria-modal': 'true' }, [
      el('div', { className: 'dbx-gate__card' }, [main, saved])
    ]);
    document.body.insertBefore(gate, document.body.firstChild);
    drawFields();
    loadSaved();
  }

  /* The connection dialog has nothing behind it to go back to: Escape leaves it open. */
  var gateDialog = NO_DIALOG;

  function firstGateField() {
    return document.querySelector('#dbx-gate-fields input');
  }

  function showGate(show) {
    var gate = document.getElementById('dbx-connection-gate');
    var opener = document.activeElement;
    if (gate) { gate.hidden = !show; }
    document.body.classList.toggle('dbx-gate-open', !!show);
    var app = document.querySelector('.quillbox-screen');
    if (app) {
      if (show) { app.setAttribute('inert', ''); } else { app.removeAttribute('inert'); }
    }
    // Released once the explorer is back, so focus can return to what opened the dialog.
    gateDialog.release();
    gateDialog = show && gate ? keepDialog(gate, { focus: firstGateField, opener: opener !== document.body ? opener : null }) : NO_DIALOG;
  }

  function rebuildGate() {
    var gate = document.getElementById('dbx-connection-gate');
    var wasVisible = gate ? !gate.hidden : false;
    if (gate) { gate.parentNode.removeChild(gate); }
    buildGate();
    showGate(wasVisible || !dialog.connected);
  }

  /* ---- Header connection button ---- */

  function syncHeaderConnection(connected) {
    var button = document.getElementById('dbx-header-connection');
    var label = document.getElementById('dbx-header-connection-label');
    if (!button) { return; }
    var text = t(connected ? 'Disconnect' : 'Connect');
    button.title = text;
    if (label) { label.textContent = text; }
    button.classList.toggle('is-connected', !!connected);
  }

  function injectHeaderButtons() {
    var button = document.getElementById('dbx-header-connection');
    if (button && !button.dataset.dbxBound) {
      button.dataset.dbxBound = '1';
      button.addEventListener('click', function () {
        if (dialog.connected) { disconnect(); } else { showGate(true); }
      });
    }
    if (button) { button.hidden = false; }
    syncHeaderConnection(dialog.connected);
    var settings = document.getElementById('dbx-open-ai-settings');
    if (settings && !settings.dataset.dbxBound) {
      settings.dataset.dbxBound = '1';
      settings.addEventListener('click', openSettings);
    }
    syncHeaderTexts();
  }

  /* The header texts that the script writes itself; run again after every language change. */
  function syncHeaderTexts() {
    var settings = document.getElementById('dbx-open-ai-settings');
    if (settings) {
      settings.title = t('Settings');
      settings.setAttribute('aria-label', t('Settings'));
    }
    var aiSetup = document.getElementById('dbx-ai-open-settings');
    if (aiSetup) { aiSetup.textContent = t('Settings'); }
    var aiSetupText = document.querySelector('.dbx-ai__setup-text');
    if (aiSetupText) { aiSetupText.textContent = t('Choose a provider in Settings (OpenAI, Claude, Gemini, local Ollama, and more). Keys stay on this machine.'); }
  }

  function settled(promise) {
    return Promise.resolve(promise).catch(function () {});
  }

  /*
   * The explorer's script, four fifths of the page's script, is needed only once a database is
   * open. It is fetched once the dialog is built and the host has said whether a connection is
   * open, so that the start page's load does not wait for it to be read and run. A connection
   * waits for it before the explorer is shown, so the explorer has started by then, as when the
   * script came with the page. Settles once the script has run or failed to load.
   */
  var explorerLoaded = null;

  function explorerReady() {
    if (!explorerLoaded) {
      explorerLoaded = new Promise(function (resolve) {
        var script = document.createElement('script');
        script.src = 'js/quillbox-admin.js';
        script.onload = resolve;
        script.onerror = resolve;
        document.body.appendChild(script);
      });
    }
    return explorerLoaded;
  }

  function boot() {
    var i18n = window.quillboxI18n;
    var theme = window.quillboxTheme;
    Promise.all([
      settled(i18n && i18n.init ? i18n.init() : null),
      settled(theme && theme.init ? theme.init() : null)
    ]).then(function () {
      buildGate();
      injectHeaderButtons();
      return desktop.invoke('connection_status', {}).then(function (status) {
        if (status && status.connected === true) {
          return explorerReady().then(function () { afterConnect(status); });
        }
        showGate(true);
      }, function () {
        showGate(true);
      });
    }).then(explorerReady, explorerReady);
  }

  document.addEventListener('quillbox-locale', function () {
    syncHeaderConnection(dialog.connected);
    syncHeaderTexts();
  });

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', boot);
  } else {
    boot();
  }
})();
