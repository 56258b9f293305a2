// The bridge object: command calls over the private ipc scheme and native
// events. The framework fills in the invoke key before injecting it.
(function () {
  "use strict";
  if (window.__KEWO__) return;
  const KEY = "@INVOKE_KEY@";
  const fetchRef = window.fetch.bind(window);
  const encode = encodeURIComponent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const define = Object.defineProperty;
  const freeze = Object.freeze;

  function invoke(cmd, args) {
    if (args === undefined) args = {};
    const bytes = args instanceof ArrayBuffer || isView(args);
    const headers = {
      "Content-Type": bytes ? "application/octet-stream" : "application/json",
      "Kewo-Invoke-Key": KEY,
    };
    return fetchRef("ipc://localhost/" + encode(String(cmd)), {
      method: "POST",
      body: bytes ? args : stringify(args),
      headers: headers,
    }).then(function (response) {
      const ok = response.headers.get("Kewo-Ipc-Status") === "ok";
      return response.text().then(function (text) {
        const value = text.length ? parse(text) : null;
        if (ok) return value;
        throw value;
      });
    });
  }

  // Listeners by event name; the native side knows them by id.
  const listeners = new Map();
  let nextId = 1;

  function listen(event, handler) {
    const id = nextId++;
    return invoke("plugin:event|listen", { event: String(event), handler: id }).then(function () {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return function unlistenThis() {
        return unlisten(event, id);
      };
    });
  }

  function unlisten(event, id) {
    const forEvent = listeners.get(event);
    if (forEvent) forEvent.delete(id);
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
