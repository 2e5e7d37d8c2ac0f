/*
 * Dialogs that keep the keyboard. Every dialog of the page (the connection dialog, Settings,
 * the tour, Edit-Mode, the confirm and save dialogs, the cell editor) hands its element to
 * `quillboxDialog.keep` when it opens: focus moves into it, Tab and Shift+Tab go round inside
 * it, Escape runs its cancel, and when it is let go focus goes back to what had it before.
 * Dialogs may lie over one another; only the newest one holds the keyboard.
 */
(function () {
  'use strict';

  var FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex], [contenteditable="true"]';
  var kept = [];

  function shown(node) {
    if (!node || !node.isConnected || node.closest('[hidden], [inert]')) { return false; }
    if (!node.getClientRects().length) { return false; }
    return getComputedStyle(node).visibility !== 'hidden';
  }

  function tabbable(container) {
    return Array.prototype.filter.call(container.querySelectorAll(FOCUSABLE), function (node) {
      if (node.disabled || node.tabIndex < 0 || node.type === 'hidden') { return false; }
      return shown(node);
    });
  }

  /* A dialog whose element was drawn over (a grid drawn again under its cell editor) is gone. */
  function top() {
    kept = kept.filter(function (entry) { return entry.container.isConnected; });
    return kept.length ? kept[kept.length - 1] : null;
  }

  /* A dialog that has no control to take focus takes it itself. */
  function focusInto(entry) {
    var wanted = typeof entry.options.focus === 'function' ? entry.options.focus() : entry.options.focus;
    var target = wanted && shown(wanted) ? wanted : tabbable(entry.container)[0];
    if (!target) {
      if (!entry.container.hasAttribute('tabindex')) { entry.container.setAttribute('tabindex', '-1'); }
      target = entry.container;
    }
    target.focus();
  }

  function onKeydown(event) {
    var entry = top();
    if (!entry) { return; }
    var inside = entry.container.contains(document.activeElement);
    if (event.key === 'Tab' && !event.altKey && !event.ctrlKey && !event.metaKey) {
      // A dialog that leaves the rest of the page usable keeps Tab only while focus is in it.
      if (!entry.options.modal && !inside) { return; }
      var order = tabbable(entry.container);
      if (!order.length) { event.preventDefault(); focusInto(entry); return; }
      var index = order.indexOf(document.activeElement);
      if (event.shiftKey && (index <= 0)) { event.preventDefault(); order[order.length - 1].focus(); }
      else if (!event.shiftKey && (index === -1 || index === order.length - 1)) { event.preventDefault(); order[0].focus(); }
      return;
    }
    // A control inside the dialog that used Escape itself (an open list, a popup) has the first say.
    if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) { return; }
    if (!entry.options.modal && !inside) { return; }
    if (typeof entry.options.onEscape !== 'function') { return; }
    event.preventDefault();
    event.stopImmediatePropagation();
    entry.options.onEscape();
  }

  /* A modal dialog takes focus back when something behind it would get it. */
  function onFocusin(event) {
    var entry = top();
    if (!entry || !entry.options.modal || entry.container.contains(event.target)) { return; }
    focusInto(entry);
  }

  document.addEventListener('keydown', onKeydown);
  document.addEventListener('focusin', onFocusin);

  /*
   * `options`: `focus` (an element, or a function that returns one) to focus first, else the
   * first control; `onEscape`, what Escape does (nothing when absent); `modal` (true unless
   * false): the page behind cannot take focus; `opener`, where focus returns, else the element
   * focused at the call. Returns the dialog's handle; `release()` lets it go.
   */
  function keep(container, options) {
    var opts = options || {};
    var entry = {
      container: container,
      options: { focus: opts.focus, onEscape: opts.onEscape, modal: opts.modal !== false },
      opener: opts.opener || (document.activeElement !== document.body ? document.activeElement : null)
    };
    kept = kept.filter(function (other) { return other.container !== container; });
    kept.push(entry);
    focusInto(entry);
    return {
      release: function () { release(entry); },
      refocus: function () {
        if (top() === entry && !container.contains(document.activeElement)) { focusInto(entry); }
      }
    };
  }

  function release(entry) {
    var index = kept.indexOf(entry);
    if (index === -1) { return; }
    kept.splice(index, 1);
    // A dialog let go from under a newer one leaves the keyboard where it is.
    if (index !== kept.length) { return; }
    var focusWasInside = entry.container.contains(document.activeElement) || document.activeElement === document.body ||
      !document.activeElement;
    if (!focusWasInside) { return; }
    var below = top();
    if (entry.opener && shown(entry.opener) && (!below || below.container.contains(entry.opener))) {
      entry.opener.focus();
    } else if (below) {
      focusInto(below);
    } else if (document.activeElement && entry.container.contains(document.activeElement)) {
      document.activeElement.blur();
    }
  }

  window.quillboxDialog = { keep: keep, tabbable: tabbable };
})();
