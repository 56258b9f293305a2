// Notifications: page functions of the notification plugin. Permission and
// sending go through the page's own Notification interface; the rest are
// plugin commands.
(function () {
  "use strict";
  if (!window["@GLOBAL@"]) return;
  const invoke = window["@GLOBAL@"].core.invoke;
  const call = (command, args) => invoke("plugin:notification|" + command, args);
  const freeze = Object.freeze;

  const Importance = freeze({ None: 0, Min: 1, Low: 2, Default: 3, High: 4 });
  const Visibility = freeze({ Secret: -1, Private: 0, Public: 1 });
  const ScheduleEvery = freeze({
    Year: "year", Month: "month", TwoWeeks: "twoWeeks", Week: "week", Day: "day", Hour: "hour", Minute: "minute",
    Second: "second",
  });
  const Schedule = freeze({
    at: (date, repeating = false, allowWhileIdle = false) => ({ at: { date, repeating, allowWhileIdle } }),
    interval: (interval, allowWhileIdle = false) => ({ interval: { interval, allowWhileIdle } }),
    every: (kind, count, allowWhileIdle = false) => ({ every: { interval: kind, count, allowWhileIdle } }),
  });

  // The page's permission when the user has already decided, else null.
  function settled() {
    const N = window.Notification;
    return N && N.permission !== "default" ? N.permission : null;
  }

  function isPermissionGranted() {
    const p = settled();
    return p ? Promise.resolve(p === "granted") : call("is_permission_granted");
  }

  function permissionState() {
    const p = settled();
    return p ? Promise.resolve(p) : call("permission_state");
  }

  function requestPermission() {
    const N = window.Notification;
    return N ? Promise.resolve(N.requestPermission()) : Promise.reject(new Error("notifications are unavailable"));
  }

  // Takes a title or an options object with `title` (and `body`, `icon`...).
  function sendNotification(options) {
    const N = window.Notification;
    if (!N) throw new Error("notifications are unavailable");
    if (typeof options === "string") return new N(options);
    return new N(options.title, options);
  }

  const notification = freeze({
    Importance, Visibility, ScheduleEvery, Schedule,
    isPermissionGranted, permissionState, requestPermission, sendNotification,
    checkPermissions: () => call("check_permissions"),
    registerActionTypes: (types) => call("register_action_types", { types }),
    pending: () => call("get_pending"),
    active: () => call("get_active"),
    cancel: (notifications) => call("cancel", { notifications }),
    cancelAll: () => call("cancel"),
    removeActive: (notifications) => call("remove_active", { notifications }),
    removeAllActive: () => call("remove_active"),
    channels: () => call("list_channels"),
    createChannel: (channel) => call("create_channel", channel),
    removeChannel: (id) => call("delete_channel", { id }),
  });
  Object.defineProperty(window["@GLOBAL@"], "notification", { value: notification, enumerable: true });
})();
