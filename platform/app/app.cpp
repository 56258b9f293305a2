/*
 * Turns a Builder's plugins, state and hooks into an App, then runs the GTK loop until exit or
 * restart. Window and lifecycle events go through dispatch, plugins first and the run handler
 * last. Page requests are looked up on a separate lane and answered on the main thread, while page
 * calls pass through the bridge, which uses the access list, the built-in event commands and the
 * invoke handler. Window and tray lists share one mutex, which is released before outside code
 * runs. Plugins are initialised before the web engine exists, and at the end windows go before the
 * bridge and engine.
 */
#include "platform/app/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/app/access.hpp"
#include "platform/app/page_server.hpp"
#include "platform/app/script_assembly.hpp"
#include "platform/core/glib.hpp"
#include "platform/core/identity.hpp"
#include "platform/core/program.hpp"
#include "platform/core/xdg.hpp"
#include "platform/ipc/key.hpp"
#include "platform/window/scheme.hpp"

namespace platform {

// The flush comes first because abort need not write out buffered output.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

namespace {

// How long exit waits for work in flight.
constexpr std::chrono::milliseconds kExitBound{2000};

// CPU work only (lookup, decompression): about one worker per core.
Lane& page_lane() {
  // The lane is never deleted, so static destruction cannot take it away from a worker still
  // running. The clamp also covers an unknown core count: 0 gives 2 workers, 8 gives 8, 64 gives
  // 16.
  static Lane* lane = new Lane("pages", std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 16));
  return *lane;
}

}  // namespace

// ---- Builder ---------------------------------------------------------------

Builder::Builder() = default;

// Registration order is also the order of init and of event delivery, and decides which match
// App::plugin finds first.
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

// A later call replaces the earlier handler; handlers are not chained.
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

// Moves the builder's contents into the App, so a builder serves for one build. A missing key or
// display stops the process; a failing plugin or missing home directory returns an error and
// destroys the half-built App.
Result<std::unique_ptr<App>> Builder::build(Context context, std::vector<std::string> args) {
  // The names first, so every message from here on carries them.
  set_identity(context.identity);
  // Copied now, because the context is moved away further down.
  const std::string prefix = context.identity.message_prefix + ": ";
  auto key = ipc::make_invoke_key();
  if (!key) stop(prefix + key.error());
  // The toolkit next: without a display nothing else may run.
  std::vector<char*> argv;
  // The array points into the strings of args and needs one extra slot for the closing null. GTK
  // removes the options it recognises from this array only, so args keeps the full list for a
  // restart.
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** argvp = argv.data();
  if (!gtk_init_check(&argc, &argvp)) {
    // An unset DISPLAY is shown as empty text, since a std::string must not be built from a null
    // pointer.
    stop(prefix + "failed to initialise GTK: cannot open display: " +
         std::string(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""));
  }
  mark_main_thread();

  // The constructor is private and open to Builder as a friend, which std::make_unique could not
  // use.
  std::unique_ptr<App> app(new App());
  app->context_ = std::make_shared<Context>(std::move(context));
  // Set without the handle's lock, as nobody else holds the handle yet.
  app->handle_->app_ = app.get();
  app->args_ = std::move(args);
  app->invoke_key_ = std::move(*key);
  app->plugins_ = std::move(plugins_);
  app->invoke_handler_ = std::move(invoke_handler_);
  app->setup_ = std::move(setup_);
  // Moved in before the plugins start, so their init can already look state up. If a type was
  // managed twice, the later value wins.
  for (auto& [type, value] : state_) app->state_[type] = std::move(value);

  std::vector<std::string> plugin_scripts;
  for (auto& plugin : app->plugins_) {
    const std::string name = plugin->name();
    const nlohmann::json config =
        app->context_->plugins.contains(name) ? app->context_->plugins[name] : nlohmann::json();
    if (auto r = plugin->init(*app, config); !r) return fail(std::move(r.error()));
    // Asked for only after init succeeded, so the script may depend on what init set up.
    if (auto s = plugin->page_script(); !s.empty()) plugin_scripts.push_back(std::move(s));
  }
  // The built-in modules: the web engine with the content and ipc schemes.
  // It comes after the plugins, so a second launch, which the single-instance
  // plugin ends, never pays for starting it.
  const std::string& id = app->context_->identifier;
  auto data = xdg::data_home();
  auto cache = xdg::cache_home();
  if (!data || !cache) return fail("failed to find the home directory for the web view's storage");
  app->engine_ = std::make_unique<WebEngine>(app->context_->identity.scheme, *data + "/" + id + "/webview",
                                             *cache + "/" + id + "/webview");
  app->make_bridge();
  // The callbacks keep a plain pointer, which stays right when the unique_ptr is returned: the App
  // object itself does not move.
  App* self = app.get();
  app->engine_->register_scheme(app->context_->identity.scheme,
                                [self](WebKitURISchemeRequest* r) { self->on_page(r); });
  // Calls travel on the web process extension's messages; the policy still
  // names this scheme, which answers nothing but refusals.
  app->engine_->register_scheme(app->context_->identity.ipc_scheme,
                                [](WebKitURISchemeRequest* r) { ipc::refuse_scheme_request(r); });
  app->engine_->set_bridge(ipc::kNativeEntry, [self](WebKitWebView* view, WebKitUserMessage* message) {
    return self->bridge_->on_message(view, message);
  });

  app->engine_->set_page_scripts(
      assemble_page_scripts(*app->context_, app->invoke_key_, ipc::kNativeEntry, plugin_scripts));
  return app;
}

