// Start at login: page functions of the start-at-login plugin.
(function () {
  "use strict";
  if (!window.__KEWO__) return;
  const invoke = window.__KEWO__.core.invoke;
  const autostart = Object.freeze({
    enable: () => invoke("plugin:autostart|enable"),
    disable: () => invoke("plugin:autostart|disable"),
    isEnabled: () => invoke("plugin:autostart|is_enabled"),
  });
  Object.defineProperty(window.__KEWO__, "autostart", { value: autostart, enumerable: true });
})();
