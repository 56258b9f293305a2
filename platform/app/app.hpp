// The application: builder, plugins, managed state, windows, tray icons,
// events, the run loop, exit and restart.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app/context.hpp"
#include "platform/core/result.hpp"
#include "platform/core/runtime.hpp"
#include "platform/ipc/ipc.hpp"
#include "platform/tray/tray.hpp"
#include "platform/window/window.hpp"

namespace platform {

class App;

enum class RunEventKind { Ready, ExitRequested, Exit, WindowCreated, WindowEvent };

struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
  bool restart = false;
  Window* window = nullptr;                   // WindowCreated, WindowEvent
  const WindowEvent* window_event = nullptr;  // WindowEvent
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Called in registration order while the application is built, with the
  // plugin's configuration section (null when there is none).
  virtual Result<void> init(App& app, const nlohmann::json& config) = 0;
  virtual void on_event(App&, const RunEvent&) {}
  // A page script injected after the page-script table, or "".
  virtual std::string page_script() const { return {}; }
};

// What work that may outlive the application keeps of it: exit and restart
// requests reach the application while it exists and are dropped after.
class AppHandle {
 public:
  void exit(int code);
  void restart();

 private:
  friend class App;
  friend class Builder;
  std::mutex mutex_;
  App* app_ = nullptr;
};

// Takes the call when it knows the command (true); false leaves it untouched.
using InvokeHandler = std::function<bool(App&, ipc::Invocation&&)>;
using SetupHook = std::function<Result<void>(App&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;

class Builder {
 public:
  Builder();
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_.emplace_back(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  // Takes the context's identity for the process, makes the invoke key (stops
  // the process if the random source fails), then initialises GTK, the
  // plugins and the built-in modules, in that order.
  Result<std::unique_ptr<App>> build(Context context, std::vector<std::string> args);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> state_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return *context_; }
  // Shared with work that may still run after the application is gone.
  std::shared_ptr<const Context> shared_context() const { return context_; }
  std::shared_ptr<AppHandle> handle() const { return handle_; }
  // The process arguments, the program path first.
  const std::vector<std::string>& args() const { return args_; }
  // The running program file: the AppImage when started from one.
  std::string program_path() const;
  const std::string& invoke_key() const { return invoke_key_; }

  // Managed state, found by type. Thread-safe.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::unique_lock lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::static_pointer_cast<void>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::shared_lock lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  template <class T>
  T* plugin() const {
    for (const auto& p : plugins_) {
      if (auto* t = dynamic_cast<T*>(p.get())) return t;
    }
    return nullptr;
  }

  // Windows and tray icons; made and destroyed on the main thread, found from any.
  Result<Window*> create_window(WindowOptions options);
  Window* window(std::string_view label) const;
  Result<tray::TrayIcon*> create_tray(tray::TrayOptions options);
  tray::TrayIcon* tray(std::string_view id) const;

  // Sends an event to the page listeners of one window. Any thread.
  void emit_to(const std::string& window_label, const std::string& event, const nlohmann::json& payload);
  // Application-level events: listeners run on the emitting thread.
  void listen_global(const std::string& event, std::function<void(const std::string& payload)> handler);
  void emit_global(const std::string& event, const std::string& payload);

  // Asks the loop to end with the code (any thread). Never prevented.
  void exit(int code);
  // Ends the loop, then starts the program again with the same arguments.
  void restart();

  // Runs the loop until exit; returns the exit code. Restarts when asked.
  int run(RunEventHandler handler);

  ipc::EventHub& events() { return events_; }

 private:
  friend class Builder;
  App() = default;
  void dispatch(const RunEvent& event);
  // Built once: every page call goes through it.
  void make_bridge();
  void on_page(WebKitURISchemeRequest* request);
  bool route_framework(ipc::Invocation& call);
  void finish_exit();
  // Destroys every tray icon, then every window. Main thread.
  void close_all();

  std::shared_ptr<Context> context_ = std::make_shared<Context>();
  std::shared_ptr<AppHandle> handle_ = std::make_shared<AppHandle>();
  std::vector<std::string> args_;
  std::string invoke_key_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  InvokeHandler invoke_handler_;
  SetupHook setup_;
  RunEventHandler run_handler_;

  mutable std::shared_mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;

  mutable std::mutex windows_mutex_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<tray::TrayIcon>> trays_;

  std::mutex global_mutex_;
  std::multimap<std::string, std::function<void(const std::string&)>> global_listeners_;

  std::unique_ptr<WebEngine> engine_;
  ipc::EventHub events_;
  std::unique_ptr<ipc::Bridge> bridge_;
  int exit_code_ = 0;
  std::size_t stuck_tasks_ = 0;
  bool restart_ = false;
  bool exiting_ = false;
};

// Stops the process: one line on standard error, then abort.
[[noreturn]] void stop(const std::string& message);

}  // namespace platform
