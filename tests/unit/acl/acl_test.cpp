/*
 * Checks the two halves of access control: resolve, which decides whether an access list grants
 * one call, and resolve_capabilities, which turns permission manifests and capabilities into such
 * a list. The first half runs on hand-built lists; the second starts from sample_table, and one
 * test passes its result on to resolve to see that the halves fit together. Lists and tables are
 * built anew inside the tests that need them, so no test depends on another's state. Results are
 * checked before they are dereferenced, because a refusal holds no entries and a failure holds an
 * error text instead of a list.
 */
#include "platform/acl/acl.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace platform::acl;
using nlohmann::json;

// Builds one grant entry from plain strings; the defaults give a local entry without web-view
// patterns or scope. An empty pattern list matches nothing rather than everything: panel_only has
// no window patterns and is refused to web view "main".
GrantEntry entry(std::vector<std::string> windows, std::vector<std::string> webviews = {},
                 ExecutionContext context = ExecutionContext::local(), std::optional<std::uint64_t> scope = {}) {
  GrantEntry e{scope, {}, {}, std::move(context)};
  // The vectors arrive by value, so their strings can be moved into the patterns without touching
  // the caller's data.
  for (auto& w : windows) e.windows.emplace_back(std::move(w));
  for (auto& w : webviews) e.webviews.emplace_back(std::move(w));
  return e;
}

// One command for each rule the table below tries. The labels and URLs here are tied to the rows
// there, so change both together.
AccessList sample_list() {
  AccessList list;
  list.app_check = true;
  list.allowed["notify"] = {entry({"main"})};
  list.allowed["plugin:event|listen"] = {entry({"main"})};
  list.allowed["take_links"] = {entry({"main"})};
  list.denied["take_links"] = {entry({"main"})};
  // A deny that covers only remote pages leaves local calls alone.
  list.allowed["set_unread"] = {entry({"main"})};
  // The remote context keeps this deny out of a local call, where the allow entry decides. For
  // take_links both sides are local, and the deny wins.
  list.denied["set_unread"] = {entry({"main"}, {}, ExecutionContext::remote("https://*/*"))};
  // With no window patterns only the web-view label can match: "panel-3" in window main passes,
  // "main" in window main does not.
  list.allowed["panel_only"] = {entry({}, {"panel-*"})};
  list.allowed["wild_windows"] = {entry({"win-*", "aux"})};
  list.allowed["remote_only"] = {entry({"main"}, {}, ExecutionContext::remote("https://kewo.example/*"))};
  return list;
}

struct ResolveCase {
  const char* what;
  // A std::string and not a C string, so that a row can carry "notify" plus a NUL as seven bytes.
  // As a C string it would end at the NUL and equal the granted name.
  std::string command;
  std::string window;
  std::string webview;
  Origin origin;
  bool granted;
};

// Window and web-view patterns are alternatives: notify is granted in window main even to web view
// "side", because the window alone matches. Command names are compared whole, without trimming or
// case folding.
TEST(Resolve, TableOfCalls) {
  const AccessList list = sample_list();
  const Origin local = Origin::local();
  const Origin remote = Origin::remote("https://kewo.example/page");
  const ResolveCase cases[] = {
      {"main window, local page", "notify", "main", "main", local, true},
      {"another window label", "notify", "other", "other", local, false},
      {"web view of another label inside main", "notify", "main", "side", local, true},
      {"remote page in main", "notify", "main", "main", remote, false},
      {"event listen", "plugin:event|listen", "main", "main", local, true},
      {"not in the list", "plugin:event|emit", "main", "main", local, false},
      {"other case", "Notify", "main", "main", local, false},
      {"trailing blank", "notify ", "main", "main", local, false},
      {"leading blank", " notify", "main", "main", local, false},
      {"suffix", "notify2", "main", "main", local, false},
      {"embedded NUL", std::string("notify\0", 7), "main", "main", local, false},
      {"empty name", "", "main", "main", local, false},
      {"denied and allowed: denial wins", "take_links", "main", "main", local, false},
      {"deny for remote pages only, local call", "set_unread", "main", "main", local, true},
      {"deny for remote pages only, remote call", "set_unread", "main", "main", remote, false},
      {"web-view pattern matches", "panel_only", "main", "panel-3", local, true},
      {"web-view pattern does not match", "panel_only", "main", "main", local, false},
      {"window wildcard", "wild_windows", "win-7", "x", local, true},
      {"window wildcard needs its dash", "wild_windows", "win", "x", local, false},
      {"second window pattern", "wild_windows", "aux", "x", local, true},
      {"remote grant, matching URL", "remote_only", "main", "main", remote, true},
      {"remote grant, local page", "remote_only", "main", "main", local, false},
      {"remote grant, other site", "remote_only", "main", "main", Origin::remote("https://evil.test/"), false},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = resolve(list, c.command, c.window, c.webview, c.origin);
    EXPECT_EQ(r.has_value(), c.granted);
    // A grant must name at least one entry that gave it; a present but empty result would be a
    // grant without a reason.
    if (r) {
      EXPECT_FALSE(r->empty());
    }
  }
}

