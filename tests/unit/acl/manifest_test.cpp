// The application's access-control data as built: the seventeen manifests,
// the main window's capability resolved into the access list, and what
// that list grants and refuses.
#include "src/manifest/acl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace platform::acl;
using kewo::manifest::manifest_table;
using nlohmann::json;

using Names = std::vector<std::string>;

// Looks a manifest up by key and returns a reference into the shared table. An unknown key throws,
// which fails the running test with the key in the message instead of dereferencing the end
// iterator.
const PermissionManifest& at(std::string_view key) {
  const auto it = manifest_table().find(key);
  if (it == manifest_table().end()) throw std::runtime_error("no manifest " + std::string(key));
  return it->second;
}

// Spells out permission ids from their short names, "emit-to" becoming "allow-emit-to". The names
// must already use hyphens, as nothing is converted here.
Names allow_ids(std::initializer_list<const char*> names) {
  Names out;
  for (const char* n : names) out.push_back(std::string("allow-") + n);
  return out;
}

// The order is by bytes: the underscore sorts before lower-case letters, so "__app-acl__" leads,
// and "core" comes before the longer keys that begin with it.
TEST(ManifestTable, SeventeenEntriesInKeyOrder) {
  Names keys;
  for (const auto& [k, m] : manifest_table()) keys.push_back(k);
  EXPECT_EQ(keys, (Names{"__app-acl__", "autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                         "core:path", "core:resources", "core:tray", "core:webview", "core:window", "deep-link",
                         "notification", "opener", "updater", "window-state"}));
  EXPECT_FALSE(manifest_table().contains("single-instance"));
}

// Records come in allow and deny pairs, so core:event with 8 has four commands. The odd 7 of
// opener is three pairs and the one record that carries only a scope.
TEST(ManifestTable, CountsOfEveryEntry) {
  struct Count {
    const char* key;
    std::size_t records;
    // nullopt means that the manifest has no default set at all, which is not the same as a set
    // with zero members.
    std::optional<std::size_t> default_members;
  };
  const Count counts[] = {
      {"__app-acl__", 26, std::nullopt},
      {"autostart", 6, 3},
      {"core", 0, 9},
      {"core:app", 36, 8},
      {"core:event", 8, 4},
      {"core:image", 10, 5},
      {"core:menu", 44, 22},
      {"core:path", 18, 9},
      {"core:resources", 2, 1},
      {"core:tray", 32, 16},
      {"core:webview", 36, 4},
      {"core:window", 158, 28},
      {"deep-link", 8, 1},
      {"notification", 34, 17},
      {"opener", 7, 3},
      {"updater", 8, 4},
      {"window-state", 6, 3},
  };
  for (const Count& c : counts) {
    SCOPED_TRACE(c.key);
    const PermissionManifest& m = at(c.key);
    EXPECT_EQ(m.permissions.size(), c.records);
    // Presence must agree on both sides first, since the next step dereferences both optionals.
    ASSERT_EQ(m.default_set.has_value(), c.default_members.has_value());
    if (m.default_set) {
      EXPECT_EQ(m.default_set->members.size(), *c.default_members);
    }
  }

  // The totals of each group of entries.
  const auto records = [](std::initializer_list<const char*> keys) {
    std::size_t n = 0;
    for (const char* k : keys) n += at(k).permissions.size();
    return n;
  };
  const auto members = [](std::initializer_list<const char*> keys) {
    std::size_t n = 0;
    // Dereferences the default set unchecked, so pass only keys that have one; "__app-acl__" does
    // not.
    for (const char* k : keys) n += at(k).default_set->members.size();
    return n;
  };
  // The sums restate the table above: 0 + 36 + 8 + 10 + 44 makes 98. A manifest that gains a
  // command needs its row and its group total changed together.
  EXPECT_EQ(records({"core", "core:app", "core:event", "core:image", "core:menu"}), 98u);
  EXPECT_EQ(records({"core:path", "core:resources", "core:tray", "core:webview"}), 88u);
  EXPECT_EQ(members({"core:path", "core:resources", "core:tray", "core:webview"}), 30u);
  // The auto variable is an initializer_list whose array lives as long as the variable, so both
  // calls below can use it.
  const auto plugins = {"autostart", "deep-link", "notification", "opener", "updater", "window-state"};
  EXPECT_EQ(records(plugins), 69u);
  EXPECT_EQ(members(plugins), 31u);
}

