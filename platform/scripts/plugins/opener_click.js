// The external opener's link clicks: a link meant for a new window (target
// "_blank", or Ctrl or Shift held) to a web, mail or phone address is handed
// to the opener instead of being followed. Page handlers run first and can
// cancel the click.
(function () {
  "use strict";
  if (!window["@GLOBAL@"]) return;
  const invoke = window["@GLOBAL@"].core.invoke;
  const schemes = ["http:", "https:", "mailto:", "tel:"];

  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof HTMLAnchorElement && el.href);
    if (!a) return;
    const base = document.querySelector("base");
    const target = a.target || (base ? base.target : "");
    if (target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(a.href);
    } catch (_) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });
})();
