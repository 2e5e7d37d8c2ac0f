/*
 * The host's script interface, put into the top frame of the app's own page
 * before any of the page's scripts run. `window.__QUILLBOX__.invoke(command,
 * args)` calls a host command and returns a Promise of its answer; a rejected
 * call rejects with the host's text. The desktop app carries calls through a
 * WebKit script-message handler; the test bridge sets
 * `window.__QUILLBOX_HTTP_TRANSPORT__` first and the same calls go over HTTP.
 *
 * The link opener's click rule lives here too: an outbound link that would
 * open a new window is handed to the desktop instead of the web view.
 */
(function () {
  'use strict';

  var OPENER_COMMAND = 'plugin:opener|open_url';
  var OPENABLE_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  var httpTransport = window.__QUILLBOX_HTTP_TRANSPORT__ || null;
  // Kept before the page wraps fetch for its own transport.
  var originalFetch = window.fetch ? window.fetch.bind(window) : null;

  function isBytes(args) {
    return args instanceof ArrayBuffer || ArrayBuffer.isView(args);
  }

  // Answers reach the page in the order the calls were sent, as the host
  // sends them; a large answer, read in a second step, keeps its place. The
  // stop is answered at once, beside the command it stops, and waits for
  // nothing.
  var lastAnswer = Promise.resolve();
  var STOP_COMMAND = 'command_stop';

  // Answers handed over by the web process's reply extension, by number
  // (large ones from shared memory, and, once the window's reply channel is
  // open, every answer): how to read the answer if it came first, or the
  // waiting call.
  var sharedAnswers = {};
  var TOO_LARGE = 'The reply was too large to read.';

  function settleShared(number, read) {
    var waiting = sharedAnswers[number];
    if (typeof waiting === 'function') {
      delete sharedAnswers[number];
      waiting(read);
    } else {
      sharedAnswers[number] = { read: read };
    }
  }

  // A whole answer's text; null when the web process could not read it.
  function deliverReply(number, text) {
    settleShared(number, function () {
      if (typeof text !== 'string') { throw TOO_LARGE; }
      return JSON.parse(text);
    });
  }

  // The host's rejection of the call under that number, with its text.
  function deliverRejection(number, message) {
    settleShared(number, function () { throw message; });
  }

  // An answer in parts: the long array's elements part by part, then the
  // value with that array empty and the way to it. A streamed answer's parts
  // come while the host still writes the rest, and it may be dropped when
  // the call's answer turns out to be another. Each part's text is let go as
  // soon as it is read.
  var answersInParts = {};

  function deliverReplyOpen(number) {
    answersInParts[number] = { elements: [] };
  }

  function deliverReplyPart(number, text) {
    var answer = answersInParts[number];
    if (!answer || answer.failed) { return; }
    try {
      var elements = JSON.parse(text);
      var into = answer.elements;
      for (var i = 0; i < elements.length; i++) { into.push(elements[i]); }
    } catch (error) {
      answer.failed = true;
    }
  }

  // The skeleton with the elements in place of its empty array.
  function assembled(skeleton, path, elements) {
    var steps = JSON.parse(path);
    if (steps.length === 0) { return elements; }
    var value = JSON.parse(skeleton);
    var parent = value;
    for (var i = 0; i < steps.length - 1; i++) { parent = parent[steps[i]]; }
    parent[steps[steps.length - 1]] = elements;
    return value;
  }

  function deliverReplyEnd(number, skeleton, path) {
    var answer = answersInParts[number];
    delete answersInParts[number];
    settleShared(number, function () {
      if (!answer || answer.failed || typeof path !== 'string') { throw TOO_LARGE; }
      try {
        return assembled(skeleton, path, answer.elements);
      } catch (error) {
        throw TOO_LARGE;
      }
    });
  }

  function deliverReplyDrop(number) {
    delete answersInParts[number];
  }

  function sharedAnswer(number) {
    return new Promise(function (resolve) {
      var arrived = sharedAnswers[number];
      if (arrived && typeof arrived === 'object') {
        delete sharedAnswers[number];
        resolve(arrived.read);
      } else {
        sharedAnswers[number] = resolve;
      }
    }).then(function (read) { return read(); });
  }

  // The host answers with the value's JSON text or, for a large answer, with
  // a number: negative when the text comes as shared memory under the
  // negated number, positive when it waits to be fetched once.
  function readAnswer(answer) {
    if (typeof answer !== 'number') { return JSON.parse(answer); }
    if (answer < 0) { return sharedAnswer(-answer); }
    return originalFetch('/__reply/' + answer, { cache: 'no-store' }).then(function (response) {
      return response.json().then(function (value) {
        if (response.ok) { return value; }
        throw value;
      });
    });
  }

  // The window's reply extension gives the page a channel of its own for
  // the calls (window.__QUILLBOX_CHANNEL__, which answers the number the
  // call's answer comes under), skipping the window's main loop. The page
  // takes the channel only while no message is on its way, and keeps it,
  // so that the calls reach the window in the order they were made.
  var messagesOnTheirWay = 0;

  function viaChannel(message) {
    var send = window.__QUILLBOX_CHANNEL__;
    if (typeof send !== 'function' || messagesOnTheirWay > 0) { return null; }
    var number = send(JSON.stringify(message));
    return number > 0 ? sharedAnswer(number) : null;
  }

  function viaMessage(message) {
    messagesOnTheirWay++;
    var sent = window.webkit.messageHandlers.quillbox.postMessage(message);
    var arrived = function () { messagesOnTheirWay--; };
    sent.then(arrived, arrived);
    return sent.then(readAnswer, function (error) {
      // The host rejects with its text; the page gets that text itself.
      throw error && error.message !== undefined ? error.message : error;
    });
  }

  function viaMessageHandler(command, args) {
    var message = isBytes(args) ? { cmd: command, bytes: true } : { cmd: command, args: args };
    var answered = viaChannel(message) || viaMessage(message);
    if (command === STOP_COMMAND) { return answered; }
    var inTurn = lastAnswer.then(function () { return answered; });
    // The turn holds no answer: the last answer would otherwise be kept,
    // however large, until the next call.
    lastAnswer = inTurn.then(function () {}, function () {});
    return inTurn;
  }

  function viaHttp(command, args) {
    var body = isBytes(args) ? args : JSON.stringify(args);
    return originalFetch('/invoke/' + encodeURIComponent(command), {
      method: 'POST',
      headers: {
        'Content-Type': isBytes(args) ? 'application/octet-stream' : 'application/json',
        'X-Quillbox-Token': httpTransport.token
      },
      body: body
    }).then(function (response) {
      return response.json().then(function (value) {
        if (response.ok) { return value; }
        throw value;
      });
    });
  }

  function invoke(command, args) {
    var payload = args === undefined || args === null ? {} : args;
    try {
      return httpTransport ? viaHttp(command, payload) : viaMessageHandler(command, payload);
    } catch (error) {
      return Promise.reject(error && error.message !== undefined ? error.message : error);
    }
  }

  function outboundAnchor(event) {
    var target = event.target;
    if (!target || typeof target.closest !== 'function') { return null; }
    return target.closest('a[href]');
  }

  // Runs after the page's own handlers, so a click the page cancelled stays
  // cancelled.
  function onClick(event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) { return; }
    var anchor = outboundAnchor(event);
    if (!anchor) { return; }
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) { return; }
    var url;
    try { url = new URL(anchor.href, window.location.href); } catch (error) { return; }
    if (OPENABLE_SCHEMES.indexOf(url.protocol) < 0) { return; }
    event.preventDefault();
    invoke(OPENER_COMMAND, { url: url.href }).catch(function () {});
  }

  window.__QUILLBOX__ = {
    invoke: invoke,
    deliverReply: deliverReply,
    deliverRejection: deliverRejection,
    deliverReplyOpen: deliverReplyOpen,
    deliverReplyPart: deliverReplyPart,
    deliverReplyEnd: deliverReplyEnd,
    deliverReplyDrop: deliverReplyDrop
  };
  window.addEventListener('click', onClick);
})();
