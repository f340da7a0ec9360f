// The shell's page-side API, injected at document start into the top frame of
// every page. It creates one global object, window.__QM__:
//   invoke(command, args, settled, options)
//                          -> Promise of the result; rejects with the error text.
//                             `settled(ok)`, when given, runs the moment the
//                             answer arrives, before anything the shell sent
//                             after it (events of the same batch included).
//                             With options.textPieces, each long string of
//                             the result that the shell sent in parts comes
//                             as a text in pieces (below) rather than as one
//                             string, which would take long to make
//   isTextPieces(value)    -> whether value is a text in pieces: a frozen
//                             object { pieces, length }, pieces a frozen list
//                             of strings that make the text in order, length
//                             the text's length
//   listen(event, handler) -> Promise of a function that stops listening
//   convertFileSrc is not offered: pages reach files only through commands.
(function () {
  'use strict';
  if (window.__QM__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qm;
  var nextCall = 1;
  var pending = new Map();
  var listeners = new Map();
  var nextListener = 1;
  // Per event, how many listen calls the shell has not answered yet, and
  // the events whose unlisten waits for them.
  var listensInFlight = new Map();
  var unlistenOwed = new Set();

  // Every call goes to the shell as an object whose id and command name stand
  // on their own and whose arguments travel as JSON text, so that the shell
  // can answer a call whose arguments it cannot read.
  function send(message) {
    if (!channel) throw 'the window shell is not reachable';
    channel.postMessage(message);
  }

  // `settled(ok)`, when given, runs at the moment the answer arrives, before
  // anything that the shell sent after it.
  function call(command, args, settled, textPieces) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      var payload = args === undefined ? {} : args;
      var message = { id: id, cmd: String(command) };
      try {
        if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
          var view =
            payload instanceof ArrayBuffer
              ? new Uint8Array(payload)
              : new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
          message.bytes = JSON.stringify(Array.from(view));
        } else {
          message.args = JSON.stringify(payload);
        }
        pending.set(id, { resolve: resolve, reject: reject, settled: settled, textPieces: !!textPieces });
        send(message);
      } catch (e) {
        pending.delete(id);
        reject(typeof e === 'string' ? e : String((e && e.message) || e));
      }
    });
  }

  function invoke(command, args, settled, options) {
    return call(command, args, typeof settled === 'function' ? settled : undefined, !!(options && options.textPieces));
  }

  var TEXT_PIECES = typeof Symbol === 'function' ? Symbol('text pieces') : '__qmTextPieces';

  function textPieces(pieces) {
    var length = 0;
    for (var i = 0; i < pieces.length; i++) length += pieces[i].length;
    var text = { pieces: Object.freeze(pieces), length: length };
    Object.defineProperty(text, TEXT_PIECES, { value: true });
    return Object.freeze(text);
  }

  function isTextPieces(value) {
    return value !== null && typeof value === 'object' && value[TEXT_PIECES] === true;
  }

  function answer(id, ok, value) {
    var pendingCall = pending.get(id);
    if (!pendingCall) return;
    pending.delete(id);
    if (pendingCall.settled) {
      try {
        pendingCall.settled(ok);
      } catch (e) {
        console.error('call handler failed:', e);
      }
    }
    if (ok) pendingCall.resolve(value);
    else pendingCall.reject(value);
  }

  // The handlers of each event as a list that is replaced, never changed, so
  // that a delivery goes to the handlers there were when it began.
  var handlerLists = new Map();

  function deliver(event, payloads) {
    var handlers = handlerLists.get(event);
    if (!handlers) return;
    for (var p = 0; p < payloads.length; p++) {
      for (var h = 0; h < handlers.length; h++) {
        try {
          handlers[h]({ event: event, payload: payloads[p] });
        } catch (e) {
          console.error('event handler failed:', e);
        }
      }
      handlers = handlerLists.get(event);
      if (!handlers) return;
    }
  }

  function updateHandlers(event) {
    var handlers = listeners.get(event);
    if (handlers) handlerLists.set(event, Array.from(handlers.values()));
    else handlerLists.delete(event);
  }

  // The text of an item too long for one batch, as the shell sends it in
  // parts ahead of the item: `part(0, ...)` starts it.
  var parts = [];

  function part(index, text) {
    if (index === 0) parts = [];
    parts[index] = text;
  }

  // The parts sent since the last ones were taken, `count` of them.
  function takeParts(count) {
    var list = parts;
    parts = [];
    if (list.length !== count) throw 'a part of it did not arrive';
    for (var i = 0; i < count; i++) if (typeof list[i] !== 'string') throw 'a part of it did not arrive';
    return list;
  }

  // The value that the parts sent since the last one read make.
  function assembled(count) {
    return JSON.parse(takeParts(count).join(''));
  }

  // The value of an answer whose long strings came as text parts: `counts`
  // the parts of each string, in order, then `restCount` parts of the JSON
  // text of [value, paths], the value with each long string null and its
  // path (names and indices from the value down to it) in paths.
  function owns(holder, key) {
    return holder !== null && typeof holder === 'object' && Object.prototype.hasOwnProperty.call(holder, key);
  }
  function assembledWithTexts(counts, restCount, asPieces) {
    if (!Array.isArray(counts)) throw 'a part of it did not arrive';
    var total = restCount;
    for (var c = 0; c < counts.length; c++) total += counts[c];
    var list = takeParts(total);
    var texts = [];
    var at = 0;
    for (var k = 0; k < counts.length; k++) {
      var own = list.slice(at, at + counts[k]);
      at += counts[k];
      texts.push(asPieces ? textPieces(own) : own.join(''));
    }
    var rest = JSON.parse(list.slice(at).join(''));
    if (!Array.isArray(rest) || !Array.isArray(rest[1]) || rest[1].length !== texts.length)
      throw 'a part of it did not arrive';
    var value = rest[0];
    for (var t = 0; t < texts.length; t++) {
      var path = rest[1][t];
      if (!Array.isArray(path)) throw 'a part of it did not arrive';
      if (path.length === 0) {
        value = texts[t];
        continue;
      }
      var holder = value;
      for (var d = 0; d + 1 < path.length; d++) {
        if (!owns(holder, path[d])) throw 'a part of it did not arrive';
        holder = holder[path[d]];
      }
      var last = path[path.length - 1];
      if (!owns(holder, last) || holder[last] !== null) throw 'a part of it did not arrive';
      // A name such as "__proto__" stands as a name of its own.
      Object.defineProperty(holder, last, { value: texts[t], writable: true, enumerable: true, configurable: true });
    }
    return value;
  }

  // The kinds of the items of a batch, as the shell's outbox names them
  // (page_transport.h, ItemKind), each followed by its fields:
  var ITEM = {
    EVENTS: 0, // an event's name and the payloads of one or more events of that name
    ANSWER: 1, // a call id, ok and the value of an answer
    ANSWER_IN_PARTS: 2, // a call id, ok and the number of parts that make the answer's value as JSON text
    EVENTS_IN_PARTS: 3, // an event's name and the number of parts that make its payloads
    ANSWER_WITH_TEXTS: 4, // a call id, ok, the parts of each long string and those of the rest
  };

  // Called by the shell with everything it has for this page since its last
  // batch, in the order sent.
  function batch(items) {
    for (var i = 0; i < items.length;) {
      var tag = items[i];
      if (tag === ITEM.EVENTS) {
        deliver(items[i + 1], items[i + 2]);
        i += 3;
      } else if (tag === ITEM.ANSWER) {
        answer(items[i + 1], items[i + 2], items[i + 3]);
        i += 4;
      } else if (tag === ITEM.ANSWER_IN_PARTS || tag === ITEM.ANSWER_WITH_TEXTS) {
        var value;
        try {
          if (tag === ITEM.ANSWER_IN_PARTS) {
            value = assembled(items[i + 3]);
          } else {
            var waiting = pending.get(items[i + 1]);
            value = assembledWithTexts(
              items[i + 3],
              items[i + 4],
              items[i + 2] === true && !!(waiting && waiting.textPieces),
            );
          }
        } catch (e) {
          answer(items[i + 1], false, 'the answer could not be handed to the page: ' + String((e && e.message) || e));
          i += tag === ITEM.ANSWER_IN_PARTS ? 4 : 5;
          continue;
        }
        answer(items[i + 1], items[i + 2], value);
        i += tag === ITEM.ANSWER_IN_PARTS ? 4 : 5;
      } else {
        // ITEM.EVENTS_IN_PARTS
        var payloads = null;
        try {
          payloads = assembled(items[i + 2]);
        } catch (e) {
          console.error('events could not be read:', e);
        }
        if (payloads) deliver(items[i + 1], payloads);
        i += 3;
      }
    }
  }

  function countListen(event, step) {
    var n = (listensInFlight.get(event) || 0) + step;
    if (n > 0) listensInFlight.set(event, n);
    else listensInFlight.delete(event);
  }

  // Tells the shell to stop sending an event once no handler and no listen
  // call for it is left.
  function unlistenWhenIdle(event) {
    if (listeners.has(event)) {
      unlistenOwed.delete(event);
    } else if (listensInFlight.has(event)) {
      unlistenOwed.add(event);
    } else {
      unlistenOwed.delete(event);
      invoke('event|unlisten', { event: event }).catch(function () {});
    }
  }

  // The handler hears every event that the shell sends after it has taken
  // the listen call, the rest of the same batch included. The last handler
  // of an event to stop tells the shell to stop sending it, unless a listen
  // call for it is still on its way: the shell takes calls in order, so an
  // unlisten sent now would undo that listen.
  function listen(event, handler) {
    var id = nextListener++;
    var answered = false;
    function settle() {
      if (answered) return;
      answered = true;
      countListen(event, -1);
      if (unlistenOwed.has(event)) unlistenWhenIdle(event);
    }
    countListen(event, 1);
    return call('event|listen', { event: event }, function (ok) {
      if (ok) {
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
        updateHandlers(event);
      }
      settle();
    }).then(
      function () {
        return function unlisten() {
          var handlers = listeners.get(event);
          if (!handlers || !handlers.delete(id)) return;
          if (handlers.size === 0) {
            listeners.delete(event);
            unlistenWhenIdle(event);
          }
          updateHandlers(event);
        };
      },
      function (error) {
        settle();
        throw error;
      },
    );
  }

  // Drag regions: pressing the primary button on an element marked with
  // data-qm-drag-region (and not on a control inside it) moves the window; a
  // double click toggles maximize.
  function inDragRegion(target) {
    for (var el = target; el && el.nodeType === 1; el = el.parentElement) {
      if (el.hasAttribute('data-qm-drag-region')) return true;
      var tag = el.tagName;
      if (
        tag === 'BUTTON' ||
        tag === 'INPUT' ||
        tag === 'SELECT' ||
        tag === 'TEXTAREA' ||
        tag === 'A' ||
        el.hasAttribute('data-qm-no-drag')
      )
        return false;
    }
    return false;
  }
  document.addEventListener(
    'mousedown',
    function (e) {
      if (e.button !== 0 || !inDragRegion(e.target)) return;
      if (e.detail === 2) {
        invoke('window|internal_toggle_maximize').catch(function () {});
      } else {
        invoke('window|start_dragging').catch(function () {});
      }
    },
    true,
  );

  Object.defineProperty(window, '__QM__', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      isTextPieces: isTextPieces,
      platform: 'linux',
      pathSeparator: '/',
      _batch: batch,
      _part: part,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
