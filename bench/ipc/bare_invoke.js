// The bridge's call exactly as platform/scripts/bridge.js makes it, for the
// bare echo transport, whose reply is the request body.
const invoke = (function () {
  const KEY = "0000000000benchbench";
  const fetchRef = window.fetch.bind(window);
  const encode = encodeURIComponent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  return function invoke(cmd, args) {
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
  };
})();