// ---- App -------------------------------------------------------------------

App::~App() {
  {
    // An AppHandle call already under way finishes before this lock is gained; later ones find
    // null and do nothing.
    std::lock_guard lock(handle_->mutex_);
    handle_->app_ = nullptr;
  }
  // Members are destroyed in reverse order of declaration, so windows left in the list would
  // outlive the engine and bridge. Closing them here keeps both alive until the windows are gone.
  close_all();
  bridge_.reset();
}

// Runs at the end of the loop and again from the destructor, where the lists are normally already
// empty.
void App::close_all() {
  std::vector<std::unique_ptr<Window>> windows;
  std::vector<std::unique_ptr<tray::TrayIcon>> trays;
  {
    std::lock_guard lock(windows_mutex_);
    windows.swap(windows_);
    trays.swap(trays_);
  }
  // Destroyed outside the lock: whatever runs while they go may look windows up.
  trays.clear();
  windows.clear();
}

std::string App::program_path() const {
  if (auto path = platform::program_file_path()) return std::move(*path);
  return args_.empty() ? std::string() : args_.front();
}

// The label check and the later insertion are not under one lock; they hold together because
// windows are created on the main thread alone.
Result<Window*> App::create_window(WindowOptions options) {
  assert_main_thread();
  if (window(options.label)) return fail("a window labelled `" + options.label + "` already exists");
  // The default icon is lent by pointer from the context, which the App keeps for its whole life.
  if (!options.icon_rgba && !context_->window_icon_rgba.empty()) {
    options.icon_rgba = &context_->window_icon_rgba;
    options.icon_size = context_->window_icon_size;
  }
  // Read before options is moved into the window.
  const bool visible = options.visible;
  auto made = Window::create(*engine_, std::move(options));
  if (!made) return fail(std::move(made.error()));
  Window* w = made->get();
  w->add_event_handler([this, w](const WindowEvent& e) {
    RunEvent ev{RunEventKind::WindowEvent};
    ev.window = w;
    ev.window_event = &e;
    dispatch(ev);
  });
  {
    // Listed before WindowCreated goes out, so handlers can find the window by label. The lock
    // ends first, because a handler calling window() would otherwise lock the same mutex twice.
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(std::move(*made));
  }
  // Saved state is applied before the first show, so the window manager
  // maps the window with it.
  RunEvent created{RunEventKind::WindowCreated};
  created.window = w;
  dispatch(created);
  if (visible) w->show();
  return w;
}

// The pointer is borrowed: it survives growth of the list, which moves only the owning pointers,
// and ends when close_all destroys the window.
Window* App::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

Result<tray::TrayIcon*> App::create_tray(tray::TrayOptions options) {
  assert_main_thread();
  // A directory set by the caller is kept. Otherwise a runtime directory of /run/user/1000 and the
  // identifier demo give /run/user/1000/demo; the cache directory is the second choice, and with
  // neither the option stays empty.
  if (options.icon_dir.empty()) {
    if (auto runtime = xdg::runtime_dir()) {
      options.icon_dir = *runtime + "/" + context_->identifier;
    } else if (auto cache = xdg::cache_home()) {
      options.icon_dir = *cache + "/" + context_->identifier;
    }
  }
  auto made = tray::TrayIcon::create(std::move(options));
  if (!made) return fail(std::move(made.error()));
  tray::TrayIcon* t = made->get();
  std::lock_guard lock(windows_mutex_);
  trays_.push_back(std::move(*made));
  return t;
}

