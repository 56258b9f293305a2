// The bare web process extension of the IPC benchmark: in every frame it
// installs a native entry of the bridge's shape, entry(key, command, payload,
// done), that forwards the payload text as a user message with reply and
// hands the reply text to `done`. No origin, no key, no checks: the floor of
// the channel the bridge uses.
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

WebKitWebExtension* g_extension = nullptr;
std::string g_entry;

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* done = static_cast<JSCValue*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
  const char* text = "null";
  if (reply) g_variant_get(webkit_user_message_get_parameters(reply), "&s", &text);
  if (JSCValue* r = jsc_value_function_call(done, G_TYPE_BOOLEAN, TRUE, G_TYPE_STRING, text, G_TYPE_NONE)) {
    g_object_unref(r);
  }
  if (reply) g_object_unref(reply);
  g_object_unref(done);
}

void entry(GPtrArray* args, gpointer page_id) {
  if (args->len < 4) return;
  auto* payload = static_cast<JSCValue*>(g_ptr_array_index(args, 2));
  auto* done = static_cast<JSCValue*>(g_ptr_array_index(args, 3));
  gchar* text = jsc_value_to_string(payload);
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
  WebKitUserMessage* message = webkit_user_message_new("echo", g_variant_new_take_string(text));
  webkit_web_page_send_message_to_view(page, message, nullptr, on_reply, g_object_ref(done));
}

void on_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* global = jsc_context_get_global_object(context);
  JSCValue* fn = jsc_value_new_function_variadic(context, nullptr, G_CALLBACK(entry),
                                                 GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE);
  jsc_value_object_set_property(global, g_entry.c_str(), fn);
  g_object_unref(fn);
  g_object_unref(global);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  const char* name = nullptr;
  g_variant_get(const_cast<GVariant*>(data), "(&s)", &name);
  g_extension = extension;
  g_entry = name;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_cleared), nullptr);
}
