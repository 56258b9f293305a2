// The bridge object: command calls through the native entry that the web
// process extension installs in every frame, and native events. The
// framework fills in the invoke key and the entry's name before injecting it.
(function () {
  "use strict";
  if (window.__KEWO__) return;
  const KEY = "@INVOKE_KEY@";
  const native = window["@NATIVE_ENTRY@"];
  const PromiseRef = Promise;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const Bytes = Uint8Array;
  const define = Object.defineProperty;
  const freeze = Object.freeze;

  function invoke(cmd, args) {
    if (args === undefined) args = {};
    let payload;
    if (args instanceof ArrayBuffer) payload = args;
    else if (isView(args)) payload = new Bytes(args.buffer, args.byteOffset, args.byteLength);
    else payload = stringify(args);
    return new PromiseRef(function (resolve, reject) {
      if (typeof native !== "function") {
        reject("the native bridge is not available");
        return;
      }
      native(KEY, String(cmd), payload, function (ok, text) {
        const value = text.length ? parse(text) : null;
        if (ok) resolve(value);
        else reject(value);
      });
    });
  }

  // Listeners by event name; the native side knows them by id.
  const listeners = new Map();
  let nextId = 1;

  function forget(event, id) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    forEvent.delete(id);
    if (!forEvent.size) listeners.delete(event);
  }

  // The handler is in place before the native side is asked, so an event
  // sent in between is not lost; a refused listen takes it out again.
  function listen(event, handler) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return invoke("plugin:event|listen", { event: String(event), handler: id }).then(
      function () {
        return function unlistenThis() {
          return unlisten(event, id);
        };
      },
      function (error) {
        forget(event, id);
        throw error;
      },
    );
  }

  function unlisten(event, id) {
    forget(event, id);
    return invoke("plugin:event|unlisten", { event: String(event), eventId: id });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: String(event), payload: payload });
  }

  function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: target, event: String(event), payload: payload });
  }

  function dispatch(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const [id, handler] of Array.from(forEvent)) {
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (e) {
        setTimeout(function () {
          throw e;
        });
      }
    }
  }

  const bridge = {};
  define(bridge, "core", {
    value: freeze({ invoke: invoke }),
    enumerable: true,
  });
  define(bridge, "event", {
    value: freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo }),
    enumerable: true,
  });
  define(window, "__KEWO__", { value: bridge, enumerable: false });
  define(window, "__KEWO_EVENT__", { value: dispatch, enumerable: false });
})();
