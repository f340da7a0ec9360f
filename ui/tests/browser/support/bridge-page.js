// The page side of the bridge double: puts a window.__QM__ into the page
// that looks to the pages like the desktop program's own (invoke, listen,
// platform, pathSeparator) but hands every call to the test through the
// binding __qmDoubleCall. The test answers through __qmDouble.push: a list of
// operations (an event to deliver, a call to resolve or reject), each handled
// in a task of its own and in the order pushed, as the program's messages are.
(function () {
  'use strict';
  if (window.__QM__) return;
  var nextCall = 1;
  var pending = new Map();
  var listeners = new Map();
  var nextListener = 1;
  var queue = [];
  var running = false;
  var channel = new MessageChannel();

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      var payload = args === undefined ? {} : args;
      window.__qmDoubleCall(id, String(command), JSON.parse(JSON.stringify(payload)));
    });
  }

  function deliver(event, payload) {
    var handlers = listeners.get(event);
    if (!handlers) return;
    Array.from(handlers.values()).forEach(function (handler) {
      try {
        handler({ event: event, payload: payload });
      } catch (e) {
        console.error('event handler failed:', e);
      }
    });
  }

  function listen(event, handler) {
    return invoke('event|listen', { event: event }).then(function () {
      var id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return function unlisten() {
        var handlers = listeners.get(event);
        if (!handlers || !handlers.delete(id)) return;
        if (handlers.size === 0) {
          listeners.delete(event);
          invoke('event|unlisten', { event: event }).catch(function () {});
        }
      };
    });
  }

  function step() {
    var op = queue.shift();
    if (!op) {
      running = false;
      return;
    }
    if (op.t === 'event') {
      deliver(op.event, op.payload);
    } else if (op.t === 'answer') {
      var call = pending.get(op.id);
      if (call) {
        pending.delete(op.id);
        if (op.ok) call.resolve(op.value);
        else call.reject(op.value);
      }
    }
    channel.port2.postMessage(0);
  }
  channel.port1.onmessage = step;

  Object.defineProperty(window, '__qmDouble', {
    value: Object.freeze({
      push: function (ops) {
        for (var i = 0; i < ops.length; i++) queue.push(ops[i]);
        if (!running) {
          running = true;
          channel.port2.postMessage(0);
        }
      },
      idle: function () {
        return !running && queue.length === 0;
      },
      // How many handlers listen to an event now.
      listenerCount: function (event) {
        var handlers = listeners.get(event);
        return handlers ? handlers.size : 0;
      },
      pendingCalls: function () {
        return pending.size;
      },
    }),
  });

  Object.defineProperty(window, '__QM__', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      platform: 'linux',
      pathSeparator: '/',
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
