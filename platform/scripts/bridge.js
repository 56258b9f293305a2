// The bridge object's events namespace and the event entry through which the
// native side hands events to the page's listeners. Calls go through the
// command call that the framework's first script put on the bridge object.
(function () {
  "use strict";
  const bridge = window["@GLOBAL@"];
  if (!bridge || bridge.event) return;
  const invoke = bridge.core.invoke;
  const define = Object.defineProperty;
  const freeze = Object.freeze;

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

  define(bridge, "event", {
    value: freeze({ listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo }),
    enumerable: true,
  });
  define(window, "@EVENT_GLOBAL@", { value: dispatch, enumerable: false });
})();
