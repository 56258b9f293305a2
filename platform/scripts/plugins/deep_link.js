// Deep links: page functions of the deep-link plugin.
(function () {
  "use strict";
  if (!window["@GLOBAL@"]) return;
  const bridge = window["@GLOBAL@"];
  const invoke = bridge.core.invoke;
  const deepLink = Object.freeze({
    getCurrent: () => invoke("plugin:deep-link|get_current"),
    isRegistered: (protocol) => invoke("plugin:deep-link|is_registered", { protocol }),
    register: (protocol) => invoke("plugin:deep-link|register", { protocol }),
    unregister: (protocol) => invoke("plugin:deep-link|unregister", { protocol }),
    // Resolves to the unlisten function; the handler gets the new URLs.
    onOpenUrl: (handler) => bridge.event.listen("deep-link://new-url", (event) => handler(event.payload)),
  });
  Object.defineProperty(bridge, "deepLink", { value: deepLink, enumerable: true });
})();
