/*
 * The transport bridge. The explorer posts its actions as forms; this script takes
 * those posts over and answers them through the host's `quillbox_ajax` command, so the
 * explorer needs no knowledge of the shell. Every other fetch goes out unchanged.
 */
(function () {
  'use strict';

  var SHELL_NAME = 'Quillbox';
  var TRANSPORT_MARKER = 'quillbox_ajax';
  var pageFetch = window.fetch ? window.fetch.bind(window) : null;

  /* The shell injects its script interface as a page-wide object before our scripts run. */
  function shellInvoke() {
    var shell = window.__QUILLBOX__;
    if (shell && typeof shell.invoke === 'function') {
      return shell.invoke.bind(shell);
    }
    return null;
  }

  function rejectionText(error) {
    if (error && typeof error === 'object' && error.message !== undefined && error.message !== null) {
      return String(error.message);
    }
    return String(error);
  }

  function invoke(cmd, args) {
    var call = shellInvoke();
    if (!call) {
      return Promise.reject(new Error(SHELL_NAME + ' bridge unavailable'));
    }
    try {
      return Promise.resolve(call(cmd, args || {}));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function refreshVars(partial) {
    if (!partial || !window.quillboxVars) { return; }
    Object.keys(partial).forEach(function (key) {
      window.quillboxVars[key] = partial[key];
    });
  }

  /* The page only ever reads `ok` and `json()` of a transport answer. */
  function responseLike(ok, payload) {
    return {
      ok: ok,
      json: function () { return Promise.resolve(payload); }
    };
  }

  function failureEnvelope(message) {
    return { success: false, data: { message: message } };
  }

  function isTransportRequest(options) {
    var body = options && options.body;
    return !!(body && typeof body.get === 'function' && body.get('action') === TRANSPORT_MARKER);
  }

  function collectParams(body) {
    var params = {};
    if (typeof body.forEach === 'function') {
      // A field that occurs twice keeps its last value.
      body.forEach(function (value, key) { params[key] = String(value); });
    }
    return params;
  }

  function bridgedFetch(input, options) {
    if (!isTransportRequest(options)) {
      return pageFetch(input, options);
    }
    var call = shellInvoke();
    if (!call) {
      return Promise.resolve(responseLike(false, failureEnvelope(
        SHELL_NAME + ' bridge unavailable. Run inside the Quillbox desktop app.')));
    }
    var params = collectParams(options.body);
    return invoke('quillbox_ajax', { params: params }).then(function (envelope) {
      return responseLike(true, envelope);
    }, function (error) {
      // A host rejection arrives as a failure envelope, so the page never sees a rejected request.
      return responseLike(true, failureEnvelope(rejectionText(error)));
    });
  }

  if (pageFetch) {
    window.fetch = bridgedFetch;
  }

  window.quillboxDesktop = {
    invoke: invoke,
    refreshVars: refreshVars
  };
})();