// For window b and a local page, entry 0 fails on the window and entry 3 on the context, which
// leaves entries 1 and 2 in that order.
TEST(Resolve, KeepsMatchingEntriesInStoredOrderAsViewsOfTheList) {
  AccessList list;
  list.allowed["multi"] = {entry({"a"}), entry({"b"}), entry({"*"}),
                           entry({"b"}, {}, ExecutionContext::remote("https://kewo.example/*"))};
  const auto r = resolve(list, "multi", "b", "b", Origin::local());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  std::vector<const GrantEntry*> got;
  for (const GrantEntry& e : *r) got.push_back(&e);
  const auto& stored = list.allowed.at("multi");
  // Pointers are compared, not values, so a copy of an equal entry would fail. The result
  // therefore depends on the list staying alive and unchanged while it is in use.
  EXPECT_EQ(got, (std::vector<const GrantEntry*>{&stored[1], &stored[2]}));
  EXPECT_EQ(&r->front(), &stored[1]);
  // stored() still reaches all four entries, while size() counts just the two that matched.
  EXPECT_EQ(r->stored().size(), 4u);
}

TEST(Resolve, CommandsWithMoreThanSixtyFourEntries) {
  AccessList list;
  auto& entries = list.allowed["many"];
  // Labels repeat every ten entries, so "w3" sits at 3, 13 and so on up to 63; the next would be
  // 73, past the last index, 69.
  for (int i = 0; i < 70; ++i) entries.push_back(entry({"w" + std::to_string(i % 10)}));
  const auto r = resolve(list, "many", "w3", "none", Origin::local());
  ASSERT_TRUE(r);
  std::vector<std::size_t> indices;
  // The subtraction gives an index only because the result refers to elements of this very vector.
  for (const GrantEntry& e : *r) indices.push_back(static_cast<std::size_t>(&e - entries.data()));
  EXPECT_EQ(indices, (std::vector<std::size_t>{3, 13, 23, 33, 43, 53, 63}));
  EXPECT_EQ(r->size(), 7u);
  // No entry is labelled "w10", and the stored "w1" must not match it as a prefix.
  EXPECT_FALSE(resolve(list, "many", "w10", "none", Origin::local()));
}

// The application's own commands keep their bare name. Others become "plugin:", the module and
// "|command", with a leading "core:" dropped from the module: core:window and set_title give
// plugin:window|set_title.
TEST(CommandKey, ModuleCommandForm) {
  const std::array<std::array<const char*, 3>, 5> cases{{
      {"__app-acl__", "notify", "notify"},
      {"core:event", "listen", "plugin:event|listen"},
      {"core:window", "set_title", "plugin:window|set_title"},
      {"deep-link", "get_current", "plugin:deep-link|get_current"},
      {"window-state", "filename", "plugin:window-state|filename"},
  }};
  for (const auto& [key, command, expected] : cases) EXPECT_EQ(command_key(key, command), expected);
}

