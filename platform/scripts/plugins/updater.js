// Updates: page functions of the updater plugin. check() resolves to an
// Update, or null when the running version is the latest.
(function () {
  "use strict";
  if (!window["@GLOBAL@"]) return;
  const invoke = window["@GLOBAL@"].core.invoke;

  class Update {
    constructor(metadata) {
      this.rid = metadata.rid;
      this.currentVersion = metadata.currentVersion;
      this.version = metadata.version;
      this.date = metadata.date;
      this.body = metadata.body;
      this.rawJson = metadata.rawJson;
    }
    download(options) {
      return invoke("plugin:updater|download", Object.assign({}, options, { rid: this.rid }));
    }
    install() {
      return invoke("plugin:updater|install", { rid: this.rid });
    }
    downloadAndInstall(options) {
      return invoke("plugin:updater|download_and_install", Object.assign({}, options, { rid: this.rid }));
    }
    // Releases the native side's handle of this update.
    close() {
      return invoke("plugin:resources|close", { rid: this.rid });
    }
  }

  function check(options) {
    return invoke("plugin:updater|check", Object.assign({}, options)).then((metadata) =>
      metadata ? new Update(metadata) : null);
  }

  const updater = Object.freeze({ check, Update });
  Object.defineProperty(window["@GLOBAL@"], "updater", { value: updater, enumerable: true });
})();
