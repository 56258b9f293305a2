#include "platform/ipc/ipc.hpp"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/runtime.hpp"
#include "platform/ipc/channel.hpp"
#include "platform/ipc/key.hpp"

namespace platform::ipc {

namespace {
// One call's payload, and every payload in flight together.
constexpr std::size_t kMaxPayloadBytes = 64u << 20;
constexpr std::size_t kMaxBytesInFlight = 256u << 20;
// Larger JSON is parsed on a worker, so the window keeps answering.
constexpr std::size_t kInlineParseBytes = 256u << 10;

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

Responder::Responder(WebKitUserMessage* message, std::function<void()> release)
    : message_(WEBKIT_USER_MESSAGE(g_object_ref(message))), release_(std::move(release)) {}

Responder::~Responder() {
  // A call that is never answered (an update that restarts the program)
  // leaves the page's promise pending; let the message go on the main thread.
  WebKitUserMessage* message = message_;
  if (!message) return;
  auto let_go = [message, release = std::move(release_)] {
    g_object_unref(message);
    if (release) release();
  };
  if (on_main_thread()) {
    let_go();
  } else {
    run_on_main(std::move(let_go));
  }
}

void Responder::resolve(const nlohmann::ordered_json& value) { finish(true, json_text(value)); }

void Responder::reject(std::string text) { finish(false, json_text(nlohmann::ordered_json(std::move(text)))); }

void Responder::finish(bool ok, std::string body) {
  if (answered_.exchange(true)) return;
  // Only the first answer gets here: it takes the message over.
  WebKitUserMessage* message = std::exchange(message_, nullptr);
  auto done = [message, release = std::exchange(release_, {}), ok, body = std::move(body)] {
    // The payload's share of the budget is free before the page hears back.
    if (release) release();
    // Past exit the views are gone: nobody is left to answer.
    if (!runtime_closing()) {
      auto* text = new std::string(channel::reply_text(ok, body));
      // Made in place, with its NUL: a string value needs no second copy.
      GVariant* params = g_variant_new_from_data(G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
                                                 [](gpointer p) { delete static_cast<std::string*>(p); }, text);
      webkit_user_message_send_reply(message, webkit_user_message_new(channel::kInvokeMessage, params));
    }
    g_object_unref(message);
  };
  if (on_main_thread()) {
    done();
  } else {
    run_on_main(std::move(done));
  }
}

bool BodyBudget::take(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

void BodyBudget::give(std::size_t bytes) { used_.fetch_sub(bytes); }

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

std::string event_dispatch_script(std::string_view entry, const std::string& event, const nlohmann::json& payload) {
  // Both values are JSON literals, so nothing in them can break out of the call.
  const std::string fn = "window[" + nlohmann::json(std::string(entry)).dump() + "]";
  return fn + " && " + fn + "(" + nlohmann::json(event).dump() + "," +
         payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

// A call that passed the checks, waiting for its payload and its turn.
struct Bridge::Queued {
  Invocation call;
  bool ready = false;
  std::string error;  // set when the payload cannot be taken
};

Bridge::Bridge(std::string invoke_key, std::string content_scheme, IpcHooks hooks)
    : invoke_key_(std::move(invoke_key)),
      content_scheme_(std::move(content_scheme)),
      hooks_(std::move(hooks)),
      budget_(std::make_shared<BodyBudget>(kMaxBytesInFlight)) {}

Bridge::~Bridge() { *alive_ = false; }

namespace {

// Parses or copies the payload; the error text when it cannot be taken.
std::string take_payload(channel::PayloadKind kind, std::string_view bytes, Payload& out) {
  if (kind == channel::PayloadKind::Bytes) {
    out.is_bytes = true;
    out.bytes.assign(bytes);
    return {};
  }
  if (kind == channel::PayloadKind::Json && !bytes.empty()) {
    out.json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (out.json.is_discarded()) {
      out.json = nullptr;
      return "the IPC payload is not valid JSON";
    }
  }
  return {};
}

}  // namespace

bool Bridge::on_message(WebKitWebView* view, WebKitUserMessage* message) {
  assert_main_thread();
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::string_view(name) != channel::kInvokeMessage) return false;
  GVariant* params = webkit_user_message_get_parameters(message);
  std::optional<channel::Call> fields;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kCallText))) {
    gsize length = 0;
    const char* text = g_variant_get_string(params, &length);
    fields = channel::read_call(std::string_view(text, length));
  } else if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kCallBytes))) {
    gsize length = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(params, &length, 1));
    fields = channel::read_call(std::string_view(bytes ? bytes : "", bytes ? length : 0));
  }
  if (!fields) {
    Responder(message).reject("the IPC message is malformed");
    return true;
  }
  const channel::Call& wire = *fields;
  const std::size_t size = wire.payload.size();
  auto kind = static_cast<channel::PayloadKind>(wire.kind);

  // 1. The key, compared in constant time.
  if (!keys_equal(wire.key, invoke_key_)) {
    Responder(message).reject("invalid invoke key");
    return true;
  }

  // 2. The origin of the calling frame. An opaque origin is never local.
  auto queued = std::make_shared<Queued>();
  Invocation& call = queued->call;
  call.command = wire.command;
  call.window_label = hooks_.window_label_of ? hooks_.window_label_of(view) : "";
  call.webview_label = call.window_label;
  call.origin.url = wire.origin;
  call.origin.local = origin_is_local(call.origin.url);

  // 3. The access check, on the name, the window and the origin alone.
  if (!hooks_.allowed || !hooks_.allowed(call)) {
    Responder(message).reject("Command " + call.command + " not allowed by ACL");
    return true;
  }

  // 4. The payload: its kind and size before a byte of it is parsed.
  std::string refusal;
  if (kind != channel::PayloadKind::None && kind != channel::PayloadKind::Json && kind != channel::PayloadKind::Bytes) {
    refusal = "the IPC payload must be JSON text or raw bytes";
  } else if (size > kMaxPayloadBytes) {
    refusal = "the IPC payload could not be read or is too large";
  } else if (!budget_->take(size)) {
    refusal = "the IPC payload was refused: too much call data is in flight";
  }
  if (!refusal.empty()) {
    Responder(message).reject(std::move(refusal));
    return true;
  }
  call.responder = std::make_shared<Responder>(message, [budget = budget_, size] { budget->give(size); });
  queue_.push_back(queued);

  if (size <= kInlineParseBytes) {
    queued->error = take_payload(kind, wire.payload, call.payload);
    queued->ready = true;
    drain();
    return true;
  }
  // Large payloads are parsed on a worker; later calls wait behind this one.
  // The message's bytes stay alive as long as the task holds them.
  std::shared_ptr<GVariant> held(g_variant_ref(params), g_variant_unref);
  std::weak_ptr<bool> alive = alive_;
  spawn([this, alive, queued, kind, held, bytes = wire.payload] {
    Payload payload;
    std::string error = take_payload(kind, bytes, payload);
    run_on_main([this, alive, queued, payload = std::move(payload), error = std::move(error)]() mutable {
      if (auto a = alive.lock(); !a || !*a) return;
      queued->call.payload = std::move(payload);
      queued->error = std::move(error);
      queued->ready = true;
      drain();
    });
  });
  return true;
}

bool Bridge::origin_is_local(std::string_view origin) {
  if (origin != last_origin_) {
    last_origin_ = origin;
    last_origin_local_ = origin != "null" && is_local_origin(origin, content_scheme_);
  }
  return last_origin_local_;
}

void Bridge::drain() {
  assert_main_thread();
  while (!queue_.empty() && queue_.front()->ready) {
    std::shared_ptr<Queued> next = std::move(queue_.front());
    queue_.pop_front();
    Invocation& call = next->call;
    auto responder = call.responder;
    if (!next->error.empty()) {
      responder->reject(std::move(next->error));
      continue;
    }
    const std::string name = call.command;
    if (!hooks_.route || !hooks_.route(std::move(call))) responder->reject("Command " + name + " not found");
  }
}

void refuse_scheme_request(WebKitURISchemeRequest* request) {
  GError* error =
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the ipc scheme carries no calls: use the bridge");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace platform::ipc
