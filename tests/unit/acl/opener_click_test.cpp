// The external opener's link-click script in a real web view (needs a
// display: run under xvfb-run). The page gets the real bridge script and
// the click script as document-start scripts, and the real web process
// extension; the test answers each call's message with the real access
// list's decision, as the shell's bridge does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/channel.hpp"
#include "platform/ipc/ipc.hpp"
#include "platform/scripts/fill.hpp"
#include "src/manifest/acl.hpp"
#include "src/manifest/identity.hpp"

namespace {

using nlohmann::json;

// Paths are taken from KEWO_SOURCE_DIR, or from the working directory when that is unset. A file
// that cannot be opened throws, so the test fails instead of running the page with an empty
// script.
std::string source_file(const std::string& relative) {
  const char* root = std::getenv("KEWO_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/" + relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + relative);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The page is loaded once and stays; every click case then rebuilds its head and body by script.
constexpr const char* kPage = "<!doctype html><html><head></head><body></body></html>";

// Owns the web view and what it needs, and records each call that the page sends. Signal handlers
// and completion callbacks run on the test's own thread, inside run_until, so the fields need no
// lock. The handlers hold this object's address, so it has to stay where it was built.
class ClickPage {
 public:
  ClickPage() {
    auto built = kewo::manifest::build_access_list(kewo::manifest::manifest_table());
    if (!built) throw std::runtime_error(built.error());
    list_ = std::move(*built);

    context_ = webkit_web_context_new_ephemeral();
    // WebKit emits this before it starts a web process, so the handler has to be connected before
    // the first load. The extension is given kNativeEntry, the same name that fill_invoke writes
    // into the script below; if the two differed, the script would call a function that is not
    // there.
    g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* c, gpointer) {
                       webkit_web_context_set_web_extensions_directory(c, WEB_EXTENSIONS_BUILD_DIR);
                       webkit_web_context_set_web_extensions_initialization_user_data(
                           c, g_variant_new(platform::ipc::channel::kInitType, platform::ipc::kNativeEntry));
                     }),
                     nullptr);
    webkit_web_context_register_uri_scheme(context_, "page", &ClickPage::serve_page, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "page");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const auto& id = kewo::manifest::identity();
    const platform::scripts::Globals globals{id.script_global, id.event_global};
    // on_call looks only at the command and payload of a call, so the key can be any text here.
    const std::string invoke = platform::scripts::fill_invoke(source_file("platform/scripts/invoke.js"), globals,
                                                              "test-key", platform::ipc::kNativeEntry);
    // WebKit runs scripts with the same injection time in the order they were added. The click
    // script relies on the bridge, so it comes last.
    for (const std::string& code :
         {invoke, platform::scripts::fill(source_file("platform/scripts/bridge.js"), globals),
          platform::scripts::fill(source_file("platform/scripts/plugins/opener_click.js"), globals)}) {
      WebKitUserScript* script = webkit_user_script_new(code.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      // The content manager keeps its own reference to the script.
      webkit_user_script_unref(script);
    }
    // Both properties can be set only at construction, so g_object_new passes them together.
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, nullptr));
    g_object_unref(content);
    // A new widget has a floating reference. Sinking it gives this class a reference of its own,
    // so the view lives until the destructor drops it, whatever the container does.
    g_object_ref_sink(view_);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(&ClickPage::on_call), this);
    // Links that the script leaves alone must not take the page away.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&ClickPage::decide), this);
    // Returning null refuses the new window. A _blank link that the script leaves alone therefore
    // opens nothing.
    g_signal_connect(
        view_, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
    // The view is drawn without a window on the screen, though GTK still needs a display to
    // connect to.
    window_ = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);

    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       if (e == WEBKIT_LOAD_FINISHED) static_cast<ClickPage*>(self)->loaded_ = true;
                     }),
                     this);
    webkit_web_view_load_uri(view_, "page://localhost/");
    // Clicks need a finished document, so the constructor runs the main loop until the load has
    // ended.
    run_until([this] { return loaded_; });
  }

  // Destroying the window takes the view out of its container, then the view's own reference goes,
  // and the context it uses goes last. The window is not unreferenced, because GTK holds the
  // reference to a top-level window and gives it up on destroy.
  ~ClickPage() {
    gtk_widget_destroy(window_);
    g_object_unref(view_);
    g_object_unref(context_);
  }

  // Runs an async function body in the page and returns its value as JSON.
  json call(const std::string& body) {
    struct Out {
      bool done = false;
      std::string json_text, error;
    } out;
    // The null world name selects the page's normal script world, where the user scripts also run.
    // If the body awaits a promise, the callback comes only after that has settled. The lambda has
    // to be captureless to convert to a C function pointer, so `out` travels as the user data.
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* src, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (v) {
            // A value that has no JSON text becomes JSON null, so the parse at the end gets valid
            // input.
            char* s = jsc_value_to_json(v, 0);
            o->json_text = s ? s : "null";
            g_free(s);
            g_object_unref(v);
          } else {
            o->error = err ? err->message : "failed";
            g_clear_error(&err);
          }
          o->done = true;
        },
        &out);
    run_until([&] { return out.done; });
    // A script that threw ends the test with its own message.
    if (!out.error.empty()) throw std::runtime_error(out.error);
    return json::parse(out.json_text);
  }

  // Waits (bounded) until `n` ipc calls have arrived.
  void wait_for_calls(std::size_t n) {
    // Returns as soon as n calls are there, so more may still follow; a caller that wants an exact
    // number has to compare it as well.
    run_until([&] { return calls_.size() >= n; });
  }

  // In order of arrival, with refused calls included.
  const std::vector<json>& calls() const { return calls_; }

 private:
  // Runs the default main context until done() holds. Whatever done() looks at is changed by
  // callbacks that these iterations dispatch, so a plain sleep would never see it change.
  template <class Done>
  static void run_until(Done done) {
    // The clock counts microseconds, so this is 20 seconds from now, and setting the system time
    // does not move it.
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  }

  static void serve_page(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* s = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
    webkit_uri_scheme_request_finish(request, s, -1, "text/html");
    g_object_unref(s);
  }

  // Plays the shell's part for one call: unpack the message, record it, ask the access list and
  // reply. The call is recorded before the decision, so refused calls are counted too.
  static gboolean on_call(WebKitWebView*, WebKitUserMessage* message, gpointer self_ptr) {
    auto* self = static_cast<ClickPage*>(self_ptr);
    namespace channel = platform::ipc::channel;
    // The call arrives either as a string or as an array of bytes. For an empty array GLib returns
    // a null pointer, which is turned into an empty view below.
    GVariant* params = webkit_user_message_get_parameters(message);
    gsize size = 0;
    const char* text = g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kCallText))
                           ? g_variant_get_string(params, &size)
                           : static_cast<const char*>(g_variant_get_fixed_array(params, &size, 1));
    const auto call = channel::read_call(std::string_view(text ? text : "", text ? size : 0));
    const std::string command = call ? std::string(call->command) : "";
    // With exceptions turned off, malformed JSON gives a discarded value. An exception must not
    // unwind through the C frames of the signal emission. A message that cannot be read is still
    // recorded, with an empty command, and so fails the test's check of the command name.
    json args = json::parse(call ? call->payload : std::string_view(), nullptr, false);
    self->calls_.push_back(json{{"command", command}, {"args", args}});

    const bool granted =
        platform::acl::resolve(self->list_, command, "main", "main", platform::acl::Origin::local()).has_value();
    // The body is JSON text in both cases: null when granted, and a quoted string when refused,
    // where dump() adds the quotes and escapes.
    const std::string reply = granted ? "null" : json("Command " + command + " not allowed by ACL").dump();
    webkit_user_message_send_reply(
        message, webkit_user_message_new(channel::kInvokeMessage,
                                         g_variant_new_string(channel::reply_text(granted, reply).c_str())));
    // TRUE tells WebKit that the message has been handled.
    return TRUE;
  }

  static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Response decisions are of another class, so the cast below holds only for navigations and
    // new windows. FALSE leaves the decision to WebKit.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    // The first load of the page itself has to pass.
    if (std::string(webkit_uri_request_get_uri(req)).starts_with("page://")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool loaded_ = false;
  platform::acl::AccessList list_;
  // One object for each call, with the members "command" and "args".
  std::vector<json> calls_;
};