// Covers every manifest except the application's, which has no default set. Members are compared
// as vectors, so a changed order fails as well as a changed name.
TEST(ManifestTable, DefaultSetsInTheirOrder) {
  struct Expected {
    const char* key;
    Names members;
  };
  const Expected sets[] = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
      {"core:app", allow_ids({"version", "name", "framework-version", "identifier", "bundle-type", "register-listener",
                              "remove-listener", "supports-multiple-windows"})},
      {"core:event", allow_ids({"listen", "unlisten", "emit", "emit-to"})},
      {"core:image", allow_ids({"new", "from-bytes", "from-path", "rgba", "size"})},
      {"core:menu", allow_ids({"new",
                               "append",
                               "prepend",
                               "insert",
                               "remove",
                               "remove-at",
                               "items",
                               "get",
                               "popup",
                               "create-default",
                               "set-as-app-menu",
                               "set-as-window-menu",
                               "text",
                               "set-text",
                               "is-enabled",
                               "set-enabled",
                               "set-accelerator",
                               "set-as-macos-windows-menu",
                               "set-as-macos-help-menu",
                               "is-checked",
                               "set-checked",
                               "set-icon"})},
      {"core:path", allow_ids({"resolve-directory", "resolve-executable", "resolve", "normalize", "join", "dirname",
                               "extname", "basename", "is-absolute"})},
      {"core:resources", allow_ids({"close"})},
      {"core:tray",
       allow_ids({"new", "get-by-id", "remove-by-id", "set-icon", "set-menu", "set-tooltip", "set-title", "set-visible",
                  "set-temp-dir-path", "set-template-icon", "set-native-icon", "set-menu-on-left-click",
                  "set-menu-on-right-click", "show-menu", "set-icon-as-template", "set-icon-with-template"})},
      {"core:webview", allow_ids({"list-webviews", "webview-position", "webview-size", "internal-toggle-devtools"})},
      {"core:window", allow_ids({"list-windows",       "scale-factor",
                                 "inner-position",     "outer-position",
                                 "inner-size",         "outer-size",
                                 "is-fullscreen",      "is-minimized",
                                 "is-maximized",       "is-focused",
                                 "is-decorated",       "is-resizable",
                                 "is-maximizable",     "is-minimizable",
                                 "is-closable",        "is-visible",
                                 "is-enabled",         "title",
                                 "current-monitor",    "primary-monitor",
                                 "monitor-from-point", "available-monitors",
                                 "cursor-position",    "theme",
                                 "is-always-on-top",   "activity-name",
                                 "scene-identifier",   "internal-toggle-maximize"})},
      {"autostart", allow_ids({"enable", "disable", "is-enabled"})},
      {"deep-link", allow_ids({"get-current"})},
      {"notification",
       allow_ids({"is-permission-granted", "request-permission", "notify", "register-action-types", "register-listener",
                  "remove-listener", "cancel", "get-pending", "remove-active", "get-active", "check-permissions",
                  "show", "batch", "list-channels", "delete-channel", "create-channel", "permission-state"})},
      {"opener", allow_ids({"open-url", "reveal-item-in-dir", "default-urls"})},
      {"updater", allow_ids({"check", "download", "install", "download-and-install"})},
      {"window-state", allow_ids({"filename", "restore-state", "save-window-state"})},
  };
  for (const Expected& e : sets) {
    SCOPED_TRACE(e.key);
    const PermissionManifest& m = at(e.key);
    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->members, e.members);
  }
  // Start-dragging stays outside the window module's default set.
  const Names& window = at("core:window").default_set->members;
  // The record has to exist, or the zero count after it would prove nothing about the default set.
  EXPECT_TRUE(at("core:window").permissions.contains("allow-start-dragging"));
  EXPECT_EQ(std::count(window.begin(), window.end(), "allow-start-dragging"), 0);
  EXPECT_EQ(
      std::count(at("opener").default_set->members.begin(), at("opener").default_set->members.end(), "allow-open-path"),
      0);
}