tray::TrayIcon* App::tray(std::string_view id) const {
  std::lock_guard lock(windows_mutex_);
  for (const auto& t : trays_) {
    if (t->id() == id) return t.get();
  }
  return nullptr;
}

void App::emit_to(const std::string& window_label, const std::string& event, const nlohmann::json& payload) {
  // Checked first, so an event nobody listens to costs no script. It is dropped, not kept for
  // later listeners.
  if (!events_.has_listener(window_label, event)) return;
  if (Window* w = window(window_label))
    w->evaluate_script(ipc::event_dispatch_script(context_->identity.event_global, event, payload));
}

void App::listen_global(const std::string& event, std::function<void(const std::string&)> handler) {
  std::lock_guard lock(global_mutex_);
  global_listeners_.emplace(event, std::move(handler));
}

// Handlers are copied out and called without the lock, so they may themselves listen or emit. One
// added during the run is first called at the next emit.
void App::emit_global(const std::string& event, const std::string& payload) {
  std::vector<std::function<void(const std::string&)>> handlers;
  {
    std::lock_guard lock(global_mutex_);
    auto [begin, end] = global_listeners_.equal_range(event);
    for (auto it = begin; it != end; ++it) handlers.push_back(it->second);
  }
  for (auto& h : handlers) h(payload);
}

void AppHandle::exit(int code) {
  // Held across the call: the destructor needs this mutex before it tears anything down, so the
  // App cannot vanish midway.
  std::lock_guard lock(mutex_);
  if (app_) app_->exit(code);
}

void AppHandle::restart() {
  std::lock_guard lock(mutex_);
  if (app_) app_->restart();
}

void App::exit(int code) {
  run_on_main([this, code] {
    // The flag is touched only in work handed to the main thread, so it needs no lock. The first
    // request wins: exit(3) followed by restart() ends with code 3 and no restart, and a handler
    // of ExitRequested that calls exit again changes nothing.
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    RunEvent ev{RunEventKind::ExitRequested};
    ev.exit_code = code;
    dispatch(ev);
    gtk_main_quit();
  });
}

void App::restart() {
  run_on_main([this] {
    if (exiting_) return;
    exiting_ = true;
    restart_ = true;
    exit_code_ = 0;
    RunEvent ev{RunEventKind::ExitRequested};
    ev.restart = true;
    dispatch(ev);
    gtk_main_quit();
  });
}

// The event and the objects it points to are lent for the duration of the call; a handler must
// copy what it wants to keep.
void App::dispatch(const RunEvent& event) {
  assert_main_thread();
  for (auto& p : plugins_) p->on_event(*this, event);
  if (run_handler_) run_handler_(*this, event);
}

int App::run(RunEventHandler handler) {
  assert_main_thread();
  run_handler_ = std::move(handler);
  // Handed to the main loop, so Ready and then the setup hook run once gtk_main is going. A setup
  // error stops the process.
  run_on_main([this] {
    dispatch(RunEvent{RunEventKind::Ready});
    if (setup_) {
      if (auto r = setup_(*this); !r) stop("Failed to setup app: " + r.error());
    }
  });
  gtk_main();
  finish_exit();
  // Stuck tasks must not meet the exit handlers; the state is saved by now.
  if (stuck_tasks_ > 0) end_process_now(exit_code_);
  return exit_code_;
}