// A small table with every kind of reference and record.
ManifestTable sample_table() {
  ManifestTable t;
  auto allow = [](std::string id, std::string cmd) {
    return PermissionRecord{.identifier = std::move(id), .allowed_commands = {std::move(cmd)}};
  };
  auto deny = [](std::string id, std::string cmd) {
    return PermissionRecord{.identifier = std::move(id), .denied_commands = {std::move(cmd)}};
  };
  // No default set is given here, which the failure test needs for the bare reference "default".
  auto& app = t[std::string(kAppManifestKey)];
  app.permissions.emplace("allow-foo", allow("allow-foo", "foo"));
  app.permissions.emplace("deny-foo", deny("deny-foo", "foo"));
  app.permissions.emplace("allow-bar-baz", allow("allow-bar-baz", "bar_baz"));

  auto& thing = t["core:thing"];
  thing.default_set = PermissionSet{"default", "", {"allow-a", "allow-b"}};
  thing.permissions.emplace("allow-a", allow("allow-a", "a"));
  thing.permissions.emplace("allow-b", allow("allow-b", "b"));
  auto mac = allow("allow-mac", "mac");
  // Lists macos alone, so the test expects it to be skipped, while allow-lin is kept; this pair of
  // expectations suits a run on Linux.
  mac.platforms = std::vector<std::string>{"macos"};
  thing.permissions.emplace("allow-mac", mac);
  auto lin = allow("allow-lin", "lin");
  lin.platforms = std::vector<std::string>{"macos", "linux"};
  thing.permissions.emplace("allow-lin", lin);

  auto& plug = t["plug"];
  auto scoped = allow("allow-scoped", "x");
  scoped.allowed_scope = std::vector<json>{json{{"path", "/a"}}};
  scoped.denied_scope = std::vector<json>{json{{"path", "/a/secret"}}};
  plug.permissions.emplace("allow-scoped", scoped);
  plug.permissions.emplace("allow-default-urls",
                           PermissionRecord{.identifier = "allow-default-urls",
                                            .allowed_scope = std::vector<json>{json{{"url", "https://*"}}}});
  // Reaches allow-a twice, once directly and once through inner and core:thing:default, to test
  // that a repeated record yields one entry.
  plug.sets.emplace("mixed", PermissionSet{"mixed", "", {"allow-scoped", "core:thing:allow-a", "inner"}});
  plug.sets.emplace("inner", PermissionSet{"inner", "", {"core:thing:default"}});
  // The cycle closes through one relative and one absolute name, so both spellings have to be
  // recognised as the same set.
  plug.sets.emplace("loop-a", PermissionSet{"loop-a", "", {"loop-b"}});
  plug.sets.emplace("loop-b", PermissionSet{"loop-b", "", {"plug:loop-a"}});
  // A dangling member does no harm until a capability refers to the set; the other tests resolve
  // against this same table.
  plug.sets.emplace("broken", PermissionSet{"broken", "", {"allow-missing"}});
  return t;
}

// The identifier "cap" is part of the error texts expected further down.
Capability local_cap(std::vector<std::string> permissions) {
  return Capability{.identifier = "cap", .windows = {"main"}, .permissions = std::move(permissions)};
}