// A default set may name records of its own manifest, or the default set of another one.
TEST(ManifestTable, EveryMemberNamesARecordOrSetThatExists) {
  for (const auto& [key, m] : manifest_table()) {
    if (!m.default_set) continue;
    for (const std::string& member : m.default_set->members) {
      SCOPED_TRACE(key + " -> " + member);
      // Splits at the last colon because a manifest key can hold one itself: "core:path:default"
      // gives "core:path" and "default".
      const auto colon = member.rfind(':');
      if (colon == std::string::npos) {
        ASSERT_TRUE(m.permissions.contains(member));
        EXPECT_TRUE(member.starts_with("allow-"));  // no default set holds a deny record
      } else {
        // The temporary key is gone after this statement, but the reference points into the table
        // and stays valid.
        const PermissionManifest& other = at(member.substr(0, colon));
        EXPECT_EQ(member.substr(colon + 1), "default");
        EXPECT_TRUE(other.default_set);
      }
    }
  }
}

// "allow-" or "deny-" and the command with underscores turned into hyphens.
std::string id_for(const char* prefix, const std::string& command) {
  std::string id = prefix + command;
  // Starts after the prefix, so only the command part changes: "allow-" and "set_tray_labels" give
  // "allow-set-tray-labels".
  std::replace(id.begin() + static_cast<std::ptrdiff_t>(std::string_view(prefix).size()), id.end(), '_', '-');
  return id;
}

// Ties each id to its command in both directions: the id is rebuilt from the command and compared,
// and within each manifest the allowed and denied commands must be the same set.
TEST(ManifestTable, RecordsAllowOrDenyExactlyTheirOneCommand) {
  // Counts over all manifests, and allow records only, so that a command is not counted twice.
  std::size_t with_underscore = 0;
  for (const auto& [key, m] : manifest_table()) {
    // References use "default" for the default set, so no record may take that name.
    EXPECT_FALSE(m.permissions.contains("default")) << key;
    EXPECT_TRUE(m.sets.empty()) << key;
    EXPECT_FALSE(m.global_scope_schema) << key;
    std::set<std::string> allowed, denied;
    for (const auto& [id, r] : m.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(r.identifier, id);
      EXPECT_EQ(id.find('_'), std::string::npos);
      EXPECT_FALSE(r.description);
      EXPECT_FALSE(r.platforms);
      EXPECT_FALSE(r.version);
      // This record has a scope and no command. It would fail the checks below, and skipping it
      // also keeps it out of the two sets compared at the end.
      if (key == "opener" && id == "allow-default-urls") continue;  // the scope record, below
      EXPECT_FALSE(r.allowed_scope);
      EXPECT_FALSE(r.denied_scope);
      if (id.starts_with("allow-")) {
        ASSERT_EQ(r.allowed_commands.size(), 1u);
        EXPECT_TRUE(r.denied_commands.empty());
        EXPECT_EQ(id, id_for("allow-", r.allowed_commands[0]));
        allowed.insert(r.allowed_commands[0]);
        if (r.allowed_commands[0].find('_') != std::string::npos) ++with_underscore;
      } else {
        ASSERT_TRUE(id.starts_with("deny-"));
        ASSERT_EQ(r.denied_commands.size(), 1u);
        EXPECT_TRUE(r.allowed_commands.empty());
        EXPECT_EQ(id, id_for("deny-", r.denied_commands[0]));
        denied.insert(r.denied_commands[0]);
      }
    }
    EXPECT_EQ(allowed, denied) << key;  // every command has both records
  }
  // Makes sure that the underscore conversion was really put to work; with hardly any such
  // commands the id checks would pass without testing it.
  EXPECT_GT(with_underscore, 100u);
}

