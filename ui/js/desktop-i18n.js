/*
 * Localisation. Every English text of the page is also its translation key. This script
 * loads one translation pack at a time and applies it to the string bag (in place),
 * to the start page's captured texts, and to texts translated one by one with `t`.
 */
(function () {
  'use strict';

  var PACKS = [
    { id: 'auto', label: 'System default', flag: 'auto' },
    { id: 'en', label: 'English', flag: 'gb' },
    { id: 'de_DE', label: 'Deutsch', flag: 'de' },
    { id: 'fr_FR', label: 'Français', flag: 'fr' },
    { id: 'it_IT', label: 'Italiano', flag: 'it' },
    { id: 'es_ES', label: 'Español', flag: 'es' },
    { id: 'ja', label: '日本語', flag: 'jp' },
    { id: 'ru_RU', label: 'Русский', flag: 'ru' },
    { id: 'zh_CN', label: '简体中文', flag: 'cn' },
    { id: 'hi_IN', label: 'हिन्दी', flag: 'in' }
  ];
  var AVAILABLE = ['de_DE', 'fr_FR', 'it_IT', 'es_ES', 'ja', 'ru_RU', 'zh_CN', 'hi_IN'];
  var FALLBACKS = {
    de_CH: 'de_DE', de_AT: 'de_DE',
    fr_CH: 'fr_FR', fr_BE: 'fr_FR', fr_CA: 'fr_FR',
    es_MX: 'es_ES', es_AR: 'es_ES', es_CO: 'es_ES', es_CL: 'es_ES',
    it_CH: 'it_IT',
    zh_TW: 'zh_CN'
  };
  var BRAND_LITERALS = ['quill', 'SQL', 'Quillbox', 'quillbox', 'quill mode', 'Markdown'];
  var SKIP_PARENTS = { SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, CODE: 1, PRE: 1 };
  var SKIP_ANCESTORS = '.dbx-cell--mono, .dbx-pre, code, pre, .notranslate, [translate="no"], .dbx-brand, [data-i18n-html]';
  var LATIN = /[A-Za-z\u00C0-\u00FF]/;

  var state = { preference: 'auto', resolved: 'en', map: {} };
  var englishI18n = null;
  var captured = null;

  function normalise(tag) {
    return String(tag === undefined || tag === null ? '' : tag).trim().replace(/-/g, '_');
  }

  function collapse(text) {
    return String(text).replace(/\s+/g, ' ').trim();
  }

  function resolveLocale(preference) {
    var tag = normalise(preference);
    if (!tag || tag === 'auto') {
      tag = normalise(navigator.language || 'en');
    }
    if (!tag || /^en/i.test(tag)) { return 'en'; }
    if (AVAILABLE.indexOf(tag) !== -1) { return tag; }
    if (FALLBACKS[tag]) { return FALLBACKS[tag]; }
    var base = tag.split('_')[0];
    for (var i = 0; i < AVAILABLE.length; i++) {
      if (AVAILABLE[i] === base || AVAILABLE[i].indexOf(base + '_') === 0) { return AVAILABLE[i]; }
    }
    return 'en';
  }

  function t(text) {
    if (text === null || text === undefined || text === '') { return text; }
    if (BRAND_LITERALS.indexOf(text) !== -1) { return text; }
    var value = state.map[text];
    return (typeof value === 'string' && value !== '') ? value : text;
  }

  function copyEnglishBag() {
    if (englishI18n === null) {
      var bag = (window.quillboxVars && window.quillboxVars.i18n) || {};
      englishI18n = JSON.parse(JSON.stringify(bag));
    }
  }

  /*
   * Writes the translation of an English object into a live object in place, so that every
   * script holding a reference to the bag, or to an object inside it, sees the new texts.
   */
  function translateInto(live, english) {
    Object.keys(english).forEach(function (key) {
      var value = english[key];
      if (typeof value === 'string') {
        live[key] = t(value);
      } else if (Array.isArray(value)) {
        live[key] = value.map(function (item) { return typeof item === 'string' ? t(item) : item; });
      } else if (value && typeof value === 'object') {
        if (!live[key] || typeof live[key] !== 'object' || Array.isArray(live[key])) { live[key] = {}; }
        translateInto(live[key], value);
      } else {
        live[key] = value;
      }
    });
  }

  function applyBag() {
    copyEnglishBag();
    var live = window.quillboxVars && window.quillboxVars.i18n;
    if (live) { translateInto(live, englishI18n); }
  }

  function shouldCaptureText(node) {
    var parent = node.parentElement;
    if (!parent || SKIP_PARENTS[parent.tagName]) { return false; }
    if (parent.closest(SKIP_ANCESTORS)) { return false; }
    var text = collapse(node.nodeValue);
    if (BRAND_LITERALS.indexOf(text) !== -1) { return false; }
    return text.length >= 2 && LATIN.test(text);
  }

  function capture() {
    if (captured || !document.body) { return; }
    captured = { html: [], texts: [], attrs: [] };
    document.body.querySelectorAll('[data-i18n-html]').forEach(function (el) {
      var html = el.getAttribute('data-i18n-html');
      if (html) { captured.html.push({ el: el, html: html }); }
    });
    var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    var node;
    while ((node = walker.nextNode())) {
      if (shouldCaptureText(node)) { captured.texts.push({ node: node, text: node.nodeValue }); }
    }
    document.body.querySelectorAll('[placeholder], [title], [aria-label]').forEach(function (el) {
      ['placeholder', 'title', 'aria-label'].forEach(function (name) {
        var value = el.getAttribute(name);
        if (value && LATIN.test(value)) { captured.attrs.push({ el: el, name: name, value: value }); }
      });
    });
  }

  function applyDom() {
    capture();
    if (!captured) { return; }
    captured.html.forEach(function (entry) { entry.el.innerHTML = t(entry.html); });
    captured.texts.forEach(function (entry) {
      var english = collapse(entry.text);
      var translated = t(english);
      if (translated === english) {
        entry.node.nodeValue = entry.text;
      } else {
        var lead = entry.text.match(/^\s*/)[0];
        var trail = entry.text.match(/\s*$/)[0];
        entry.node.nodeValue = lead + translated + trail;
      }
    });
    captured.attrs.forEach(function (entry) { entry.el.setAttribute(entry.name, t(entry.value)); });
  }

  function fetchPack(id) {
    return fetch('i18n/' + id + '.json').then(function (response) {
      if (!response.ok) { throw new Error('pack missing'); }
      return response.json();
    });
  }

  function loadMap(id) {
    if (id === 'en') { return Promise.resolve({}); }
    return fetchPack(id).catch(function () {
      var fallback = FALLBACKS[id];
      return (fallback && fallback !== 'en') ? fetchPack(fallback).catch(function () { return {}; }) : {};
    }).then(function (map) {
      return (map && typeof map === 'object' && !Array.isArray(map)) ? map : {};
    });
  }

  function applyAll() {
    applyBag();
    applyDom();
    document.documentElement.setAttribute('lang', state.resolved === 'en' ? 'en' : state.resolved.replace('_', '-'));
  }

  function hostAvailable() {
    return !!(window.quillboxDesktop && window.__QUILLBOX__);
  }

  function setPreference(preference, persist) {
    state.preference = normalise(preference) || 'auto';
    var saved = (persist !== false && hostAvailable())
      ? window.quillboxDesktop.invoke('locale_set', { locale: state.preference }).catch(function () {})
      : Promise.resolve();
    return saved.then(function () {
      // The pack is read from the state once the save has settled, so the last choice wins.
      state.resolved = resolveLocale(state.preference);
      var resolved = state.resolved;
      return loadMap(resolved).then(function (map) {
        if (resolved !== state.resolved) { return; }
        state.map = map;
        applyAll();
        document.dispatchEvent(new CustomEvent('quillbox-locale', {
          detail: { preference: state.preference, resolved: state.resolved }
        }));
      });
    }).then(function () {
      return { preference: state.preference, resolved: state.resolved };
    });
  }

  function init() {
    copyEnglishBag();
    var asked = hostAvailable()
      ? window.quillboxDesktop.invoke('locale_get', {}).catch(function () { return null; })
      : Promise.resolve(null);
    return asked.then(function (reply) {
      return setPreference((reply && reply.preference) || 'auto', false);
    });
  }

  window.quillboxI18n = {
    packs: PACKS,
    t: t,
    init: init,
    setPreference: setPreference,
    getPreference: function () { return state.preference; },
    getResolved: function () { return state.resolved; },
    applyDom: applyDom,
    resolveLocale: resolveLocale
  };
})();
