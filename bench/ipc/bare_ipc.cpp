// Baselines of the IPC benchmark: bare echo channels with no invoke key, no
// access check, no dispatch and no JSON parsing. A small page on a custom
// content scheme, and one of three channels back to the UI process:
//   fetch      a second custom scheme "ipc" whose handler answers every POST
//              with its body;
//   handler    a script message handler with reply ("echo") that answers
//              with the value it was sent;
//   extension  the web process extension beside this program (echo-extension/)
//              forwarding user messages, answered with their text.
//
//   bench_ipc_bare [--timeout S] [--channel fetch|handler|extension] [--entry NAME] SCRIPT.js
//
// At load-finished SCRIPT runs as the body of an async function in the page;
// its JSON result goes to standard output and the program exits 0 (1 with the
// error on standard error when the script throws or times out).
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare ipc</title></head>"
    "<body><p>bare ipc</p></body></html>";

std::string g_script;
// Set at the first load-finished, so the script is started once even if the page loads again.
bool g_started = false;

// Shared by both schemes. A null origin marks the page itself; any other value marks an IPC answer
// and adds the cross-origin headers. The caller keeps its reference to the bytes and releases it
// afterwards.
void respond(WebKitURISchemeRequest* request, const char* type, GBytes* bytes, const char* origin) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The response holds its own reference to the stream, so the local one can go.
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  if (origin) {
    // The page's scheme and "ipc" are different origins, so without the allow header the page's
    // fetch could not read the answer. The no-store header keeps an answer from being reused in
    // place of a real round trip.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
  }
  // This call takes ownership of the headers, which is why they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_page(WebKitURISchemeRequest* request, gpointer) {
  // The bytes are wrapped without copying, which is fine because the page text lives as long as
  // the program. The path is not looked at, so any path gets the same page.
  GBytes* bytes = g_bytes_new_static(kPage.data(), kPage.size());
  respond(request, "text/html; charset=utf-8", bytes, nullptr);
  g_bytes_unref(bytes);
}

void on_ipc(WebKitURISchemeRequest* request, gpointer) {
  GString* body = g_string_new(nullptr);
  // The stream comes with a reference for the caller, released after reading. A request without a
  // body skips the block and is answered with an empty one.
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
    char buffer[16384];
    // The read returns 0 at the end and -1 on an error, so the count has to be signed for both to
    // stop the loop.
    for (gssize n; (n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0;) {
      g_string_append_len(body, buffer, n);
    }
    g_object_unref(in);
  }
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = request_headers ? soup_message_headers_get_one(request_headers, "Origin") : nullptr;
  // This consumes the GString and hands its buffer over without a copy; the body pointer must not
  // be used after it.
  GBytes* bytes = g_string_free_to_bytes(body);
  respond(request, "application/json", bytes, origin ? origin : "*");
  g_bytes_unref(bytes);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  GVariant* text = webkit_user_message_get_parameters(message);
  // The received parameters become the reply's parameters unchanged, so no text is unpacked in
  // this process. Returning TRUE then marks the message as handled.
  webkit_user_message_send_reply(message, webkit_user_message_new("echo", text));
  return TRUE;
}

// Name of the function the extension installs in the page; the --entry option replaces it before
// the web context exists.
std::string g_entry = "__bridge_invoke__";

// Runs when WebKit is about to launch a web process, the last moment at which the extension folder
// and its start data can be set.
void on_initialize_extensions(WebKitWebContext* context, gpointer) {
  char self[PATH_MAX];
  // The link names the program file whatever the working directory is, so /opt/b/bench_ipc_bare
  // leads to /opt/b/echo-extension. readlink adds no terminator, hence the byte kept back for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  gchar* folder = g_path_get_dirname(self);
  gchar* extensions = g_build_filename(folder, "echo-extension", nullptr);
  webkit_web_context_set_web_extensions_directory(context, extensions);
  // The extension unpacks this value as a tuple with one string, so the format must change on both
  // sides together.
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new("(s)", g_entry.c_str()));
  g_free(extensions);
  g_free(folder);
}

void on_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::fprintf(stderr, "bench_ipc_bare: %s\n", error ? error->message : "script failed");
    std::exit(1);
  }
  // Undefined has no JSON form, and the conversion can also yield null; both print as null, so
  // standard output still holds one JSON value.
  char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  std::printf("%s\n", json ? json : "null");
  std::fflush(stdout);
  g_free(json);
  g_object_unref(value);
  // Leaves the main loop, which lets main() clean up and return 0; the failure paths call exit
  // instead.
  gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_started) return;
  g_started = true;
  webkit_web_view_call_async_javascript_function(view, g_script.c_str(), static_cast<gssize>(g_script.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_result, nullptr);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::fprintf(stderr, "bench_ipc_bare: loading %s failed: %s\n", uri, error ? error->message : "");
  std::exit(1);
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench_ipc_bare [--timeout S] [--channel fetch|handler|extension] [--entry NAME] SCRIPT.js\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int timeout_s = 300;
  std::string channel = "fetch";
  const char* script_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
      // atoi gives 0 for text that isn't a number, so "--timeout abc" is turned away by the check
      // for a positive value below.
      timeout_s = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--channel") == 0 && i + 1 < argc) {
      channel = argv[++i];
    } else if (std::strcmp(argv[i], "--entry") == 0 && i + 1 < argc) {
      g_entry = argv[++i];
    } else if (!script_path) {
      script_path = argv[i];
    } else {
      usage();
    }
  }
  if (!script_path || timeout_s <= 0 || (channel != "fetch" && channel != "handler" && channel != "extension")) {
    usage();
  }
  std::ifstream in(script_path);
  if (!in) {
    std::fprintf(stderr, "bench_ipc_bare: cannot read %s\n", script_path);
    return 2;
  }
  // The script is read in full before GTK starts, so it is ready in memory when the page finishes
  // loading.
  std::stringstream text;
  text << in.rdbuf();
  g_script = text.str();

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench_ipc_bare: cannot open display\n");
    return 1;
  }
  // An ephemeral manager keeps website data in memory only, so one run leaves nothing behind that
  // could alter the next.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (channel == "extension") {
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), nullptr);
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Both schemes are registered for every channel: the page always comes from "kewoapp", while
  // "ipc" matters only to a script that fetches from it.
  for (const char* scheme : {"kewoapp", "ipc"}) {
    webkit_web_context_register_uri_scheme(context, scheme, std::strcmp(scheme, "ipc") == 0 ? on_ipc : on_page, nullptr,
                                           nullptr);
    // Secure keeps requests to the scheme from being treated as mixed content; CORS-enabled
    // permits cross-origin requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare ipc");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (channel == "handler") {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    // The detail after the double colon must equal the registered handler name, or the signal
    // never reaches the callback.
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_script_message), nullptr);
  }
  // The context and the content manager can only be given while the view is constructed, so both
  // are passed here as properties.
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (channel == "extension") g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  // Connected before the load begins, so neither its end nor its failure can be missed.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kewoapp://localhost/index.html");
  gtk_widget_show(window);
  // One deadline covers both loading the page and running the script. The plus sign turns the
  // lambda into the plain function pointer GLib expects.
  g_timeout_add_seconds(
      static_cast<guint>(timeout_s),
      +[](gpointer) -> gboolean {
        std::fprintf(stderr, "bench_ipc_bare: timed out\n");
        std::exit(1);
      },
      nullptr);
  gtk_main();
  g_object_unref(context);
  return 0;
}
