// Start at login: page functions of the start-at-login plugin.
(function () {
  "use strict";
  if (!window["@GLOBAL@"]) return;
  const invoke = window["@GLOBAL@"].core.invoke;
  const autostart = Object.freeze({
    enable: () => invoke("plugin:autostart|enable"),
    disable: () => invoke("plugin:autostart|disable"),
    isEnabled: () => invoke("plugin:autostart|is_enabled"),
  });
  Object.defineProperty(window["@GLOBAL@"], "autostart", { value: autostart, enumerable: true });
})();
