// Saved window state: page functions of the window-state plugin.
(function () {
  "use strict";
  if (!window["@GLOBAL@"]) return;
  const bridge = window["@GLOBAL@"];
  const invoke = bridge.core.invoke;
  const StateFlags = Object.freeze({
    SIZE: 1, POSITION: 2, MAXIMIZED: 4, VISIBLE: 8, DECORATIONS: 16, FULLSCREEN: 32, ALL: 63,
  });
  // This page's window; the framework's one window is "main" unless the
  // bridge says otherwise.
  const currentLabel = () => (bridge.metadata && bridge.metadata.windowLabel) || "main";

  const restoreState = (label, flags = StateFlags.ALL) =>
    invoke("plugin:window-state|restore_state", { label, flags });
  const windowState = Object.freeze({
    StateFlags,
    filename: () => invoke("plugin:window-state|filename"),
    restoreState,
    restoreStateCurrent: (flags = StateFlags.ALL) => restoreState(currentLabel(), flags),
    saveWindowState: (flags = StateFlags.ALL) => invoke("plugin:window-state|save_window_state", { flags }),
  });
  Object.defineProperty(bridge, "windowState", { value: windowState, enumerable: true });
})();
