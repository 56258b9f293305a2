// Opening paths and URLs with the desktop's handlers: page functions of the
// external-opener plugin.
(function () {
  "use strict";
  if (!window["@GLOBAL@"]) return;
  const invoke = window["@GLOBAL@"].core.invoke;
  const opener = Object.freeze({
    openPath: (path, openWith) => invoke("plugin:opener|open_path", { path, with: openWith }),
    openUrl: (url, openWith) => invoke("plugin:opener|open_url", { url, with: openWith }),
    revealItemInDir: (paths) =>
      invoke("plugin:opener|reveal_item_in_dir", { paths: Array.isArray(paths) ? paths : [paths] }),
  });
  Object.defineProperty(window["@GLOBAL@"], "opener", { value: opener, enumerable: true });
})();
