/*
 * Wraps a WebKitGTK web context and the GTK windows that show its pages. WebEngine prepares the
 * context: storage folders, sandbox, custom schemes and injected scripts. Window::create() builds
 * a window and a web view on that context and connects their signals to static functions, which
 * pass them on as WindowEvents, ask the navigation guard or hand page messages to the engine.
 * Signal data are raw pointers, so the engine has to outlive its windows. Calls that go through
 * on_main_if_alive() may come from another thread; the rest belongs on the main thread.
 */
#include "platform/window/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib/gstdio.h>

#include <cstdio>

#include "platform/core/glib.hpp"
#include "platform/core/identity.hpp"
#include "platform/core/program.hpp"
#include "platform/core/runtime.hpp"
#include "platform/window/sandbox.hpp"

namespace platform {

// ---- WebEngine -------------------------------------------------------------

namespace {

// `data` is the SchemeHandler that register_scheme() keeps in handlers_, so it is borrowed here
// and not freed.
void scheme_trampoline(WebKitURISchemeRequest* request, gpointer data) {
  (*static_cast<SchemeHandler*>(data))(request);
}

}  // namespace

// Resolves the folder relative to the running program, not the working directory: for
// /opt/app/bin/prog and a relative folder of ../lib/ext it gives /opt/app/lib/ext. The folder need
// not exist, and the result is empty when the program's own path is unknown.
std::string web_extensions_directory() {
  auto program = executable_path();
  if (!program) return {};
  glib::Text folder(g_path_get_dirname(program->c_str()));
  glib::Text joined(g_build_filename(folder.get(), PLATFORM_WEB_EXTENSIONS_RELDIR, nullptr));
  glib::Text canonical(g_canonicalize_filename(joined.get(), nullptr));
  return canonical.get();
}

struct WebEngine::Signals {
  static void on_initialize_extensions(WebKitWebContext* context, gpointer self);
};

WebEngine::WebEngine(std::string content_scheme, const std::string& data_dir, const std::string& cache_dir)
    : content_scheme_(std::move(content_scheme)) {
  // Runs while the web context is made, which takes longer.
  WebSandboxProbe sandbox = WebSandboxProbe::start();
  // Mode 0700 gives a newly made folder to this user alone; a folder that already exists keeps its
  // mode.
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  g_mkdir_with_parents(cache_dir.c_str(), 0700);
  glib::Object<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  context_ = webkit_web_context_new_with_website_data_manager(manager.get());
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Pages show content from other people: their process runs in WebKit's
  // bubblewrap sandbox. Of our folders it needs only the extensions folder
  // (storage lives in the network process, our pages come over the custom
  // schemes). WebKit would end the program when the sandbox cannot start,
  // so that is found out first.
  if (auto usable = sandbox.finish()) {
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
  } else {
    report("the web content sandbox cannot start here (" + usable.error() + "); web content runs unsandboxed");
  }
  extensions_dir_ = web_extensions_directory();
  // A sandboxed web process sees only what is mounted for it; WebKit does not
  // mount the extensions folder by itself.
  if (!extensions_dir_.empty() && g_file_test(extensions_dir_.c_str(), G_FILE_TEST_IS_DIR)) {
    // TRUE mounts the folder read-only. Like the sandbox switch, this has to happen before the
    // first web process starts, which is why it sits in the constructor.
    webkit_web_context_add_path_to_sandbox(context_, extensions_dir_.c_str(), TRUE);
  }
  // WebKit emits this when it is about to start a web process, not now, so the handler reads
  // entry_name_ late and set_bridge() can still fill it in after construction.
  g_signal_connect(context_, "initialize-web-extensions", G_CALLBACK(Signals::on_initialize_extensions), this);
}

// Call this before the first web view is created: the entry name is handed over when a web process
// starts, and one already running does not get a later value.
void WebEngine::set_bridge(std::string entry_name, MessageHandler handler) {
  assert_main_thread();
  entry_name_ = std::move(entry_name);
  message_handler_ = std::move(handler);
}

void WebEngine::Signals::on_initialize_extensions(WebKitWebContext* context, gpointer self) {
  auto* engine = static_cast<WebEngine*>(self);
  // With either value missing the extensions folder stays unset, so the web process starts without
  // the bridge extension.
  if (engine->extensions_dir_.empty() || engine->entry_name_.empty()) return;
  webkit_web_context_set_web_extensions_directory(context, engine->extensions_dir_.c_str());
  // The extension receives the entry name as a one-string tuple. The new variant is floating and
  // WebKit takes it over, so it needs no unref.
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_new("(s)", engine->entry_name_.c_str()));
}

