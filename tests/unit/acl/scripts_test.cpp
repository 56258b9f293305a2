// The page scripts in a real JavaScriptCore context, loaded after the real
// bridge script. The one stand-in is the native entry that the web process
// extension installs, through which the bridge calls: it records each call
// and answers as the native side would, with the decision of the real
// access list for the main window's local page.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/scripts/fill.hpp"
#include "src/manifest/acl.hpp"
#include "src/manifest/identity.hpp"

namespace {

using nlohmann::json;

// Reads the script byte for byte, below KEWO_SOURCE_DIR or else the working directory. It throws
// if the file cannot be opened, so a wrong directory shows up as an error and not as a script that
// does nothing.
std::string source_file(const std::string& relative) {
  const char* root = std::getenv("KEWO_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/" + relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + relative);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Tests load these both with the bridge, through load_all, and without it.
const char* const kPluginScripts[] = {
    "platform/scripts/plugins/autostart.js",    "platform/scripts/plugins/deep_link.js",
    "platform/scripts/plugins/notification.js", "platform/scripts/plugins/opener.js",
    "platform/scripts/plugins/updater.js",      "platform/scripts/plugins/window_state.js",
};
// Needs a document; its own test runs it in a web view.
const char* const kClickScript = "platform/scripts/plugins/opener_click.js";

// One call as it reached the native entry. The arguments are parsed, so tests compare values and
// not the spelling of the JSON.
struct Call {
  std::string command;
  json args;
};

// A script context without a document or an event loop. Promise reactions run before each eval
// returns, so tests can read results in the next eval without waiting. Globals stay for the life
// of the object, which is why each test makes its own Page.
class Page {
 public:
  Page() : ctx_(jsc_context_new()) {
    auto built = kewo::manifest::build_access_list(kewo::manifest::manifest_table());
    if (!built) throw std::runtime_error(built.error());
    list_ = std::move(*built);
    JSCValue* global = jsc_context_get_global_object(ctx_);
    // The function gets `this` as its user data, so the object must not be copied or moved; the
    // deleted copy operations below ensure that.
    JSCValue* fn = jsc_value_new_function(ctx_, "__native_ipc", G_CALLBACK(&Page::native_ipc), this, nullptr,
                                          G_TYPE_STRING, 2, G_TYPE_STRING, G_TYPE_STRING);
    // The property keeps the function alive, so both local references can go.
    jsc_value_object_set_property(global, "__native_ipc", fn);
    g_object_unref(fn);
    g_object_unref(global);
    // A bare context has no `window`, which the scripts expect, so it is made another name for the
    // global object. The entry runs the native function at once, so calls are recorded in the
    // order they are made. Only `done` is put off to a microtask, so a caller gets its answer
    // after its own code has finished, but still within the same eval.
    eval(R"JS(
      globalThis.window = globalThis;
      window.__test_entry__ = function (key, cmd, payload, done) {
        const body = typeof payload === "string" ? payload : "\u0000bytes";
        const reply = JSON.parse(__native_ipc(String(cmd), body));
        Promise.resolve().then(() => done(reply.status === "ok", reply.body));
      };
    )JS");
  }
  ~Page() { g_object_unref(ctx_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The entry name has to be the one that the constructor installed. The key can be any text, as
  // __test_entry__ ignores its first argument. The path is passed on as the source name, so an
  // exception tells which script it came from.
  void load(const std::string& relative) {
    const auto& id = kewo::manifest::identity();
    const platform::scripts::Globals globals{id.script_global, id.event_global};
    eval(platform::scripts::fill_invoke(source_file(relative), globals, "@INVOKE_KEY@", "__test_entry__"), relative);
  }

  // The order matters: the namespace and plugin scripts add to the object that the bridge sets up,
  // and do nothing if it is not there yet.
  void load_all() {
    load("platform/scripts/invoke.js");
    load("platform/scripts/bridge.js");
    load("platform/scripts/namespaces.js");
    for (const char* s : kPluginScripts) load(s);
  }

  // Evaluates `code` (microtasks run before this returns) and gives the
  // JSON text of its value.
  std::string eval(const std::string& code, const std::string& name = "test") {
    JSCValue* v =
        jsc_context_evaluate_with_source_uri(ctx_, code.c_str(), static_cast<gssize>(code.size()), name.c_str(), 1);
    // The context keeps an exception until it is cleared, and the next eval would take it for its
    // own. The context also owns `e`, so the text is copied out before the clearing.
    if (JSCException* e = jsc_context_get_exception(ctx_)) {
      char* report = jsc_exception_report(e);
      std::string text = report ? report : "exception";
      g_free(report);
      jsc_context_clear_exception(ctx_);
      g_object_unref(v);
      throw std::runtime_error(name + ": " + text);
    }
    // Since the result is JSON text, a string comes with quotes: `typeof f` gives "function" in
    // quotes, while the bare word undefined means there was no value.
    char* s = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
    std::string out = s ? s : "undefined";
    g_free(s);
    g_object_unref(v);
    return out;
  }

  // For code whose value has JSON text; undefined would make the parse throw.
  json value(const std::string& code) { return json::parse(eval(code)); }

  const std::vector<Call>& calls() const { return calls_; }

 private:
  // Called by JavaScriptCore for each call of the bridge. It records the call, asks the access
  // list about the local page of the main window, and returns status and body as one JSON text.
  static char* native_ipc(const char* command, const char* body, gpointer self_ptr) {
    auto* self = static_cast<Page*>(self_ptr);
    const std::string b = body ? body : "";
    // Malformed text gives a discarded value, because an exception must not pass through
    // JavaScriptCore's frames.
    json args = b == std::string("\0bytes", 6) ? json("<bytes>") : json::parse(b, nullptr, false);
    self->calls_.push_back({command ? command : "", args});
    const bool granted =
        platform::acl::resolve(self->list_, command ? command : "", "main", "main", platform::acl::Origin::local())
            .has_value();
    // The body is itself JSON text inside the JSON reply. A refusal is therefore encoded twice: as
    // a quoted string by the inner dump(), and again by the dump() of the whole reply.
    const json reply = granted ? json{{"status", "ok"}, {"body", "null"}}
                               : json{{"status", "error"},
                                      {"body", json("Command " + std::string(command) + " not allowed by ACL").dump()}};
    // JavaScriptCore frees the returned string, so it has to be a GLib allocation.
    return g_strdup(reply.dump().c_str());
  }

  JSCContext* ctx_;
  platform::acl::AccessList list_;
  std::vector<Call> calls_;
};

// dpi and mocks are checked for being frozen like the others, but they are not passed to
// call_everything.
const char* const kCoreNamespaces[] = {"app",  "dpi",  "image",   "menu",          "mocks",
                                       "path", "tray", "webview", "webviewWindow", "window"};
const char* const kPluginNamespaces[] = {"autostart", "deepLink", "notification", "opener", "updater", "windowState"};

// load throws on any script error, so getting to the checks also shows that no script, the click
// script included, stumbles over the missing bridge or document.
TEST(PageScripts, DoNothingWithoutTheBridge) {
  Page page;
  page.load("platform/scripts/namespaces.js");
  for (const char* s : kPluginScripts) page.load(s);
  page.load(kClickScript);
  // The quotes are part of the expected text: typeof returns a string, and eval gives its JSON
  // form.
  EXPECT_EQ(page.eval("typeof window.__KEWO__"), "\"undefined\"");
  EXPECT_TRUE(page.calls().empty());
}

// Looks at each namespace in two ways: through its property descriptor, and by trying to change it
// as page code might.
TEST(PageScripts, NamespacesAreReadOnlyPropertiesOfFrozenObjects) {
  Page page;
  page.load_all();
  std::vector<std::string> names(std::begin(kCoreNamespaces), std::end(kCoreNamespaces));
  names.insert(names.end(), std::begin(kPluginNamespaces), std::end(kPluginNamespaces));
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const json d = page.value("(() => { const d = Object.getOwnPropertyDescriptor(window.__KEWO__, '" + n +
                              "'); return d && { writable: d.writable, configurable: d.configurable, "
                              "frozen: Object.isFrozen(d.value), type: typeof d.value }; })()");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d, (json{{"writable", false}, {"configurable", false}, {"frozen", true}, {"type", "object"}}));
    // Page code cannot replace, delete or change a namespace.
    EXPECT_EQ(page.eval("(() => { 'use strict'; try { window.__KEWO__." + n +
                        " = {}; return 'replaced'; } "
                        "catch (e) { return e instanceof TypeError; } })()"),
              "true");
    // This code is not strict, so a refused delete returns false instead of throwing.
    EXPECT_EQ(page.eval("delete window.__KEWO__." + n), "false");
    // Writing to a frozen object outside strict mode fails silently, so the value is read back and
    // compared.
    EXPECT_EQ(page.eval("(() => { const ns = window.__KEWO__." + n +
                        "; const k = Object.keys(ns)[0]; "
                        "const before = ns[k]; ns[k] = 1; return ns[k] === before; })()"),
              "true");
  }
  EXPECT_TRUE(page.calls().empty());  // loading sends nothing
}

// Calls every function of the namespaces with placeholder arguments and
// collects the commands that reached the ipc scheme and how they ended.
json call_everything(Page& page, const std::vector<std::string>& namespaces) {
  std::string list;
  // The last comma does no harm in a JavaScript array literal.
  for (const std::string& n : namespaces) list += "'" + n + "',";
  // Some skipped names would upset the run: the size and position classes need `new`, mockIPC
  // would divert all later calls, and onOpenUrl sends a listen command, which is granted while the
  // callers expect refusals. Promise.resolve also takes functions that return a plain value. Both
  // outcomes are turned into result objects, so Promise.all cannot reject, and it keeps the
  // results in the order of the calls.
  page.eval(R"JS(
    globalThis.__settled = null;
    (() => {
      const skip = ["LogicalSize", "PhysicalSize", "LogicalPosition", "PhysicalPosition", "Update", "mockIPC",
                    "clearMocks", "sendNotification", "requestPermission", "onOpenUrl"];
      const results = [];
      for (const n of [)JS" +
            list + R"JS(]) {
        const ns = window.__KEWO__[n];
        for (const k of Object.keys(ns)) {
          if (typeof ns[k] !== "function" || skip.includes(k)) continue;
          results.push(Promise.resolve(ns[k]("a", "b", "c")).then(
            (v) => ({ fn: n + "." + k, ok: true }), (e) => ({ fn: n + "." + k, ok: false, error: String(e) })));
        }
      }
      Promise.all(results).then((r) => { globalThis.__settled = r; });
    })();
  )JS");
  // If one promise had not settled, this would still be null, which the callers catch with
  // is_array.
  return page.value("globalThis.__settled");
}

TEST(PageScripts, CoreNamespacesSendEveryModuleCommandOfTheManifests) {
  Page page;
  page.load_all();
  const json settled =
      call_everything(page, {"app", "image", "menu", "path", "tray", "webview", "webviewWindow", "window"});
  ASSERT_TRUE(settled.is_array());
  // With equal numbers, every function is taken to have sent one command, and result i belongs to
  // call i. The last loop depends on that.
  ASSERT_EQ(settled.size(), page.calls().size());

  const auto& manifest = kewo::manifest::module_commands();
  const std::set<std::string> known(manifest.begin(), manifest.end());
  std::set<std::string> sent;
  for (const Call& c : page.calls()) {
    SCOPED_TRACE(c.command);
    // This finds commands that the manifests do not have; the loop over the manifest below finds
    // those that no function sends.
    EXPECT_TRUE(known.contains(c.command));
    EXPECT_TRUE(c.args.is_object());
    sent.insert(c.command);
  }
  // Each module's namespace covers all of its commands.
  for (const std::string& c : manifest) {
    // The bar closes the module name. Without it, "plugin:window" would also take in commands such
    // as "plugin:window-state|filename".
    const bool page_module =
        !c.starts_with("plugin:event|") && !c.starts_with("plugin:resources|") &&
        (c.starts_with("plugin:app|") || c.starts_with("plugin:image|") || c.starts_with("plugin:menu|") ||
         c.starts_with("plugin:path|") || c.starts_with("plugin:tray|") || c.starts_with("plugin:webview|") ||
         c.starts_with("plugin:window|"));
    if (page_module) {
      EXPECT_TRUE(sent.contains(c)) << "no page function sends " << c;
    }
  }
  // And every call was refused by the access check.
  for (std::size_t i = 0; i < settled.size(); ++i) {
    SCOPED_TRACE(settled[i].dump());
    EXPECT_FALSE(settled[i]["ok"].get<bool>());
    // Pairs result and call by position, so a refusal that was handed to the wrong caller would
    // show.
    EXPECT_EQ(settled[i]["error"], "Command " + page.calls()[i].command + " not allowed by ACL");
  }
}

// Looser than the core test: the commands sent must be known and must include the list below, but
// their number is not compared with the number of results.
TEST(PageScripts, PluginNamespacesSendPluginCommandsAndAreRefused) {
  Page page;
  page.load_all();
  const json settled =
      call_everything(page, {"autostart", "deepLink", "notification", "opener", "updater", "windowState"});
  ASSERT_TRUE(settled.is_array());
  const auto& manifest = kewo::manifest::module_commands();
  const std::set<std::string> known(manifest.begin(), manifest.end());
  std::set<std::string> sent;
  for (const Call& c : page.calls()) {
    EXPECT_TRUE(known.contains(c.command)) << c.command;
    sent.insert(c.command);
  }
  for (const char* c : {"plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled",
                        "plugin:deep-link|get_current", "plugin:deep-link|is_registered", "plugin:deep-link|register",
                        "plugin:deep-link|unregister", "plugin:opener|open_path", "plugin:opener|open_url",
                        "plugin:opener|reveal_item_in_dir", "plugin:updater|check", "plugin:window-state|filename",
                        "plugin:window-state|restore_state", "plugin:window-state|save_window_state",
                        "plugin:notification|get_pending", "plugin:notification|create_channel"}) {
    EXPECT_TRUE(sent.contains(c)) << c;
  }
  for (const json& r : settled) {
    EXPECT_FALSE(r["ok"].get<bool>()) << r.dump();
    // Only the end of the message is compared, as results and calls are not paired here.
    EXPECT_TRUE(r["error"].get<std::string>().ends_with(" not allowed by ACL")) << r.dump();
  }
}

// Calls are recorded while the page code runs, so their order is that of the statements. All of
// them are refused, and the empty catch handlers take the rejections.
TEST(PageScripts, ArgumentsAsSent) {
  Page page;
  page.load_all();
  page.eval(R"JS(
    const k = window.__KEWO__;
    const none = () => {};
    k.window.setTitle("main", "Hello").catch(none);
    k.path.join("a", "b", "c").catch(none);
    k.opener.revealItemInDir("/tmp/x").catch(none);
    k.opener.openUrl("https://kewo.example/").catch(none);
    k.windowState.restoreStateCurrent().catch(none);
    k.windowState.saveWindowState(k.windowState.StateFlags.SIZE | k.windowState.StateFlags.POSITION).catch(none);
    k.autostart.enable().catch(none);
  )JS");
  // Call has no equality operator, so the calls are copied into pairs, which can be compared.
  std::vector<std::pair<std::string, json>> got;
  for (const Call& c : page.calls()) got.emplace_back(c.command, c.args);
  // The single path comes out as a list of one. restoreStateCurrent fills in the label "main" and
  // all flags, 63, by itself, and SIZE | POSITION is 1 | 2 = 3.
  const std::vector<std::pair<std::string, json>> expected = {
      {"plugin:window|set_title", {{"label", "main"}, {"value", "Hello"}}},
      {"plugin:path|join", {{"paths", {"a", "b", "c"}}}},
      {"plugin:opener|reveal_item_in_dir", {{"paths", {"/tmp/x"}}}},
      {"plugin:opener|open_url", {{"url", "https://kewo.example/"}}},
      {"plugin:window-state|restore_state", {{"label", "main"}, {"flags", 63}}},
      {"plugin:window-state|save_window_state", {{"flags", 3}}},
      {"plugin:autostart|enable", json::object()},
  };
  EXPECT_EQ(got, expected);
}

// Each flag has a bit of its own, so they can be combined with "|". ALL is their sum: 1 + 2 + 4 +
// 8 + 16 + 32 = 63.
TEST(PageScripts, WindowStateFlags) {
  Page page;
  page.load_all();
  EXPECT_EQ(page.value("window.__KEWO__.windowState.StateFlags"), (json{{"SIZE", 1},
                                                                        {"POSITION", 2},
                                                                        {"MAXIMIZED", 4},
                                                                        {"VISIBLE", 8},
                                                                        {"DECORATIONS", 16},
                                                                        {"FULLSCREEN", 32},
                                                                        {"ALL", 63}}));
}

// Follows a subscription from the listen command to the handler. The test delivers the event
// itself, by calling the page's event function with a name and a payload.
TEST(PageScripts, DeepLinkSubscriptionHandsOverThePayload) {
  Page page;
  page.load_all();
  page.eval(R"JS(
    globalThis.__got = [];
    globalThis.__unlisten = null;
    window.__KEWO__.deepLink.onOpenUrl((urls) => __got.push(urls)).then((f) => { __unlisten = typeof f; });
  )JS");
  // Stops the test if nothing was sent, as the next lines read element 0.
  ASSERT_EQ(page.calls().size(), 1u);
  EXPECT_EQ(page.calls()[0].command, "plugin:event|listen");
  EXPECT_EQ(page.calls()[0].args["event"], "deep-link://new-url");
  EXPECT_EQ(page.eval("__unlisten"), "\"function\"");  // listen is granted
  page.eval(R"(window.__KEWO_EVENT__("deep-link://new-url", ["kewo://chat/1"]))");
  // The handler gets the whole list of URLs as one argument, so the result is a list that holds
  // one list.
  EXPECT_EQ(page.value("__got"), json::array({json::array({"kewo://chat/1"})}));
}

// A permission of granted or denied is answered in the page without any command. Only "default"
// asks the native side, and the refusal then rejects the promise.
TEST(PageScripts, NotificationPermissionFromThePageWhenSettled) {
  struct Case {
    const char* permission;
    const char* granted;  // what isPermissionGranted settles to
    std::size_t calls;    // commands sent
  };
  const Case cases[] = {
      {"granted", "true", 0},
      {"denied", "false", 0},
      {"default", "\"Command plugin:notification|is_permission_granted not allowed by ACL\"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permission);
    // A new page for each case, so the count of calls starts at zero.
    Page page;
    // Set before the scripts are loaded, as a browser would have it in place by then.
    page.eval(std::string("window.Notification = { permission: '") + c.permission + "' };");
    page.load_all();
    page.eval(R"JS(
      globalThis.__r = null;
      window.__KEWO__.notification.isPermissionGranted().then((v) => { __r = v; }, (e) => { __r = String(e); });
    )JS");
    // `granted` holds JSON text, so the two booleans are bare words and the error message is in
    // quotes.
    EXPECT_EQ(page.eval("__r"), c.granted);
    EXPECT_EQ(page.calls().size(), c.calls);
  }
}

TEST(PageScripts, NotificationsAreSentThroughThePageInterface) {
  Page page;
  page.eval(R"JS(
    globalThis.__shown = [];
    window.Notification = class { constructor(title, options) { __shown.push([title, options && options.body]); } };
    window.Notification.permission = "granted";
  )JS");
  page.load_all();
  page.eval(R"JS(
    window.__KEWO__.notification.sendNotification("Plain");
    window.__KEWO__.notification.sendNotification({ title: "T", body: "B" });
  )JS");
  EXPECT_EQ(page.value("__shown"), json::parse(R"([["Plain", null], ["T", "B"]])"));
  EXPECT_TRUE(page.calls().empty());
}

// clearMocks runs before the first promise has delivered its value, yet that call still gets the
// mock's answer: what counts is whether the mock is set when the function is called.
TEST(PageScripts, MocksAnswerNamespaceCalls) {
  Page page;
  page.load_all();
  page.eval(R"JS(
    globalThis.__r = [];
    const k = window.__KEWO__;
    k.mocks.mockIPC((cmd, args) => cmd + " " + JSON.stringify(args));
    k.app.version().then((v) => __r.push(v));
    k.mocks.clearMocks();
    k.app.version().catch((e) => __r.push(String(e)));
  )JS");
  EXPECT_EQ(page.value("__r"), (json{"plugin:app|version {}", "Command plugin:app|version not allowed by ACL"}));
  // The mocked call never got to the native entry; the one counted here came after clearMocks.
  ASSERT_EQ(page.calls().size(), 1u);
}

// Physical is logical times the scale: 100 and 50 at 1.5 give 150 and 75. The way back divides: 30
// and 45 give 20 and 30. These numbers come out exact in floating point, so plain equality works.
TEST(PageScripts, DisplayUnits) {
  Page page;
  page.load_all();
  EXPECT_EQ(page.value(R"JS((() => {
    const d = window.__KEWO__.dpi;
    const p = new d.LogicalSize(100, 50).toPhysical(1.5);
    const l = new d.PhysicalPosition(30, 45).toLogical(1.5);
    return [p instanceof d.PhysicalSize, p.width, p.height, l instanceof d.LogicalPosition, l.x, l.y, l.type];
  })())JS"),
            (json{true, 150, 75, true, 20, 30, "Logical"}));
}

}  // namespace