// The map yields every allow id before any deny id, so the expected list goes through the shell
// commands twice. Equality also requires shell_commands() to be in the order of the resulting ids.
// The 26 records stand for 13 commands.
TEST(ManifestTable, ApplicationManifest) {
  const PermissionManifest& app = at("__app-acl__");
  EXPECT_FALSE(app.default_set);
  Names ids;
  for (const auto& [id, r] : app.permissions) ids.push_back(id);
  Names expected;
  for (std::string_view c : kewo::manifest::shell_commands()) expected.push_back(id_for("allow-", std::string(c)));
  for (std::string_view c : kewo::manifest::shell_commands()) expected.push_back(id_for("deny-", std::string(c)));
  EXPECT_EQ(ids, expected);
  // Two pairs written out by hand, so the test does not rest on id_for alone.
  EXPECT_EQ(app.permissions.at("allow-set-tray-labels").allowed_commands, Names{"set_tray_labels"});
  EXPECT_EQ(app.permissions.at("deny-open-external").denied_commands, Names{"open_external"});
}

TEST(ManifestTable, OpenerScopeRecordExactly) {
  const PermissionManifest& opener = at("opener");
  // Stops here if there are no records, because the next line dereferences begin().
  ASSERT_FALSE(opener.permissions.empty());
  // The record is first because "allow-default-urls" sorts before the other opener ids.
  const auto& [id, r] = *opener.permissions.begin();
  EXPECT_EQ(id, "allow-default-urls");
  const PermissionRecord expected{
      .identifier = "allow-default-urls",
      .allowed_scope = std::vector<json>{json{{"url", "mailto:*"}}, json{{"url", "tel:*"}}, json{{"url", "http://*"}},
                                         json{{"url", "https://*"}}},
  };
  // Compares the whole record: the fields left out of the expected value must be at their defaults
  // too, so a stray command or description would fail.
  EXPECT_EQ(r, expected);
  EXPECT_FALSE(r.denied_scope.has_value());
  // Pins the JSON shape. Nested braces can also build an array, and this shows that the pair
  // became an object with one member.
  EXPECT_EQ(r.allowed_scope->front().dump(), R"({"url":"mailto:*"})");
}

TEST(ManifestTable, BuiltOnceAndDeterministic) {
  // Equal addresses show that repeated calls return the same object, which is what lets at() hand
  // out references.
  EXPECT_EQ(&manifest_table(), &manifest_table());
  // A second build must equal the shared table in content, so the result may not depend on when it
  // is built.
  EXPECT_EQ(manifest_table(), kewo::manifest::build_manifest_table());
}

// The default access list holds the 13 shell commands and, from all the modules, just the event
// listen and unlisten commands. Any new grant changes this list of keys.
TEST(AccessList, AsBuilt) {
  const auto list = kewo::manifest::build_access_list(manifest_table());
  ASSERT_TRUE(list) << list.error();
  Names keys;
  for (const auto& [k, v] : list->allowed) keys.push_back(k);
  EXPECT_EQ(keys, (Names{"autostart_set", "desktop_info", "keychain_delete", "keychain_get", "keychain_set", "notify",
                         "notify_permission", "open_external", "plugin:event|listen", "plugin:event|unlisten",
                         "set_tray_labels", "set_unread", "take_links", "update_check", "update_install"}));
  // One expected value serves all keys: no scope, the exact window label "main", no web-view
  // patterns, and local pages only.
  const GrantEntry expected{std::nullopt, {Pattern("main")}, {}, ExecutionContext::local()};
  for (const auto& [k, entries] : list->allowed) {
    SCOPED_TRACE(k);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], expected);
  }
  EXPECT_TRUE(list->denied.empty());
  EXPECT_TRUE(list->command_scopes.empty());
  EXPECT_TRUE(list->global_scopes.empty());
  EXPECT_TRUE(list->app_check);
}

// The list of names decides what is granted: an empty one grants nothing and does not fall back to
// the default, while leaving the argument out is the same as naming "default".
TEST(AccessList, ResolvedFromTheNamedCapabilities) {
  const std::vector<std::string> none;
  const auto empty = kewo::manifest::build_access_list(manifest_table(), none);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->allowed.empty());
  const std::vector<std::string> named{"default"};
  EXPECT_EQ(kewo::manifest::build_access_list(manifest_table(), named).value().allowed,
            kewo::manifest::build_access_list(manifest_table()).value().allowed);
  // One unknown name fails the whole build, even beside a known one, so no partial list comes
  // back.
  const std::vector<std::string> unknown{"default", "admin"};
  const auto refused = kewo::manifest::build_access_list(manifest_table(), unknown);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown capability `admin`");
}

