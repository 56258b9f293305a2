// End-to-end runner: assembles the application exactly as the program does,
// waits for the main page, runs a script in it and prints its JSON result.
//
//   kewo-e2e-run [--test-assets] [--screenshot FILE.png] [--timeout S] [--remote URL] SCRIPT.js [-- ARGS...]
//
// SCRIPT is the body of an async function run in the main window's page;
// "@TEST_INVOKE_KEY@" in it stands for this launch's invoke key, so tests can
// forge calls. With --remote, the script runs instead in a second window
// ("remote") showing URL, which the navigation guard does not restrict.
// --open-frames lets the main window hold frames of any origin (the policy's
// frame-src and the navigation guard step aside) and puts a probe into every
// frame but the top one: posted {probe: true, id, key, cmd, args}, it calls
// the native entry of its own frame directly and posts back
// {probeReply: id, result: ["ok", value] or ["err", error]}; each frame posts
// {probeReady: true} once its probe listens. --navigate URL has the main
// window load URL once its start page is loaded, and runs the script there.
// --updater JSON replaces the updater's configuration section and
// --package-kind KIND the package kind, so tests can point the updater at
// their own server and key. --report-tray prints a second line with the
// tray icon's tooltip, which the indicator does not export. --no-policy serves pages without the content security
// policy, so tests can reach what the policy alone would stop.
// Exit status 0 with the result on standard output; 1 with the error on
// standard error when the script throws or the page never loads in time.
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "assets/kewo_test_assets.hpp"
#include "assets/kewo_web_assets.hpp"
#include "src/app_main.hpp"
#include "src/manifest/identity.hpp"
#include "src/shell.hpp"

namespace {

constexpr const char* kWaitForLoad =
    "if (document.readyState !== 'complete')\n"
    "  await new Promise(resolve => window.addEventListener('load', resolve, {once: true}));\n"
    "return true;";

struct Options {
  bool test_assets = false;
  std::string screenshot;
  std::string script;
  int timeout_s = 20;
  std::string remote;
  std::string updater;
  std::string package_kind;
  bool report_tray = false;
  bool open_frames = false;
  std::string navigate;
  bool no_policy = false;
  std::vector<std::string> args;
};

// Runs in every frame but the top one when --open-frames is given.
constexpr const char* kFrameProbe = R"js(
(function () {
  if (window === window.top) return;
  const entry = window[@ENTRY@];
  window.addEventListener("message", function (e) {
    const m = e.data;
    if (!m || m.probe !== true) return;
    const reply = function (result) { e.source.postMessage({probeReply: m.id, result: result}, "*"); };
    if (typeof entry !== "function") return reply(["missing", null]);
    entry(m.key, m.cmd, JSON.stringify(m.args), function (ok, text) {
      reply([ok ? "ok" : "err", text.length ? JSON.parse(text) : null]);
    });
  });
  window.parent.postMessage({probeReady: true}, "*");
})();
)js";

void add_frame_probe(WebKitWebView* view) {
  std::string source = kFrameProbe;
  const std::string name = nlohmann::json(platform::ipc::kNativeEntry).dump();
  source.replace(source.find("@ENTRY@"), 7, name);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

[[noreturn]] void usage() {
  std::cerr
      << "usage: kewo-e2e-run [--test-assets] [--screenshot FILE.png] [--timeout S] [--remote URL] [--report-tray] "
         "[--open-frames] [--navigate URL] [--no-policy] [--updater JSON] [--package-kind KIND] SCRIPT.js "
         "[-- ARGS...]\n";
  std::exit(2);  // NOLINT(concurrency-mt-unsafe): before any thread starts
}

Options parse(int argc, char** argv) {
  Options o;
  o.args.emplace_back(argv[0]);
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--test-assets") {
      o.test_assets = true;
    } else if (a == "--screenshot" && i + 1 < argc) {
      o.screenshot = argv[++i];
    } else if (a == "--report-tray") {
      o.report_tray = true;
    } else if (a == "--no-policy") {
      o.no_policy = true;
    } else if (a == "--updater" && i + 1 < argc) {
      o.updater = argv[++i];
    } else if (a == "--package-kind" && i + 1 < argc) {
      o.package_kind = argv[++i];
    } else if (a == "--open-frames") {
      o.open_frames = true;
    } else if (a == "--navigate" && i + 1 < argc) {
      o.navigate = argv[++i];
    } else if (a == "--remote" && i + 1 < argc) {
      o.remote = argv[++i];
    } else if (a == "--timeout" && i + 1 < argc) {
      o.timeout_s = std::atoi(argv[++i]);
    } else if (a == "--") {
      ++i;
      break;
    } else if (o.script.empty()) {
      o.script = a;
    } else {
      usage();
    }
  }
  for (; i < argc; ++i) o.args.emplace_back(argv[i]);
  if (o.script.empty()) usage();
  return o;
}

void save_screenshot(WebKitWebView* view, const std::string& path, std::function<void()> done) {
  struct Ctx {
    std::string path;
    std::function<void()> done;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ctx> ctx(static_cast<Ctx*>(data));
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (surface) {
          cairo_surface_write_to_png(surface, ctx->path.c_str());
          cairo_surface_destroy(surface);
        } else {
          std::cerr << "kewo-e2e-run: the snapshot failed\n";
        }
        ctx->done();
      },
      new Ctx{path, std::move(done)});
}

