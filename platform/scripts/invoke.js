// The framework's own bridge script, injected before every other page script:
// the bridge object with its command call, the one script that holds the
// invoke key. The framework fills in the key, the native entry's name and the
// global's name before injecting it.
(function () {
  "use strict";
  if (window["@GLOBAL@"]) return;
  const KEY = "@INVOKE_KEY@";
  const native = window["@NATIVE_ENTRY@"];
  const PromiseRef = Promise;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const Bytes = Uint8Array;
  const define = Object.defineProperty;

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

  const bridge = {};
  define(bridge, "core", {
    value: Object.freeze({ invoke: invoke }),
    enumerable: true,
  });
  define(window, "@GLOBAL@", { value: bridge, enumerable: false });
})();
