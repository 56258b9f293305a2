/*
 * Keeps the command names behind the permission manifests in constant arrays and hands them out as
 * spans. A kModules row ties a manifest key to one array and to the length of its leading default
 * set, so the order inside an array carries meaning and the count must follow when names move. The
 * arrays have static storage, so the spans returned at the end stay valid as long as the program
 * runs.
 */
#include "src/manifest/acl_tables.hpp"

namespace kewo::manifest::tables {
namespace {

using sv = std::string_view;

// Names are in alphabetical order. They have no row in kModules and leave through shell_commands()
// alone.
constexpr sv kShell[] = {
    "autostart_set", "desktop_info",      "keychain_delete", "keychain_get",    "keychain_set",
    "notify",        "notify_permission", "open_external",   "set_tray_labels", "set_unread",
    "take_links",    "update_check",      "update_install",
};

// ---- core modules ----

constexpr sv kApp[] = {
    // default set
    "version",
    "name",
    "framework_version",
    "identifier",
    "bundle_type",
    "register_listener",
    "remove_listener",
    "supports_multiple_windows",
    // outside it
    "default_window_icon",
    "show",
    "hide",
    "exit",
    "list_data_stores",
    "remove_data_store",
    "list_profiles",
    "remove_profile",
    "set_app_theme",
    "set_dock_visibility",
};

// Wholly in the default set: the kModules row passes std::size, so a name added here becomes a
// default member with no other edit.
constexpr sv kEvent[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr sv kImage[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr sv kMenu[] = {
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "set_as_macos_windows_menu",
    "set_as_macos_help_menu",
    "is_checked",
    "set_checked",
    "set_icon",
};

constexpr sv kPath[] = {
    "resolve_directory", "resolve_executable", "resolve",     "normalize", "join", "dirname",
    "extname",           "basename",           "is_absolute",
};

constexpr sv kResources[] = {"close"};

constexpr sv kTray[] = {
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_template_icon",
    "set_native_icon",
    "set_menu_on_left_click",
    "set_menu_on_right_click",
    "show_menu",
    "set_icon_as_template",
    "set_icon_with_template",
};

// The first four names are the default set. A new default member must go among them and raise the
// 4 in kModules; a name put there without raising it would push internal_toggle_devtools out of
// the set.
constexpr sv kWebview[] = {
    // default set
    "list_webviews",
    "webview_position",
    "webview_size",
    "internal_toggle_devtools",
    // outside it: creation, actions, setters
    "create_webview",
    "create_webview_window",
    "close",
    "hide",
    "show",
    "print",
    "reparent",
    "clear_all_browsing_data",
    "set_auto_resize",
    "set_background_color",
    "set_focus",
    "set_position",
    "set_size",
    "set_zoom",
};

// The row in kModules counts 28 names, from list_windows to internal_toggle_maximize. Inserting a
// query above that last one without changing the count would drop the toggle from the default set.
constexpr sv kWindow[] = {
    // default set: the read-only queries and the internal maximise toggle
    "list_windows",
    "scale_factor",
    "inner_position",
    "outer_position",
    "inner_size",
    "outer_size",
    "is_fullscreen",
    "is_minimized",
    "is_maximized",
    "is_focused",
    "is_decorated",
    "is_resizable",
    "is_maximizable",
    "is_minimizable",
    "is_closable",
    "is_visible",
    "is_enabled",
    "title",
    "current_monitor",
    "primary_monitor",
    "monitor_from_point",
    "available_monitors",
    "cursor_position",
    "theme",
    "is_always_on_top",
    "activity_name",
    "scene_identifier",
    "internal_toggle_maximize",
    // actions
    "create",
    "close",
    "destroy",
    "show",
    "hide",
    "center",
    "maximize",
    "unmaximize",
    "minimize",
    "unminimize",
    "toggle_maximize",
    "request_user_attention",
    "start_dragging",
    "start_resize_dragging",
    // setters
    "set_size",
    "set_min_size",
    "set_max_size",
    "set_size_constraints",
    "set_position",
    "set_title",
    "set_icon",
    "set_decorations",
    "set_shadow",
    "set_effects",
    "set_background_color",
    "set_theme",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "set_always_on_top",
    "set_always_on_bottom",
    "set_fullscreen",
    "set_simple_fullscreen",
    "set_fullscreen_on_monitor",
    "set_resizable",
    "set_maximizable",
    "set_minimizable",
    "set_closable",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_ignore_cursor_events",
    "set_skip_taskbar",
    "set_badge_count",
    "set_badge_label",
    "set_progress_bar",
    "set_overlay_icon",
};

// ---- plugins ----

constexpr sv kAutostart[] = {"enable", "disable", "is_enabled"};

// The first name, get_current, is the whole default set; the three after it are outside.
constexpr sv kDeepLink[] = {"get_current", "is_registered", "register", "unregister"};

constexpr sv kNotification[] = {
    "is_permission_granted",
    "request_permission",
    "notify",
    "register_action_types",
    "register_listener",
    "remove_listener",
    "cancel",
    "get_pending",
    "remove_active",
    "get_active",
    "check_permissions",
    "show",
    "batch",
    "list_channels",
    "delete_channel",
    "create_channel",
    "permission_state",
};

// The first two are default members; open_path stays outside because the row counts 2.
constexpr sv kOpener[] = {"open_url", "reveal_item_in_dir", "open_path"};
// Patterns for the schemes the default scope admits; a scheme such as file: matches none of them.
constexpr sv kOpenerUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};
constexpr UrlScopeRecord kOpenerDefaultUrls{"allow-default-urls", kOpenerUrls, true};

constexpr sv kUpdater[] = {"check", "download", "install", "download_and_install"};

constexpr sv kWindowState[] = {"filename", "restore_state", "save_window_state"};

// Rows are in alphabetical order of key. A literal count marks a module whose array has names
// beyond the default set; std::size marks one whose defaults are the whole array. The opener row
// alone fills the fourth field, which is null for the others.
const ModuleSource kModules[] = {
    {"autostart", kAutostart, std::size(kAutostart)},
    {"core:app", kApp, 8},
    {"core:event", kEvent, std::size(kEvent)},
    {"core:image", kImage, std::size(kImage)},
    {"core:menu", kMenu, std::size(kMenu)},
    {"core:path", kPath, std::size(kPath)},
    {"core:resources", kResources, std::size(kResources)},
    {"core:tray", kTray, std::size(kTray)},
    {"core:webview", kWebview, 4},
    {"core:window", kWindow, 28},
    {"deep-link", kDeepLink, 1},
    {"notification", kNotification, std::size(kNotification)},
    {"opener", kOpener, 2, &kOpenerDefaultUrls},
    {"updater", kUpdater, std::size(kUpdater)},
    {"window-state", kWindowState, std::size(kWindowState)},
};

// Each entry is a core key from kModules with :default added, so a new core module needs a line
// here too to be part of the umbrella. This order differs from that of the rows.
constexpr sv kCoreUmbrella[] = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default",
};

}  // namespace

std::span<const std::string_view> shell_commands() { return kShell; }
std::span<const ModuleSource> modules() { return kModules; }
std::span<const std::string_view> core_umbrella() { return kCoreUmbrella; }

}  // namespace kewo::manifest::tables
