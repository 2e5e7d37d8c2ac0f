/*
 * Appearance. The preference ("light", "dark" or "system") lives on the host; the page
 * mirrors it in browser storage so the pre-paint script in the head can paint the first
 * frame correctly. The resolved appearance is published as `data-theme` on html and body.
 */
(function () {
  'use strict';

  var STORAGE_KEY = 'quillbox-theme';
  var SWITCH_LOOK = {
    light: { icon: 'fa-sun', code: 'LIGHT', label: 'Light' },
    dark: { icon: 'fa-moon', code: 'DARK', label: 'Dark' },
    system: { icon: 'fa-circle-half-stroke', code: 'AUTO', label: 'System' }
  };
  var CYCLE = { light: 'dark', dark: 'system', system: 'light' };

  var state = { preference: 'system', resolved: 'light' };
  var media = null;
  var mediaListener = null;

  function normalise(value) {
    var text = String(value === undefined || value === null ? '' : value).trim().toLowerCase();
    if (text === 'auto') { return 'system'; }
    return (text === 'light' || text === 'dark' || text === 'system') ? text : 'system';
  }

  function systemPrefersDark() {
    try {
      return !!(window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches);
    } catch (e) {
      return false;
    }
  }

  function resolve(preference) {
    if (preference === 'dark' || preference === 'light') { return preference; }
    return systemPrefersDark() ? 'dark' : 'light';
  }

  function translate(text) {
    return (window.quillboxI18n && typeof window.quillboxI18n.t === 'function') ? window.quillboxI18n.t(text) : text;
  }

  function labelFor(preference) {
    return translate(SWITCH_LOOK[normalise(preference)].label);
  }

  function applyResolved(resolved) {
    state.resolved = resolved === 'dark' ? 'dark' : 'light';
    document.documentElement.setAttribute('data-theme', state.resolved);
    document.documentElement.style.colorScheme = state.resolved;
    document.documentElement.classList.remove('dbx-theme-pending');
    if (document.body) { document.body.setAttribute('data-theme', state.resolved); }
    document.dispatchEvent(new CustomEvent('quillbox-theme', {
      detail: { preference: state.preference, resolved: state.resolved }
    }));
  }

  function paintSwitch(button) {
    var look = SWITCH_LOOK[state.preference];
    button.innerHTML = '';
    var icon = document.createElement('i');
    icon.className = 'fa-solid ' + look.icon;
    icon.setAttribute('aria-hidden', 'true');
    var code = document.createElement('span');
    code.className = 'quillbox-theme-switch__code';
    code.textContent = look.code;
    button.appendChild(icon);
    button.appendChild(code);
    button.title = translate(look.label);
    button.setAttribute('aria-label', translate(look.label));
  }

  function refreshSwitches() {
    document.querySelectorAll('[data-quillbox-theme-toggle]').forEach(paintSwitch);
  }

  function hostAvailable() {
    return !!(window.quillboxDesktop && window.__QUILLBOX__);
  }

  function storageGet() {
    try { return window.localStorage.getItem(STORAGE_KEY); } catch (e) { return null; }
  }

  function storageSet(value) {
    try { window.localStorage.setItem(STORAGE_KEY, value); } catch (e) { /* Storage is optional. */ }
  }

  function setPreference(preference, persist) {
    state.preference = normalise(preference);
    var saved = Promise.resolve();
    if (persist !== false) {
      storageSet(state.preference);
      if (hostAvailable()) {
        saved = window.quillboxDesktop.invoke('theme_set', { theme: state.preference }).catch(function () {});
      }
    }
    return saved.then(function () {
      applyResolved(resolve(state.preference));
      refreshSwitches();
      return { preference: state.preference, resolved: state.resolved };
    });
  }

  function listenToSystem() {
    if (!window.matchMedia) { return; }
    if (media && mediaListener) { media.removeEventListener('change', mediaListener); }
    media = window.matchMedia('(prefers-color-scheme: dark)');
    mediaListener = function () {
      if (state.preference !== 'system') { return; }
      applyResolved(resolve('system'));
      refreshSwitches();
    };
    media.addEventListener('change', mediaListener);
  }

  function init() {
    listenToSystem();
    var asked = hostAvailable()
      ? window.quillboxDesktop.invoke('theme_get', {}).then(function (reply) {
        return (reply && reply.preference) || 'system';
      })
      : Promise.reject(new Error('no host'));
    return asked.catch(function () {
      return storageGet() || 'system';
    }).then(function (preference) {
      return setPreference(preference, false);
    });
  }

  function cyclePreference() {
    return setPreference(CYCLE[state.preference] || 'light', true);
  }

  function buildThemeSwitch(variant) {
    var wrap = document.createElement('div');
    wrap.className = 'quillbox-theme-switch quillbox-theme-switch--' + (variant || 'gate');
    wrap.setAttribute('data-quillbox-theme', '1');
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'quillbox-theme-switch__btn';
    button.setAttribute('data-quillbox-theme-toggle', '1');
    button.addEventListener('click', function (event) {
      event.preventDefault();
      event.stopPropagation();
      cyclePreference();
    });
    wrap.appendChild(button);
    paintSwitch(button);
    return wrap;
  }

  window.quillboxTheme = {
    init: init,
    setPreference: setPreference,
    getPreference: function () { return state.preference; },
    getResolved: function () { return state.resolved; },
    cyclePreference: cyclePreference,
    labelFor: labelFor,
    buildThemeSwitch: buildThemeSwitch
  };
})();