// The order matters: the Exit event goes out while windows still exist, then they are destroyed,
// then work is awaited for up to kExitBound, and only then is a new process started.
void App::finish_exit() {
  assert_main_thread();
  RunEvent ev{RunEventKind::Exit};
  ev.exit_code = exit_code_;
  ev.restart = restart_;
  dispatch(ev);
  close_all();
  // Work in flight may finish (a half-written file would stay otherwise);
  // work stuck on a prompt or a silent server is left behind, owning what it
  // uses. Before a restart too: the new process must not find this one.
  stuck_tasks_ = shutdown_runtime(kExitBound);
  if (stuck_tasks_ > 0) report("leaving " + std::to_string(stuck_tasks_) + " unfinished tasks behind at exit");
  if (!restart_) return;
  // A copy, so that only the program path is replaced: ./demo --x becomes the full path followed
  // by --x. Empty arguments get one slot first, so index 0 exists.
  std::vector<std::string> argv_store = args_;
  if (argv_store.empty()) argv_store.emplace_back();
  argv_store[0] = program_path();
  std::vector<char*> argv;
  argv.reserve(argv_store.size() + 1);
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  glib::Error error;
  // The null directory and environment let the child inherit both. These flags do not search PATH.
  // On failure the exit code becomes 1.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, error.out())) {
    report("failed to restart: " + error.message());
    exit_code_ = 1;
    return;
  }
  exit_code_ = 0;
}

// ---- the bridge ------------------------------------------------------------

void App::make_bridge() {
  ipc::IpcHooks hooks;
  // Views are matched by pointer; one that belongs to no listed window gets an empty label.
  hooks.window_label_of = [this](WebKitWebView* view) -> std::string {
    std::lock_guard lock(windows_mutex_);
    for (const auto& w : windows_) {
      if (w->web_view() == view) return w->label();
    }
    return "";
  };
  hooks.allowed = [this](const ipc::Invocation& call) { return access_allowed(*context_, call); };
  hooks.route = [this](ipc::Invocation&& call) {
    // Commands with this prefix never reach the invoke handler, even when route_framework does not
    // know them.
    if (call.command.starts_with("plugin:")) return route_framework(call);
    return invoke_handler_ && invoke_handler_(*this, std::move(call));
  };
  bridge_ = std::make_unique<ipc::Bridge>(invoke_key_, context_->identity.scheme, std::move(hooks));
}

// True means the call was answered, rejections included; false means the command is unknown and
// the call is untouched.
bool App::route_framework(ipc::Invocation& call) {
  const auto& args = call.payload.json;
  auto text_arg = [&](const char* key) -> std::optional<std::string> {
    // The tests run in this order because a const json object must not be indexed with a missing
    // key, and a wrong type would make get throw.
    if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
  };
  auto id_arg = [&](const char* key) -> std::optional<std::uint64_t> {
    // Accepts 7, but not -1, 7.0 or the text "7".
    if (!args.is_object() || !args.contains(key) || !args[key].is_number_unsigned()) return std::nullopt;
    return args[key].get<std::uint64_t>();
  };
  if (call.command == "plugin:event|listen") {
    auto event = text_arg("event");
    auto id = id_arg("handler");
    if (!event || !id) {
      call.responder->reject("invalid args for command `listen`: expected `event` (string) and `handler` (u64)");
      return true;
    }
    // The window label comes from the call, not from its arguments, so a page subscribes for its
    // own window. The handler id doubles as the event id that unlisten expects.
    events_.listen(call.window_label, *event, *id);
    call.responder->resolve(*id);
    return true;
  }
  if (call.command == "plugin:event|unlisten") {
    auto event = text_arg("event");
    auto id = id_arg("eventId");
    if (!event || !id) {
      call.responder->reject("invalid args for command `unlisten`: expected `event` (string) and `eventId` (u64)");
      return true;
    }
    events_.unlisten(call.window_label, *event, *id);
    call.responder->resolve(nullptr);
    return true;
  }
  return false;
}

void App::on_page(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string url = uri ? uri : "";
  // Released on the main thread, also when exit drops the task unrun.
  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                                               [](WebKitURISchemeRequest* r) {
                                                 if (on_main_thread()) {
                                                   g_object_unref(r);
                                                 } else {
                                                   run_on_main([r] { g_object_unref(r); });
                                                 }
                                               });
  // Lookup and decompression on a lane of their own, which commands never
  // use; WebKit is answered on the main thread.
  page_lane().spawn([held, url = std::move(url), ctx = context_] {
    // Shared because the closure must be copyable for std::function; the body is moved out once,
    // when answering.
    auto response = std::make_shared<PageResponse>(serve_page(*ctx, url));
    run_on_main([held, response] {
      // While the runtime is closing the request stays unanswered, but its reference is still
      // released.
      if (!runtime_closing())
        finish_scheme_request(held.get(), response->status, response->headers, std::move(response->body));
    });
  });
}

}  // namespace platform