// Keys come out in the map's own order, so expected lists must be written in that order too.
std::vector<std::string> keys(const CommandMap& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST(ResolveCapabilities, ReferencesOfEveryForm) {
  const ManifestTable table = sample_table();
  struct Case {
    const char* what;
    std::vector<std::string> refs;
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
  };
  const Case cases[] = {
      {"bare id in the application's manifest", {"allow-foo"}, {"foo"}, {}},
      {"underscores kept in the key", {"allow-bar-baz"}, {"bar_baz"}, {}},
      {"deny record", {"deny-foo"}, {}, {"foo"}},
      {"key:id of a module", {"core:thing:allow-a"}, {"plugin:thing|a"}, {}},
      {"key:default", {"core:thing:default"}, {"plugin:thing|a", "plugin:thing|b"}, {}},
      {"nested sets, relative and absolute members",
       {"plug:mixed"},
       {"plugin:plug|x", "plugin:thing|a", "plugin:thing|b"},
       {}},
      {"record for another platform skipped", {"core:thing:allow-mac"}, {}, {}},
      {"record listing this platform kept", {"core:thing:allow-lin"}, {"plugin:thing|lin"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::array caps{local_cap(c.refs)};
    const auto list = resolve_capabilities(table, caps);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(keys(list->allowed), c.allowed);
    EXPECT_EQ(keys(list->denied), c.denied);
    // Holds in each row, even where only module permissions are named, because it follows from the
    // table having the application's manifest.
    EXPECT_TRUE(list->app_check);
    for (const auto& [k, entries] : list->allowed) {
      EXPECT_EQ(entries.size(), 1u) << k;  // named twice in "mixed", kept once
    }
  }
}

// Two URL patterns turn each command record into two entries, in the order of the patterns, with
// the same windows and web views.
TEST(ResolveCapabilities, GrantEntriesCarryTheCapabilityAndScopes) {
  const ManifestTable table = sample_table();
  const std::array caps{
      Capability{.identifier = "remote",
                 .windows = {"main", "aux-*"},
                 .webviews = {"panel"},
                 .origin = ContextKind::remote,
                 .remote_urls = {"https://kewo.example/*", "https://help.kewo.example/*"},
                 .permissions = {"plug:allow-scoped", "plug:allow-default-urls", "allow-foo"}},
  };
  const auto list = resolve_capabilities(table, caps);
  ASSERT_TRUE(list) << list.error();

  const auto& foo = list->allowed.at("foo");
  ASSERT_EQ(foo.size(), 2u);  // one per URL pattern
  EXPECT_EQ(foo[0], entry({"main", "aux-*"}, {"panel"}, ExecutionContext::remote("https://kewo.example/*")));
  EXPECT_EQ(foo[1], entry({"main", "aux-*"}, {"panel"}, ExecutionContext::remote("https://help.kewo.example/*")));

  const auto& x = list->allowed.at("plugin:plug|x");
  ASSERT_EQ(x.size(), 2u);
  ASSERT_TRUE(x[0].scope.has_value());
  // Both entries share one scope number, so the scope is stored once and not per URL.
  EXPECT_EQ(x[0].scope, x[1].scope);
  EXPECT_EQ(list->command_scopes.at(*x[0].scope), (ScopeLists{{json{{"path", "/a"}}}, {json{{"path", "/a/secret"}}}}));

  // A scope without commands belongs to its manifest as a whole.
  EXPECT_EQ(list->global_scopes.at("plug"), (ScopeLists{{json{{"url", "https://*"}}}, {}}));
  // allow-foo has no scope and allow-default-urls has no command, so only allow-scoped adds one
  // here.
  EXPECT_EQ(list->command_scopes.size(), 1u);

  // "aux-2" matches "aux-*" and the page matches the second URL pattern; web view "x" matches
  // nothing and need not. The same call from a local page is refused, since both entries are
  // remote.
  EXPECT_TRUE(resolve(*list, "foo", "aux-2", "x", Origin::remote("https://help.kewo.example/a")));
  EXPECT_FALSE(resolve(*list, "foo", "aux-2", "x", Origin::local()));
}

// A reference without a colon is looked up in the application's manifest, but a set's bare member
// in the set's own: "allow-missing" is reported against plug.
TEST(ResolveCapabilities, FailuresNameTheReference) {
  const ManifestTable table = sample_table();
  struct Case {
    std::string ref;
    std::string error;
  };
  const Case cases[] = {
      {"allow-nothing", "capability `cap`: no permission `allow-nothing` in manifest `__app-acl__`"},
      {"nowhere:allow-a", "capability `cap` names unknown permission manifest `nowhere` in `nowhere:allow-a`"},
      {"default", "capability `cap`: manifest `__app-acl__` has no default set"},
      {"plug:default", "capability `cap`: manifest `plug` has no default set"},
      {"plug:loop-a", "capability `cap`: permission set `plug:loop-a` contains itself"},
      {"plug:broken", "capability `cap`: no permission `allow-missing` in manifest `plug`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    const std::array caps{local_cap({c.ref})};
    const auto list = resolve_capabilities(table, caps);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), c.error);
  }
}

TEST(ResolveCapabilities, ApplicationCheckFollowsTheApplicationManifest) {
  ManifestTable table = sample_table();
  table.erase(std::string(kAppManifestKey));
  // The reference names a module, so it still resolves once the application's manifest is gone.
  const std::array caps{local_cap({"core:thing:allow-a"})};
  const auto list = resolve_capabilities(table, caps);
  ASSERT_TRUE(list) << list.error();
  EXPECT_FALSE(list->app_check);
}

}  // namespace