// Whether the page is the remote one: the address itself, or one below it
// when it names a path (the start page below a bare origin is not it).
bool at_remote(const std::string& uri, const std::string& remote) {
  if (uri == remote) return true;
  const auto authority = remote.find("://");
  const bool has_path = authority != std::string::npos && remote.find('/', authority + 3) != std::string::npos;
  return has_path && uri.rfind(remote, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  std::ifstream in(o.script);
  if (!in) {
    std::cerr << "kewo-e2e-run: cannot read " << o.script << "\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string script = text.str();

  kewo::AppMainOptions options;
  options.assets = o.test_assets ? &kewo_test_assets() : &kewo_web_assets();
  options.args = o.args;
  if (!o.updater.empty() || !o.package_kind.empty() || o.open_frames || o.no_policy) {
    options.adjust_context = [updater = o.updater, kind = o.package_kind, frames = o.open_frames,
                              no_policy = o.no_policy](platform::Context& c) {
      if (!updater.empty()) c.plugins["updater"] = nlohmann::json::parse(updater);
      if (!kind.empty()) c.package_kind = kind;
      if (frames) {
        for (auto& [name, sources] : c.security.csp.directives) {
          if (name == "frame-src") sources = "'self' data: http://127.0.0.1:*";
        }
      }
      if (no_policy) c.security.csp.directives.clear();
    };
  }
  bool started = false;
  const int timeout_s = o.timeout_s;
  const std::string screenshot = o.screenshot;
  const std::string remote = o.remote;
  const bool report_tray = o.report_tray;
  const bool open_frames = o.open_frames;
  const std::string navigate = o.navigate;
  bool navigated = false;
  const std::string target = remote.empty() ? kewo::kMainWindow : "remote";
  options.on_run_event = [&started, &navigated, script, timeout_s, screenshot, remote, target, report_tray, open_frames,
                          navigate](platform::App& app, const platform::RunEvent& e) {
    if (e.kind == platform::RunEventKind::WindowCreated && open_frames && e.window &&
        e.window->label() == kewo::kMainWindow) {
      e.window->set_navigation_guard([](const platform::url::Url&) { return true; });
      add_frame_probe(e.window->web_view());
      return;
    }
    if (e.kind == platform::RunEventKind::Ready) {
      if (!remote.empty()) {
        platform::run_on_main([&app, remote] {
          platform::WindowOptions w;
          w.label = "remote";
          w.title = "remote";
          w.navigation_guard = [](const platform::url::Url&) { return true; };
          const std::string own = kewo::manifest::identity().origin() + "/";
          const bool local = remote.rfind(own, 0) == 0;
          if (local) w.url = remote.substr(own.size());
          auto made = app.create_window(std::move(w));
          if (!made) {
            std::cerr << "kewo-e2e-run: " << made.error() << "\n";
            std::_Exit(1);
          }
          if (!local) (*made)->load(remote);
        });
      }
      g_timeout_add_seconds(
          static_cast<guint>(timeout_s),
          +[](gpointer) -> gboolean {
            std::cerr << "kewo-e2e-run: timed out\n";
            std::fflush(stderr);
            std::_Exit(1);
          },
          nullptr);
      return;
    }
    if (e.kind != platform::RunEventKind::WindowEvent || !e.window || e.window->label() != target || !e.window_event ||
        e.window_event->kind != platform::WindowEventKind::PageLoaded || started) {
      return;
    }
    if (!remote.empty() && !at_remote(e.window->uri(), remote)) return;
    if (!navigate.empty()) {
      if (!navigated) {
        navigated = true;
        e.window->load(navigate);
        return;
      }
      if (!at_remote(e.window->uri(), navigate)) return;
    }
    started = true;
    platform::Window* window = e.window;
    std::string body = script;
    const std::string placeholder = "@TEST_INVOKE_KEY@";
    for (auto pos = body.find(placeholder); pos != std::string::npos; pos = body.find(placeholder, pos)) {
      body.replace(pos, placeholder.size(), app.invoke_key());
    }
    auto report = [&app, window, screenshot, report_tray](platform::Result<std::string> result) {
      const int code = result ? 0 : 1;
      if (result) {
        std::cout << *result << std::endl;
        if (report_tray) {
          auto* tray = app.tray(kewo::kTrayId);
          std::cout << nlohmann::json{{"tray_tooltip", tray ? tray->tooltip() : ""}}.dump() << std::endl;
        }
      } else {
        std::cerr << "kewo-e2e-run: " << result.error() << std::endl;
      }
      if (screenshot.empty()) return app.exit(code);
      save_screenshot(window->web_view(), screenshot, [&app, code] { app.exit(code); });
    };
    // WebKit can report the load finished while the document is still
    // "interactive", before its module scripts have run. Wait for the load
    // event first, in a call of its own, so that the script's own prologue
    // ("use strict") stays first in its body.
    window->call_async_function(kWaitForLoad,
                                [window, page_script = std::move(body), report](platform::Result<std::string> loaded) {
                                  if (!loaded) return report(std::move(loaded));
                                  window->call_async_function(page_script, report);
                                });
  };
  return kewo::app_main(std::move(options));
}
