#include "platform/ipc/ipc.hpp"

#include <glib.h>

#include "platform/app/runtime.hpp"
#include "platform/ipc/key.hpp"
#include "platform/window/scheme.hpp"

namespace platform::ipc {

namespace {
constexpr std::size_t kMaxPayloadBytes = 64u << 20;
constexpr const char* kStatusHeader = "Kewo-Ipc-Status";
}  // namespace

Responder::Responder(WebKitURISchemeRequest* request, std::string allow_origin)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), allow_origin_(std::move(allow_origin)) {}

Responder::~Responder() {
  // A call that is never answered (an update that restarts the program)
  // leaves the page's promise pending; release the request on the main thread.
  WebKitURISchemeRequest* request = request_;
  if (on_main_thread()) {
    g_object_unref(request);
  } else {
    run_on_main([request] { g_object_unref(request); });
  }
}

void Responder::resolve(const nlohmann::ordered_json& value) {
  finish(true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::reject(std::string text) {
  finish(false, nlohmann::json(std::move(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Responder::finish(bool ok, std::string body) {
  if (answered_.exchange(true)) return;
  WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
  auto done = [request, ok, body = std::move(body), origin = allow_origin_]() mutable {
    HeaderList headers{{"Content-Type", "application/json"},
                       {kStatusHeader, ok ? "ok" : "error"},
                       {"Access-Control-Expose-Headers", kStatusHeader},
                       {"Cache-Control", "no-store"}};
    if (!origin.empty()) headers.emplace_back("Access-Control-Allow-Origin", origin);
    finish_scheme_request(request, 200, headers, std::move(body));
    g_object_unref(request);
  };
  if (on_main_thread()) {
    done();
  } else {
    run_on_main(std::move(done));
  }
}

void EventHub::listen(const std::string& window_label, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_[{window_label, event}].insert(id);
}

void EventHub::unlisten(const std::string& window_label, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find({window_label, event});
  if (it == listeners_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) listeners_.erase(it);
}

bool EventHub::has_listener(const std::string& window_label, const std::string& event) const {
  std::lock_guard lock(mutex_);
  return listeners_.contains({window_label, event});
}

std::string event_dispatch_script(const std::string& event, const nlohmann::json& payload) {
  // Both values are JSON literals, so nothing in them can break out of the call.
  return "window.__KEWO_EVENT__ && window.__KEWO_EVENT__(" + nlohmann::json(event).dump() + "," +
         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

void handle_ipc_request(WebKitURISchemeRequest* request, const std::string& invoke_key, const IpcHooks& hooks) {
  std::string origin_header = scheme_request_header(request, "Origin");
  auto responder = std::make_shared<Responder>(request, origin_header == "null" ? "" : origin_header);

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::string_view(method) != "POST") {
    responder->reject("IPC calls must be POST requests");
    return;
  }
  if (!keys_equal(scheme_request_header(request, "Kewo-Invoke-Key"), invoke_key)) {
    responder->reject("invalid invoke key");
    return;
  }

  Invocation call;
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view p = path ? path : "";
  if (!p.empty() && p.front() == '/') p.remove_prefix(1);
  char* decoded = g_uri_unescape_string(std::string(p).c_str(), nullptr);
  if (!decoded) {
    responder->reject("invalid command name");
    return;
  }
  call.command = decoded;
  g_free(decoded);

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  call.window_label = view && hooks.window_label_of ? hooks.window_label_of(view) : "";
  call.webview_label = call.window_label;
  // Cross-origin fetches carry the page's origin; otherwise fall back to the
  // view's address.
  if (!origin_header.empty() && origin_header != "null") {
    call.origin.url = origin_header;
  } else if (view) {
    const char* uri = webkit_web_view_get_uri(view);
    call.origin.url = uri ? uri : "";
  }
  call.origin.local = is_local_origin(call.origin.url);

  std::string body;
  if (!read_scheme_request_body(request, body, kMaxPayloadBytes)) {
    responder->reject("the IPC payload could not be read or is too large");
    return;
  }
  const std::string content_type = scheme_request_header(request, "Content-Type");
  if (content_type.starts_with("application/octet-stream")) {
    call.payload.is_bytes = true;
    call.payload.bytes = std::move(body);
  } else if (!body.empty()) {
    call.payload.json = nlohmann::json::parse(body, nullptr, false);
    if (call.payload.json.is_discarded()) {
      responder->reject("the IPC payload is not valid JSON");
      return;
    }
  }
  call.responder = responder;

  if (!hooks.allowed || !hooks.allowed(call)) {
    responder->reject("Command " + call.command + " not allowed by ACL");
    return;
  }
  const std::string name = call.command;
  if (!hooks.route || !hooks.route(call)) {
    responder->reject("Command " + name + " not found");
  }
}

}  // namespace platform::ipc
