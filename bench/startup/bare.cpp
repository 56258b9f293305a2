// Baseline of the start-up benchmark: the least a GTK + WebKitGTK program does
// to show the shell's start page. It serves the shell's embedded web client
// from memory on the same custom scheme, with the same web-context set-up
// (persistent storage, cache model, window size, the web content sandbox),
// and nothing of the framework: no plugins, no session bus, no tray, no
// bridge, no policy.
//
//   bench_startup_bare [--hold]
//
// At the main page's load-finished it runs `return 0` as an async function in
// the page (the step kewo-e2e-run takes before it prints), then prints one
// JSON line and exits. Times are in milliseconds from BENCH_T0_NS (a
// CLOCK_MONOTONIC time in nanoseconds, taken by the driver just before it
// starts the process) or from main() when that is not set.
// With --hold it prints the line at load-finished and keeps running until it
// is signalled, so its memory can be read.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "assets/kewo_web_assets.hpp"

namespace {

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct State {
  std::int64_t t0 = 0;
  double main_ms = 0;
  double load_ms = 0;
  bool hold = false;
  bool loaded = false;
};

State g_state;

double since_t0_ms() { return static_cast<double>(now_ns() - g_state.t0) / 1e6; }

const char* type_of(std::string_view key) {
  auto ends = [&](std::string_view suffix) { return key.size() >= suffix.size() && key.ends_with(suffix); };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json") || ends(".webmanifest")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

void respond(WebKitURISchemeRequest* request, guint status, const char* type, std::vector<std::uint8_t> body) {
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_page(WebKitURISchemeRequest* request, gpointer) {
  std::string key = webkit_uri_scheme_request_get_path(request);
  if (key.empty() || key == "/") key = "/index.html";
  if (auto body = kewo_web_assets().get(key)) {
    respond(request, 200, type_of(key), std::move(*body));
    return;
  }
  const std::string_view text = "not found";
  respond(request, 404, "text/plain", std::vector<std::uint8_t>(text.begin(), text.end()));
}

void on_evaluated(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::fprintf(stderr, "bench_startup_bare: %s\n", error ? error->message : "script failed");
    std::exit(1);
  }
  g_object_unref(value);
  std::printf("{\"main_ms\": %.3f, \"load_finished_ms\": %.3f, \"evaluated_ms\": %.3f}\n", g_state.main_ms,
              g_state.load_ms, since_t0_ms());
  std::fflush(stdout);
  gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_state.loaded) return;
  g_state.loaded = true;
  g_state.load_ms = since_t0_ms();
  if (g_state.hold) {
    std::printf("{\"main_ms\": %.3f, \"load_finished_ms\": %.3f}\n", g_state.main_ms, g_state.load_ms);
    std::fflush(stdout);
    return;
  }
  static constexpr char kBody[] = "return 0;";
  webkit_web_view_call_async_javascript_function(view, kBody, -1, nullptr, nullptr, nullptr, nullptr, on_evaluated,
                                                 nullptr);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::fprintf(stderr, "bench_startup_bare: loading %s failed: %s\n", uri, error ? error->message : "");
  std::exit(1);
}

std::string storage_dir(const char* base) { return std::string(base) + "/kewo-bench-bare/webview"; }

}  // namespace

int main(int argc, char** argv) {
  const char* t0 = std::getenv("BENCH_T0_NS");
  g_state.t0 = t0 && *t0 ? std::strtoll(t0, nullptr, 10) : now_ns();
  g_state.main_ms = since_t0_ms();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") == 0) {
      g_state.hold = true;
    } else {
      std::fprintf(stderr, "usage: bench_startup_bare [--hold]\n");
      return 2;
    }
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench_startup_bare: cannot open display\n");
    return 1;
  }

  // The same web-context set-up as the shell's, so only the framework differs.
  const std::string data = storage_dir(g_get_user_data_dir());
  const std::string cache = storage_dir(g_get_user_cache_dir());
  g_mkdir_with_parents(data.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The shell's web content runs sandboxed where it can; so does this one.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "kewoapp", on_page, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kewoapp");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kewoapp");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kewoapp://localhost/index.html");
  gtk_widget_show(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
