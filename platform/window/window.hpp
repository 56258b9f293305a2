// A native window holding one web view, and the web engine they share.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/url/url.hpp"

// The toolkit's objects stay opaque here: code that only finds, shows or
// scripts a window needs neither the GTK nor the WebKit headers.
// NOLINTBEGIN(bugprone-reserved-identifier): the toolkit's own struct tags
using GtkWindow = struct _GtkWindow;
using WebKitWebView = struct _WebKitWebView;
using WebKitWebContext = struct _WebKitWebContext;
using WebKitUserContentManager = struct _WebKitUserContentManager;
using WebKitURISchemeRequest = struct _WebKitURISchemeRequest;
using WebKitUserMessage = struct _WebKitUserMessage;
// NOLINTEND(bugprone-reserved-identifier)

namespace platform {

using SchemeHandler = std::function<void(WebKitURISchemeRequest*)>;
// Takes a user message that a page's web process sent; true when handled.
using MessageHandler = std::function<bool(WebKitWebView*, WebKitUserMessage*)>;

// The folder of the web process extensions: fixed, relative to the running
// program's own file (never to a search path or the environment).
std::string web_extensions_directory();

// The WebKit web context shared by every window: persistent storage under the
// application's data and cache folders, the custom schemes, the page scripts.
// Windows open their pages on `content_scheme`, host "localhost".
class WebEngine {
 public:
  WebEngine(std::string content_scheme, const std::string& data_dir, const std::string& cache_dir);
  ~WebEngine();
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;

  WebKitWebContext* context() const { return context_; }
  std::string content_origin() const { return content_scheme_ + "://localhost"; }
  // Registers a scheme handler; the scheme is secure and CORS-enabled.
  void register_scheme(const std::string& scheme, SchemeHandler handler);
  // Scripts injected at document start into the top frame of every page of
  // the content origin, in order.
  void set_page_scripts(std::vector<std::string> scripts) { scripts_ = std::move(scripts); }
  WebKitUserContentManager* new_content_manager() const;
  // The web process extension gets the name of the native entry it installs
  // in every frame; its messages go to `handler`. Before the first window.
  void set_bridge(std::string entry_name, MessageHandler handler);
  bool on_message(WebKitWebView* view, WebKitUserMessage* message) const {
    return message_handler_ && message_handler_(view, message);
  }

 private:
  struct Signals;
  friend struct Signals;

  WebKitWebContext* context_ = nullptr;
  std::string content_scheme_;
  std::string extensions_dir_;
  std::string entry_name_;
  MessageHandler message_handler_;
  std::map<std::string, std::unique_ptr<SchemeHandler>> handlers_;
  std::vector<std::string> scripts_;
};

enum class WindowEventKind { CloseRequested, Resized, Moved, StateChanged, PageLoaded, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  bool* prevent = nullptr;
  // Only meaningful for CloseRequested: keeps the window alive.
  void prevent_close() const {
    if (prevent) *prevent = true;
  }
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::string url = "index.html";  // relative to the content origin
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  // Called before each navigation of the web view; false cancels it.
  std::function<bool(const url::Url&)> navigation_guard;
  const std::vector<std::uint8_t>* icon_rgba = nullptr;
  int icon_size = 0;
};

class Window {
 public:
  // Main thread only.
  static Result<std::unique_ptr<Window>> create(WebEngine& engine, WindowOptions options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  // Replaces the guard given at creation. Main thread only.
  void set_navigation_guard(std::function<bool(const url::Url&)> guard);

  // Handlers run on the main thread, in the order added.
  void add_event_handler(std::function<void(const WindowEvent&)> handler);

  // Thread-safe: carried out on the main thread. A window shown again after
  // hide() comes back where it was, not where the window manager would put it.
  void show();
  void hide();
  void unminimize();
  void set_focus();
  void evaluate_script(std::string script);

  // Main thread only. The place of the normal (not maximized) window's frame;
  // kept while the window is hidden.
  void move(int x, int y);
  bool is_visible() const;
  std::string uri() const;
  // Runs `body` as the body of an async function in the page and hands back
  // its JSON result (or the error text).
  void call_async_function(const std::string& body, std::function<void(Result<std::string>)> done);
  void load(const std::string& uri);

 private:
  Window() = default;
  void emit(WindowEventKind kind, bool* prevent = nullptr);
  // The toolkit's signal handlers.
  struct Signals;
  friend struct Signals;
  void remember_place();

  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<bool(const url::Url&)> guard_;
  std::optional<std::pair<int, int>> place_;
  bool hidden_fullscreen_ = false;
  std::vector<std::function<void(const WindowEvent&)>> handlers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform
