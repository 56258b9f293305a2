// The command bridge: page calls arriving as messages of the web process
// extension, their replies, and native events sent to pages.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Opaque here: code that answers calls needs no WebKit header.
// NOLINTBEGIN(bugprone-reserved-identifier): the toolkit's own struct tags
using WebKitUserMessage = struct _WebKitUserMessage;
using WebKitWebView = struct _WebKitWebView;
using WebKitURISchemeRequest = struct _WebKitURISchemeRequest;
// NOLINTEND(bugprone-reserved-identifier)

namespace platform::ipc {

// What the page sent as arguments: JSON, or raw bytes.
struct Payload {
  bool is_bytes = false;
  nlohmann::json json;  // null when the page sent nothing
  std::string bytes;
};

// Answers one call exactly once; later answers are ignored. Thread-safe.
class Responder {
 public:
  // `release` runs once, when the call is answered or let go unanswered.
  explicit Responder(WebKitUserMessage* message, std::function<void()> release = {});
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  void resolve(const nlohmann::ordered_json& value);
  void reject(std::string text);
  bool answered() const { return answered_.load(); }

 private:
  void finish(bool ok, std::string body);
  WebKitUserMessage* message_;
  std::function<void()> release_;
  std::atomic<bool> answered_{false};
};

struct Origin {
  bool local = false;
  std::string url;
};

struct Invocation {
  std::string command;
  std::string window_label;
  std::string webview_label;
  Origin origin;
  Payload payload;
  std::shared_ptr<Responder> responder;
};

// Native listeners registered by pages through the event module.
class EventHub {
 public:
  void listen(const std::string& window_label, const std::string& event, std::uint64_t id);
  void unlisten(const std::string& window_label, const std::string& event, std::uint64_t id);
  bool has_listener(const std::string& window_label, const std::string& event) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::set<std::uint64_t>> listeners_;
};

// Script that hands an event to the page's listeners of that name, through
// the page's event entry (a global function of that name).
std::string event_dispatch_script(std::string_view entry, const std::string& event, const nlohmann::json& payload);

struct IpcHooks {
  // The web view's window label, or "" when the view is unknown.
  std::function<std::string(WebKitWebView*)> window_label_of;
  // The access check: true when a grant covers the call.
  std::function<bool(const Invocation&)> allowed;
  // Routes an allowed call, which it takes; false when nobody takes it (the
  // call is then left untouched).
  std::function<bool(Invocation&&)> route;
};

// The payload bytes that calls hold between their arrival and their answer,
// against a ceiling. Thread-safe.
class BodyBudget {
 public:
  explicit BodyBudget(std::size_t limit) : limit_(limit) {}
  bool take(std::size_t bytes);
  void give(std::size_t bytes);
  std::size_t used() const { return used_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// Page calls, as the web process extension hands them over: checked in the
// order key, origin, access, payload, then routed in the order they arrived.
// Main thread only.
class Bridge {
 public:
  // Calls from `content_scheme` pages (and its ".localhost" forms) are local.
  Bridge(std::string invoke_key, std::string content_scheme, IpcHooks hooks);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // True when the message was a call (answered now or later).
  bool on_message(WebKitWebView* view, WebKitUserMessage* message);

 private:
  struct Queued;
  void drain();
  bool origin_is_local(std::string_view origin);

  std::string invoke_key_;
  std::string content_scheme_;
  IpcHooks hooks_;
  std::shared_ptr<BodyBudget> budget_;
  std::deque<std::shared_ptr<Queued>> queue_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The last origin classified: calls come in runs from one frame.
  std::string last_origin_;
  bool last_origin_local_ = false;
};

// The name under which the extension installs its entry in every frame.
inline constexpr const char* kNativeEntry = "__bridge_invoke__";

// The ipc scheme carries no calls: every request is refused, unread.
void refuse_scheme_request(WebKitURISchemeRequest* request);

}  // namespace platform::ipc