WebEngine::~WebEngine() {
  if (context_) g_object_unref(context_);
}

void WebEngine::register_scheme(const std::string& scheme, SchemeHandler handler) {
  assert_main_thread();
  // The handler lives on the heap because WebKit keeps its raw address: moving the unique_ptr into
  // handlers_ leaves that address unchanged. No destroy notify is passed, since handlers_ is the
  // owner.
  auto owned = std::make_unique<SchemeHandler>(std::move(handler));
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), scheme_trampoline, owned.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  handlers_[scheme] = std::move(owned);
}

// Returns a new reference that the caller must release. The manager gets the scripts held at this
// moment, so a script added later reaches only windows created after it.
WebKitUserContentManager* WebEngine::new_content_manager() const {
  assert_main_thread();
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Only pages of our own origin get the scripts: the bridge carries the
  // invoke key. WebKit's URL patterns need a path, which the bare origin
  // (<scheme>://localhost) lacks, so each script checks its page itself; the
  // network schemes, whose `.localhost` forms any local server could answer,
  // are left out by pattern as well.
  static const gchar* const block[] = {"http://*/*", "https://*/*", "file:///*", nullptr};
  const std::string check =
      "if (location.protocol === \"" + content_scheme_ + ":\" && location.hostname === \"localhost\") {\n";
  for (const auto& source : scripts_) {
    // The newline before the closing brace matters: if a source ends in a `//` comment, the brace
    // would otherwise become part of it. The block also limits a script's top-level `let` and
    // `const` to itself.
    const std::string guarded = check + source + "\n}\n";
    // Top frame only, so embedded frames do not get the script, and at document start, so it runs
    // before the page's own scripts.
    WebKitUserScript* script = webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, block);
    webkit_user_content_manager_add_script(manager, script);
    // The manager holds its own reference after the add, so ours is dropped.
    webkit_user_script_unref(script);
  }
  return manager;
}

// ---- Window ----------------------------------------------------------------

struct Window::Signals {
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer engine);
};

Result<std::unique_ptr<Window>> Window::create(WebEngine& engine, WindowOptions options) {
  assert_main_thread();
  std::unique_ptr<Window> w(new Window());
  w->label_ = options.label;
  w->guard_ = std::move(options.navigation_guard);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return fail("failed to create the window `" + options.label + "`");
  w->window_ = GTK_WINDOW(window);
  // GTK holds its own reference to a toplevel. This second one keeps window_ valid after GTK
  // destroys the widget, until ~Window() releases it.
  g_object_ref_sink(window);
  gtk_window_set_title(w->window_, options.title.c_str());
  gtk_window_set_default_size(w->window_, options.width, options.height);
  if (options.min_width > 0 || options.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = options.min_width;
    geometry.min_height = options.min_height;
    gtk_window_set_geometry_hints(w->window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  // The buffer must hold exactly four bytes per pixel: a size of 32 needs 32 * 32 * 4 = 4096
  // bytes, in rows of 128. Any other length skips the icon without an error. The cast comes first
  // so that the product is computed as size_t and not as int.
  if (options.icon_rgba && options.icon_size > 0 &&
      options.icon_rgba->size() == static_cast<std::size_t>(options.icon_size) * options.icon_size * 4) {
    // g_bytes_new() copies the pixels, so the icon does not depend on `options` after this
    // function returns.
    glib::Bytes bytes(g_bytes_new(options.icon_rgba->data(), options.icon_rgba->size()));
    glib::Object<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, options.icon_size, options.icon_size, options.icon_size * 4));
    gtk_window_set_icon(w->window_, pixbuf.get());
  }

  glib::Object<WebKitUserContentManager> content(engine.new_content_manager());
  // Both properties can only be set at construction, so the content manager with its scripts has
  // to be complete before the view is made.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine.context(),
                                            "user-content-manager", content.get(), nullptr));
  if (!view) return fail("failed to create the web view of window `" + options.label + "`");
  w->view_ = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);

  g_signal_connect(window, "delete-event", G_CALLBACK(Signals::on_delete), w.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(Signals::on_configure), w.get());
  g_signal_connect(window, "window-state-event", G_CALLBACK(Signals::on_state), w.get());
  g_signal_connect(window, "destroy", G_CALLBACK(Signals::on_destroy), w.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(Signals::on_decide_policy), w.get());
  g_signal_connect(view, "create", G_CALLBACK(Signals::on_create), w.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(Signals::on_load_changed), w.get());
  // Unlike the other signals, this one carries the engine as its data, because the message handler
  // belongs to the engine and not to a window.
  g_signal_connect(view, "user-message-received", G_CALLBACK(Signals::on_user_message), &engine);

  gtk_widget_show(view);
  // options.url is given without a leading slash, as one is added here. This first load also
  // passes through on_decide_policy(), so the guard has to accept the content origin or the window
  // stays empty.
  w->load(engine.content_origin() + "/" + options.url);
  // Not shown yet: the caller shows it once saved state has been applied.
  return w;
}

Window::~Window() {
  assert_main_thread();
  *alive_ = false;
  // Handlers are disconnected before the widget is destroyed, so deleting a Window emits no
  // Destroyed event into a half-destroyed object. gtk_widget_destroy() then drops GTK's reference
  // and the unref drops the one taken in create().
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

void Window::add_event_handler(std::function<void(const WindowEvent&)> handler) {
  handlers_.push_back(std::move(handler));
}

// Handlers run in the order they were added. They share one `prevent` flag, and setting it does
// not stop the later handlers from running.
void Window::emit(WindowEventKind kind, bool* prevent) {
  WindowEvent event{kind, prevent};
  for (auto& handler : handlers_) handler(event);
}

namespace {
// Runs `fn` on the main thread if the window still exists by then.
void on_main_if_alive(const std::shared_ptr<bool>& alive, std::function<void()> fn) {
  // On the main thread `fn` runs before this returns; from another thread it is queued. `fn` holds
  // a raw window pointer, so the flag is checked just before the call, on the same thread where
  // ~Window() clears it. The weak pointer also covers a flag that is already gone. The window must
  // still exist while the call itself is made.
  if (on_main_thread()) {
    if (*alive) fn();
    return;
  }
  std::weak_ptr<bool> weak = alive;
  run_on_main([weak, fn = std::move(fn)] {
    if (auto a = weak.lock(); a && *a) fn();
  });
}
}  // namespace

void Window::show() {
  on_main_if_alive(alive_, [this] {
    GtkWidget* widget = GTK_WIDGET(window_);
    // A window that is already visible is left alone; otherwise a second show() would move it back
    // to the stored place.
    if (gtk_widget_get_visible(widget)) return;
    // GTK forgets a window's place when it is unmapped, and the window
    // manager would place it anew.
    if (place_) gtk_window_move(window_, place_->first, place_->second);
    // GTK keeps a maximized window so across the unmap, not a fullscreen one.
    if (hidden_fullscreen_) gtk_window_fullscreen(window_);
    gtk_widget_show(widget);
  });
}
void Window::hide() {
  on_main_if_alive(alive_, [this] {
    // Place and fullscreen state are read before the widget is hidden, since both checks need a
    // mapped window. show() uses them to put the window back.
    remember_place();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    hidden_fullscreen_ = gdk && gtk_widget_get_mapped(GTK_WIDGET(window_)) &&
                         (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    gtk_widget_hide(GTK_WIDGET(window_));
  });
}
void Window::unminimize() {
  on_main_if_alive(alive_, [this] { gtk_window_deiconify(window_); });
}
void Window::set_focus() {
  on_main_if_alive(alive_, [this] { gtk_window_present(window_); });
}
void Window::evaluate_script(std::string script) {
  // The script is moved into the closure because it may run after this call has returned. No
  // callback is passed, so results and script errors are dropped; call_async_function() reports
  // them.
  on_main_if_alive(alive_, [this, script = std::move(script)] {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void Window::move(int x, int y) {
  assert_main_thread();
  // The place is stored as well as applied, so a move made while the window is hidden is repeated
  // by show().
  place_.emplace(x, y);
  gtk_window_move(window_, x, y);
}

// Records the position only while the window is mapped and in its normal state. A window at
// 300,200 that is then maximized keeps 300,200 as its place, instead of the corner the maximized
// window occupies.
void Window::remember_place() {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !gtk_widget_get_mapped(widget)) return;
  constexpr auto kNotNormal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED |
                              GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_TILED;
  if ((gdk_window_get_state(gdk) & kNotNormal) != 0) return;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  place_.emplace(x, y);
}

void Window::set_navigation_guard(std::function<bool(const url::Url&)> guard) {
  assert_main_thread();
  // The new guard applies from the next navigation decision on. An empty function blocks all
  // navigation, including load().
  guard_ = std::move(guard);
}

bool Window::is_visible() const {
  assert_main_thread();
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

std::string Window::uri() const {
  assert_main_thread();
  // WebKit returns null while nothing has been loaded, which becomes an empty string here.
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

void Window::load(const std::string& uri) {
  assert_main_thread();
  webkit_web_view_load_uri(view_, uri.c_str());
}

namespace {
// Carries the callback through GLib's untyped data pointer. call_async_function() allocates it and
// on_async_result() takes ownership, so it is freed on every path.
struct AsyncCall {
  std::function<void(Result<std::string>)> done;
};

void on_async_result(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
  glib::Error error;
  glib::Object<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  if (!value) {
    call->done(fail(error.message("unknown script error")));
    return;
  }
  // `undefined` has no JSON form, so "null" stands for it and for any value that cannot be
  // converted. Other results arrive as JSON text: the string abc comes back with its quotes.
  std::string json = "null";
  if (!jsc_value_is_undefined(value.get())) {
    if (glib::Text text{jsc_value_to_json(value.get(), 0)}) json = text.get();
  }
  call->done(std::move(json));
}
}  // namespace

// `body` is the body of a function, so it needs a `return` to give a result: `return 1 + 2;`
// delivers "3". `done` runs later and without an alive_ check, so whatever it captures has to stay
// valid until then.
void Window::call_async_function(const std::string& body, std::function<void(Result<std::string>)> done) {
  assert_main_thread();
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_async_result,
                                                 new AsyncCall{std::move(done)});
}

gboolean Window::Signals::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  bool prevented = false;
  w->emit(WindowEventKind::CloseRequested, &prevented);
  // TRUE stops GTK's default action, which would destroy the window; FALSE lets it go ahead, and
  // on_destroy() follows.
  return prevented ? TRUE : FALSE;
}

gboolean Window::Signals::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  // GTK sends one signal for moves and resizes alike, so both events are emitted each time. The
  // place is updated first, so handlers find the new one.
  w->remember_place();
  w->emit(WindowEventKind::Resized);
  w->emit(WindowEventKind::Moved);
  return FALSE;
}

gboolean Window::Signals::on_state(GtkWidget*, GdkEventWindowState*, gpointer self) {
  static_cast<Window*>(self)->emit(WindowEventKind::StateChanged);
  return FALSE;
}

gboolean Window::Signals::on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer engine) {
  // The engine's answer says whether the message was handled; FALSE leaves it to WebKit's default
  // handling.
  return static_cast<const WebEngine*>(engine)->on_message(view, message) ? TRUE : FALSE;
}

void Window::Signals::on_destroy(GtkWidget*, gpointer self) {
  static_cast<Window*>(self)->emit(WindowEventKind::Destroyed);
}

gboolean Window::Signals::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  // Response decisions are left to WebKit; only navigations and new-window requests are settled
  // here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* w = static_cast<Window*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // Refusal is the default. A navigation passes only if it has an address, the address parses, a
  // guard is set and the guard accepts it. A link with target="_blank" arrives as a new-window
  // action and is refused without asking the guard.
  bool allow = false;
  if (uri && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto parsed = url::parse(uri);
    allow = parsed && w->guard_ && w->guard_(*parsed);
  }
  if (allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  // TRUE tells WebKit that the decision has been made, so its default handler does not decide
  // again.
  return TRUE;
}

GtkWidget* Window::Signals::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // No page opens windows of its own.
  return nullptr;
}

void Window::Signals::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // WebKit also reports FINISHED after a failed load, so PageLoaded means that loading has ended,
  // not that it succeeded.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<Window*>(self)->emit(WindowEventKind::PageLoaded);
}

}  // namespace platform
