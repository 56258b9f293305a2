// The bridge object's namespaces for the framework's built-in modules. Each
// function sends its module's command; whether the page may use it is the
// access check's decision, not this script's.
(function () {
  "use strict";
  const bridge = window["@GLOBAL@"];
  if (!bridge) return;
  const invoke = bridge.core.invoke;
  const freeze = Object.freeze;

  // Test mocks: a handler that answers the calls made through these
  // namespaces instead of the native side.
  let mockHandler = null;

  function call(module, command, args) {
    const name = "plugin:" + module + "|" + command;
    if (mockHandler) {
      const handler = mockHandler;
      return Promise.resolve().then(function () {
        return handler(name, args);
      });
    }
    return invoke(name, args);
  }

  // "set_title" -> "setTitle"
  function camel(command) {
    return command.replace(/_([a-z])/g, function (_, c) {
      return c.toUpperCase();
    });
  }

  // A namespace from [command, ...argument names] rows: the function named
  // after the command sends its positional arguments under those names
  // (undefined ones left out).
  function commands(module, rows, extra) {
    const ns = {};
    for (const [command, ...names] of rows) {
      ns[camel(command)] = function (...values) {
        const args = {};
        names.forEach(function (n, i) {
          if (values[i] !== undefined) args[n] = values[i];
        });
        return call(module, command, args);
      };
    }
    return Object.assign(ns, extra);
  }

  const rows = (names, ...args) => names.map((n) => [n, ...args]);

  const app = commands("app", [
    ["version"], ["name"], ["framework_version"], ["identifier"], ["bundle_type"],
    ["register_listener", "event", "handler"], ["remove_listener", "event", "id"],
    ["supports_multiple_windows"], ["default_window_icon"], ["show"], ["hide"], ["exit", "code"],
    ["list_data_stores"], ["remove_data_store", "identifier"], ["list_profiles"], ["remove_profile", "name"],
    ["set_app_theme", "theme"], ["set_dock_visibility", "visible"],
  ]);

  // Display units: sizes and positions in logical (scaled) or physical pixels.
  class LogicalSize {
    constructor(width, height) { this.type = "Logical"; this.width = width; this.height = height; }
    toPhysical(scale) { return new PhysicalSize(Math.round(this.width * scale), Math.round(this.height * scale)); }
  }
  class PhysicalSize {
    constructor(width, height) { this.type = "Physical"; this.width = width; this.height = height; }
    toLogical(scale) { return new LogicalSize(this.width / scale, this.height / scale); }
  }
  class LogicalPosition {
    constructor(x, y) { this.type = "Logical"; this.x = x; this.y = y; }
    toPhysical(scale) { return new PhysicalPosition(Math.round(this.x * scale), Math.round(this.y * scale)); }
  }
  class PhysicalPosition {
    constructor(x, y) { this.type = "Physical"; this.x = x; this.y = y; }
    toLogical(scale) { return new LogicalPosition(this.x / scale, this.y / scale); }
  }
  const dpi = { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition };

  const image = commands("image", [
    ["new", "rgba", "width", "height"], ["from_bytes", "bytes"], ["from_path", "path"], ["rgba", "rid"],
    ["size", "rid"],
  ]);

  const menu = commands("menu", [
    ["new", "kind", "options"], ["append", "rid", "kind", "items"], ["prepend", "rid", "kind", "items"],
    ["insert", "rid", "kind", "items", "position"], ["remove", "rid", "kind", "item"],
    ["remove_at", "rid", "kind", "position"], ["items", "rid", "kind"], ["get", "rid", "kind", "id"],
    ["popup", "rid", "kind", "window", "at"], ["create_default"], ["set_as_app_menu", "rid"],
    ["set_as_window_menu", "rid", "window"], ["text", "rid", "kind"], ["set_text", "rid", "kind", "text"],
    ["is_enabled", "rid", "kind"], ["set_enabled", "rid", "kind", "enabled"],
    ["set_accelerator", "rid", "kind", "accelerator"], ["set_as_macos_windows_menu", "rid"],
    ["set_as_macos_help_menu", "rid"], ["is_checked", "rid"], ["set_checked", "rid", "checked"],
    ["set_icon", "rid", "icon"],
  ]);

  const mocks = {
    mockIPC(handler) { mockHandler = typeof handler === "function" ? handler : null; },
    clearMocks() { mockHandler = null; },
  };

  const path = commands("path", [
    ["resolve_directory", "directory", "path"], ["resolve_executable", "name"], ["normalize", "path"],
    ["dirname", "path"], ["extname", "path"], ["basename", "path", "ext"], ["is_absolute", "path"],
  ], {
    resolve: (...paths) => call("path", "resolve", { paths }),
    join: (...paths) => call("path", "join", { paths }),
  });

  const tray = commands("tray", [
    ["new", "options"], ["get_by_id", "id"], ["remove_by_id", "id"], ["set_icon", "rid", "icon"],
    ["set_menu", "rid", "menu"], ["set_tooltip", "rid", "tooltip"], ["set_title", "rid", "title"],
    ["set_visible", "rid", "visible"], ["set_temp_dir_path", "rid", "path"], ["set_template_icon", "rid", "icon"],
    ["set_native_icon", "rid", "icon"], ["set_menu_on_left_click", "rid", "onLeft"],
    ["set_menu_on_right_click", "rid", "onRight"], ["show_menu", "rid"], ["set_icon_as_template", "rid", "asTemplate"],
    ["set_icon_with_template", "rid", "icon", "asTemplate"],
  ]);

  const webview = commands("webview", [
    ["list_webviews"], ["internal_toggle_devtools"], ["create_webview", "windowLabel", "options"],
    ["create_webview_window", "options"],
    ...rows(["webview_position", "webview_size", "close", "hide", "show", "print", "clear_all_browsing_data",
      "set_focus"], "label"),
    ["reparent", "label", "window"],
    ...rows(["set_auto_resize", "set_background_color", "set_position", "set_size", "set_zoom"], "label", "value"),
  ]);

  const webviewWindow = {
    create: (options) => call("webview", "create_webview_window", { options }),
    getAll: () => call("window", "list_windows"),
  };

  const window_ = commands("window", [
    ["list_windows"], ["create", "options"],
    ["monitor_from_point", "label", "x", "y"], ["start_resize_dragging", "label", "direction"],
    ...rows(["scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
      "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
      "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title", "theme",
      "current_monitor", "primary_monitor", "available_monitors", "cursor_position", "activity_name",
      "scene_identifier", "internal_toggle_maximize", "close", "destroy", "show", "hide", "center", "maximize",
      "unmaximize", "minimize", "unminimize", "toggle_maximize", "start_dragging"], "label"),
    ...rows(["request_user_attention", "set_size", "set_min_size", "set_max_size", "set_size_constraints",
      "set_position", "set_title", "set_icon", "set_decorations", "set_shadow", "set_effects",
      "set_background_color", "set_theme", "set_title_bar_style", "set_visible_on_all_workspaces",
      "set_always_on_top", "set_always_on_bottom", "set_fullscreen", "set_simple_fullscreen",
      "set_fullscreen_on_monitor", "set_resizable", "set_maximizable", "set_minimizable", "set_closable",
      "set_enabled", "set_focus", "set_focusable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
      "set_cursor_position", "set_cursor_visible", "set_ignore_cursor_events", "set_skip_taskbar",
      "set_badge_count", "set_badge_label", "set_progress_bar", "set_overlay_icon"], "label", "value"),
  ]);

  const namespaces = { app, dpi, image, menu, mocks, path, tray, webview, webviewWindow, window: window_ };
  for (const name of Object.keys(namespaces)) {
    Object.defineProperty(bridge, name, { value: freeze(namespaces[name]), enumerable: true });
  }
})();
