// The web process side of the command bridge. As each frame's window object
// is made, it installs the native entry there; the entry hands every call to
// the UI process as a user message with reply, together with the origin of
// the frame that made the call. It decides nothing: key, origin and access
// are checked in the UI process.
//
// Loaded into the web process, which is never built with sanitizers, so it
// links nothing of ours but the shared message constants.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ipc/channel.hpp"

namespace {

namespace channel = platform::ipc::channel;

WebKitWebExtension* g_extension = nullptr;
std::string g_entry_name;

// One call waiting for its reply: the page's completion function.
struct Pending {
  JSCValue* done;
};

void finish(Pending* pending, gboolean ok, const char* json) {
  JSCValue* result = jsc_value_function_call(pending->done, G_TYPE_BOOLEAN, ok, G_TYPE_STRING, json, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(pending->done);
  delete pending;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  std::optional<channel::Reply> answer;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(channel::kReplyType))) {
    answer = channel::read_reply(g_variant_get_string(params, nullptr));
  }
  if (answer) {
    finish(pending, answer->ok ? TRUE : FALSE, answer->json);
  } else {
    // The view went away or answered nothing we understand.
    std::string text = error ? error->message : "the IPC reply is malformed";
    GString* quoted = g_string_new("\"");
    for (char c : text) {
      if (c == '"' || c == '\\') g_string_append_c(quoted, '\\');
      if (static_cast<unsigned char>(c) >= 0x20) g_string_append_c(quoted, c);
    }
    g_string_append_c(quoted, '"');
    finish(pending, FALSE, quoted->str);
    g_string_free(quoted, TRUE);
  }
  g_clear_error(&error);
  if (reply) g_object_unref(reply);
}

// The origin of the window's document. The document is an unforgeable
// property of the window, so page script cannot stand in for it; an opaque
// origin reads "null".
std::string current_origin(JSCContext* context) {
  std::string origin = "null";
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* document = global ? jsc_value_object_get_property(global, "document") : nullptr;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitDOMNode* node = document ? webkit_dom_node_for_js_value(document) : nullptr;
  if (node && WEBKIT_DOM_IS_DOCUMENT(node)) {
    if (gchar* text = webkit_dom_document_get_origin(WEBKIT_DOM_DOCUMENT(node))) {
      if (text[0] != '\0') origin = text;
      g_free(text);
    }
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (document) g_object_unref(document);
  if (global) g_object_unref(global);
  return origin;
}

// The payload's kind and bytes; `text` owns them when they had to be made.
std::string_view payload_of(JSCValue* value, channel::PayloadKind& kind, gchar*& text) {
  text = nullptr;
  if (!value || jsc_value_is_undefined(value)) {
    kind = channel::PayloadKind::None;
    return {};
  }
  gsize size = 0;
  const void* data = nullptr;
  if (jsc_value_is_string(value)) {
    kind = channel::PayloadKind::Json;
    text = jsc_value_to_string(value);
    return text ? std::string_view(text) : std::string_view();
  }
  if (jsc_value_is_array_buffer(value)) {
    kind = channel::PayloadKind::Bytes;
    data = jsc_value_array_buffer_get_data(value, &size);
  } else if (jsc_value_is_typed_array(value)) {
    kind = channel::PayloadKind::Bytes;
    gsize length = 0;
    data = jsc_value_typed_array_get_data(value, &length);
    size = jsc_value_typed_array_get_size(value);
  } else {
    kind = channel::PayloadKind::Unsupported;
  }
  return data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
}

// What one frame's entry knows: its page, and the origin of the document its
// window object was made for. A window object keeps its origin for its whole
// life (a document of another origin gets a new window object, and with it a
// new entry), so the origin is read once, when the entry is installed.
struct FrameEntry {
  guint64 page_id;
  std::string origin;
};

// entry(key, command, payload, done): done(ok, json) runs when the UI answers.
void entry(GPtrArray* args, gpointer data) {
  auto* frame = static_cast<FrameEntry*>(data);
  JSCContext* context = jsc_context_get_current();
  auto arg = [args](guint i) -> JSCValue* {
    return i < args->len ? static_cast<JSCValue*>(g_ptr_array_index(args, i)) : nullptr;
  };
  JSCValue* done = arg(3);
  if (!context || !done || !jsc_value_is_function(done)) {
    if (context) jsc_context_throw(context, "the native entry needs a completion function");
    return;
  }
  auto text_of = [](JSCValue* v) -> gchar* {
    return v && !jsc_value_is_undefined(v) ? jsc_value_to_string(v) : nullptr;
  };
  gchar* key = arg(0) && jsc_value_is_string(arg(0)) ? jsc_value_to_string(arg(0)) : nullptr;
  gchar* command = text_of(arg(1));
  channel::PayloadKind kind = channel::PayloadKind::None;
  gchar* text = nullptr;
  const std::string_view payload = payload_of(arg(2), kind, text);
  const channel::Call call{static_cast<std::uint8_t>(kind), key ? key : "", command ? command : "", frame->origin,
                           payload};
  const std::size_t size = channel::call_size(call);
  auto* bytes = static_cast<char*>(g_malloc(size + 1));
  channel::write_call(call, bytes);
  bytes[size] = '\0';
  g_free(text);
  g_free(command);
  g_free(key);
  // A string value keeps its NUL.
  const bool text_form = kind != channel::PayloadKind::Bytes && size <= channel::kCallTextMaxBytes &&
                         g_utf8_validate_len(bytes, size, nullptr);
  GVariant* params =
      text_form ? g_variant_new_from_data(G_VARIANT_TYPE_STRING, bytes, size + 1, TRUE, g_free, bytes)
                : g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, bytes, size, TRUE, g_free, bytes);

  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, frame->page_id);
  auto* pending = new Pending{JSC_VALUE(g_object_ref(done))};
  if (!page) {
    g_variant_unref(g_variant_ref_sink(params));
    finish(pending, FALSE, "\"the page is gone\"");
    return;
  }
  WebKitUserMessage* message = webkit_user_message_new(channel::kInvokeMessage, params);
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, pending);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  auto* state = new FrameEntry{webkit_web_page_get_id(page), current_origin(context)};
  JSCValue* function = jsc_value_new_function_variadic(
      context, nullptr, G_CALLBACK(entry), state, [](gpointer p) { delete static_cast<FrameEntry*>(p); }, G_TYPE_NONE);
  // Neither enumerable, writable nor configurable: page script can read it
  // but not replace it.
  jsc_value_object_define_property_data(global, g_entry_name.c_str(), static_cast<JSCValuePropertyFlags>(0), function);
  g_object_unref(function);
  g_object_unref(global);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE(channel::kInitType))) return;
  const char* name = nullptr;
  g_variant_get(data, "(&s)", &name);
  if (!name || !*name) return;
  g_extension = extension;
  g_entry_name = name;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
}