// In the table, `prevented` is true exactly when `opened` is set, except where the page itself
// cancels the click: that click ends up cancelled, yet nothing is opened.
struct ClickCase {
  const char* what;
  const char* html;    // body content; the click goes to #t
  json init;           // MouseEvent options besides bubbles and cancelable
  const char* base;    // target of a <base> element, or null for none
  bool shadow;         // put the content into an open shadow root
  bool page_cancels;   // a page handler cancels the click first
  bool prevented;      // the click ends up cancelled
  const char* opened;  // the URL asked for, or null
};

// All clicks go to one page, and the URLs are compared only after the last click.
TEST(OpenerClick, TableOfClicks) {
  // Unlike gtk_init, this returns false when there is no display instead of ending the process, so
  // the test can fail with a hint.
  if (!gtk_init_check(nullptr, nullptr)) FAIL() << "no display: run under xvfb-run";
  ClickPage page;
  const json none = json::object();
  // The rows fix these rules. A link goes to the opener if its target is _blank, its own or the
  // one from <base>, or if Ctrl or Shift is held. Meta, Alt, the middle button or an earlier
  // cancel leave it alone. The schemes http, https, mailto and tel are passed on, while ftp,
  // javascript and file are not.
  const ClickCase cases[] = {
      {"_blank https", R"(<a id="t" href="https://kewo.example/a" target="_blank">x</a>)", none, nullptr, false, false,
       true, "https://kewo.example/a"},
      {"no target", R"(<a id="t" href="https://kewo.example/b">x</a>)", none, nullptr, false, false, false, nullptr},
      {"no target, Ctrl",
       R"(<a id="t" href="https://kewo.example/c">x</a>)",
       {{"ctrlKey", true}},
       nullptr,
       false,
       false,
       true,
       "https://kewo.example/c"},
      {"no target, Shift",
       R"(<a id="t" href="http://kewo.example/d">x</a>)",
       {{"shiftKey", true}},
       nullptr,
       false,
       false,
       true,
       "http://kewo.example/d"},
      {"_blank, Meta",
       R"(<a id="t" href="https://kewo.example/e" target="_blank">x</a>)",
       {{"metaKey", true}},
       nullptr,
       false,
       false,
       false,
       nullptr},
      {"_blank, Alt",
       R"(<a id="t" href="https://kewo.example/f" target="_blank">x</a>)",
       {{"altKey", true}},
       nullptr,
       false,
       false,
       false,
       nullptr},
      {"_blank, middle button",
       R"(<a id="t" href="https://kewo.example/g" target="_blank">x</a>)",
       {{"button", 1}},
       nullptr,
       false,
       false,
       false,
       nullptr},
      {"cancelled by the page", R"(<a id="t" href="https://kewo.example/h" target="_blank">x</a>)", none, nullptr,
       false, true, true, nullptr},
      {"_blank mailto", R"(<a id="t" href="mailto:someone@kewo.example" target="_blank">x</a>)", none, nullptr, false,
       false, true, "mailto:someone@kewo.example"},
      {"_blank tel", R"(<a id="t" href="tel:+123" target="_blank">x</a>)", none, nullptr, false, false, true,
       "tel:+123"},
      {"_blank ftp", R"(<a id="t" href="ftp://kewo.example/" target="_blank">x</a>)", none, nullptr, false, false,
       false, nullptr},
      {"_blank javascript", R"(<a id="t" href="javascript:void 0" target="_blank">x</a>)", none, nullptr, false, false,
       false, nullptr},
      {"_blank file", R"(<a id="t" href="file:///etc/passwd" target="_blank">x</a>)", none, nullptr, false, false,
       false, nullptr},
      {"anchor without href", R"(<a id="t" target="_blank">x</a>)", none, nullptr, false, false, false, nullptr},
      {"inside the anchor", R"(<a href="https://kewo.example/i" target="_blank"><b><span id="t">x</span></b></a>)",
       none, nullptr, false, false, true, "https://kewo.example/i"},
      {"base target", R"(<a id="t" href="https://kewo.example/j">x</a>)", none, "_blank", false, false, true,
       "https://kewo.example/j"},
      {"own target over base", R"(<a id="t" href="https://kewo.example/k" target="_self">x</a>)", none, "_blank", false,
       false, false, nullptr},
      {"in a shadow root", R"(<a href="https://kewo.example/l" target="_blank"><span id="t">x</span></a>)", none,
       nullptr, true, false, true, "https://kewo.example/l"},
      {"not a link",
       R"(<div id="t" target="_blank">x</div>)",
       {{"ctrlKey", true}},
       nullptr,
       false,
       false,
       false,
       nullptr},
  };

  std::vector<std::string> expected_urls;
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.what);
    json init = c.init;
    // Bubbling carries the click from #t up to its ancestors, and without cancelable
    // preventDefault would have no effect and defaultPrevented would stay false.
    init["bubbles"] = true;
    init["cancelable"] = true;
    // Lets the click leave the shadow root. Otherwise a listener outside it would never see the
    // click of the "in a shadow root" case.
    init["composed"] = true;
    // The JSON text is pasted into the script as a JavaScript literal, so the quotes in the HTML
    // need no escaping by hand.
    const json spec = {{"html", c.html},
                       {"init", init},
                       {"base", c.base ? json(c.base) : json()},
                       {"shadow", c.shadow},
                       {"cancel", c.page_cancels}};
    // A <base> left from the case before would give its target to every later link, so it is
    // removed first. Dispatching is synchronous: when dispatchEvent returns, all handlers have run
    // and defaultPrevented is final.
    const json r = page.call(R"JS(
      const c = )JS" + spec.dump() +
                             R"JS(;
      document.head.querySelectorAll("base").forEach((b) => b.remove());
      if (c.base) { const b = document.createElement("base"); b.target = c.base; document.head.append(b); }
      document.body.innerHTML = "";
      let root = document.body;
      if (c.shadow) {
        const host = document.createElement("div");
        document.body.append(host);
        root = host.attachShadow({ mode: "open" });
      }
      root.innerHTML = c.html;
      const t = root.querySelector("#t");
      if (c.cancel) t.addEventListener("click", (e) => e.preventDefault(), { once: true });
      const e = new MouseEvent("click", c.init);
      t.dispatchEvent(e);
      return e.defaultPrevented;
    )JS");
    EXPECT_EQ(r, c.prevented);
    if (c.opened) expected_urls.push_back(c.opened);
  }

  // The requests travel separately from the results of page.call, so the last ones may still be on
  // their way.
  page.wait_for_calls(expected_urls.size());
  // Each request arrives once the page has sent it, so only the order of
  // arrival is compared after all clicks.
  std::vector<std::string> urls;
  for (const json& call : page.calls()) {
    EXPECT_EQ(call["command"], "plugin:opener|open_url");
    // A call without a url adds an empty string, which makes the comparison fail.
    urls.push_back(call["args"].value("url", ""));
  }
  // Also fails on a missing or an additional request, since the lengths have to agree.
  EXPECT_EQ(urls, expected_urls);

  // The refusals were swallowed: no unhandled rejection reached the page.
  const json unhandled = page.call(R"JS(
    let n = 0;
    window.addEventListener("unhandledrejection", () => { n += 1; });
    const a = document.createElement("a");
    a.href = "https://kewo.example/z"; a.target = "_blank"; document.body.append(a);
    a.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    await new Promise((r) => setTimeout(r, 300));
    return n;
  )JS");
  // The listener is added just before this one further click, so it counts only what that click
  // causes. The 300 ms give the refusal time to come back before n is read.
  EXPECT_EQ(unhandled, 0);
  // The additional call is the click on /z, which is not in expected_urls. A stray request from
  // the table that came in late would also show in this total.
  page.wait_for_calls(expected_urls.size() + 1);
  EXPECT_EQ(page.calls().size(), expected_urls.size() + 1);
}

}  // namespace