// Gives each test its own copy of the built access list. GoogleTest creates a new fixture object
// per test, so a test may edit list_ without affecting the others.
class MainWindowAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = kewo::manifest::build_access_list(manifest_table());
    // A fatal failure in SetUp keeps the test body from running, so no test works on an empty
    // list, where every refusal would pass for the wrong reason.
    ASSERT_TRUE(built) << built.error();
    list_ = std::move(*built);
  }
  // Asks for one call and keeps only the yes or no, not the matching entries. The defaults
  // describe a local page in the main window, so a test names just what differs.
  bool granted(std::string_view command, std::string_view window = "main", std::string_view webview = "main",
               Origin origin = Origin::local()) const {
    return resolve(list_, command, window, webview, origin).has_value();
  }
  AccessList list_;
};

TEST_F(MainWindowAccess, ShellCommandsFromTheMainWindowOnly) {
  for (std::string_view c : kewo::manifest::shell_commands()) {
    SCOPED_TRACE(std::string(c));
    EXPECT_TRUE(granted(c));
    // Another web view inside the main window is granted too, as the entries match on the window
    // label alone.
    EXPECT_TRUE(granted(c, "main", "other-view"));
    EXPECT_FALSE(granted(c, "other", "other"));
    // "main" is a pattern without a wildcard, so it must not match a longer label that starts with
    // it.
    EXPECT_FALSE(granted(c, "main2", "main"));
    EXPECT_FALSE(granted(c, "main", "main", Origin::remote("https://kewo.example/")));
    // The kind of origin decides, not the look of the URL: a page passed as remote is refused
    // whatever its scheme or host.
    EXPECT_FALSE(granted(c, "main", "main", Origin::remote("kewo://localhost/")));
  }
}

TEST_F(MainWindowAccess, EveryModuleAndPluginCommandRefusedButListenAndUnlisten) {
  const auto& all = kewo::manifest::module_commands();
  // The numbers agree with the record counts: the core modules have 344 records, two per command,
  // which gives 172; the plugins have 69, less the scope record, which gives 34.
  EXPECT_EQ(all.size(), 172u + 34u);
  // A set drops duplicates, so equal sizes mean that no command is listed twice.
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
  for (const std::string& c : all) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(c.starts_with("plugin:"));
    // Comparing the two booleans checks both directions at once: these two must be granted and all
    // the others refused.
    EXPECT_EQ(granted(c), c == "plugin:event|listen" || c == "plugin:event|unlisten");
  }
  // The plugin's notify has the shell's identifiers but another key.
  EXPECT_TRUE(at("notification").permissions.contains("allow-notify"));
  // Identifiers are local to a manifest, while the access list goes by full command key. Granting
  // the shell's notify therefore does not open the plugin's.
  EXPECT_FALSE(granted("plugin:notification|notify"));
  EXPECT_TRUE(granted("notify"));
  EXPECT_FALSE(granted("plugin:event|emit"));
  EXPECT_FALSE(granted("plugin:event|emit_to"));
}

// Case, blanks, a line break, a suffix or the hyphenated form used in permission ids each make a
// different name, and no such name is in the list.
TEST_F(MainWindowAccess, NamesMatchByteForByte) {
  const char* variants[] = {"Take_links",           "TAKE_LINKS",          "take_links ", " take_links",
                            "take_links\n",         "take-links",          "take_links2", "plugin:event|Listen",
                            "plugin:event| listen", "plugin:event|listen "};
  for (const char* v : variants) EXPECT_FALSE(granted(v)) << v;
}

TEST_F(MainWindowAccess, DenyEntryForAnAllowedCommandRefuses) {
  // Adds the deny to the finished list, beside the allow entry that is still there, to show that
  // resolve reads denials at call time and puts them first.
  list_.denied["notify"] = {GrantEntry{std::nullopt, {Pattern("main")}, {}, ExecutionContext::local()}};
  EXPECT_FALSE(granted("notify"));
  // The denial touches its own command only.
  EXPECT_TRUE(granted("desktop_info"));
}

}  // namespace
