// The command bridge: page calls arriving on the private ipc scheme, their
// replies, and native events sent to pages.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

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
  Responder(WebKitURISchemeRequest* request, std::string allow_origin);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  void resolve(const nlohmann::ordered_json& value);
  void reject(std::string text);
  bool answered() const { return answered_.load(); }

 private:
  void finish(bool ok, std::string body);
  WebKitURISchemeRequest* request_;
  std::string allow_origin_;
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

// Script that hands an event to the page's listeners of that name.
std::string event_dispatch_script(const std::string& event, const nlohmann::json& payload);

struct IpcHooks {
  // The web view's window label, or "" when the view is unknown.
  std::function<std::string(WebKitWebView*)> window_label_of;
  // The access check: true when a grant covers the call.
  std::function<bool(const Invocation&)> allowed;
  // Routes an allowed call; false when nobody takes it.
  std::function<bool(Invocation&)> route;
};

// Handles a request on the ipc scheme. Main thread.
void handle_ipc_request(WebKitURISchemeRequest* request, const std::string& invoke_key, const IpcHooks& hooks);

}  // namespace platform::ipc
