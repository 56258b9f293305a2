// End-to-end runner: assembles the application exactly as the program does,
// waits for the main page, runs a script in it and prints its JSON result.
//
//   kewo-e2e-run [--test-assets] [--screenshot FILE.png] [--timeout S] [--remote URL] SCRIPT.js [-- ARGS...]
//
// SCRIPT is the body of an async function run in the main window's page;
// "@TEST_INVOKE_KEY@" in it stands for this launch's invoke key, so tests can
// forge calls. With --remote, the script runs instead in a second window
// ("remote") showing URL, which the navigation guard does not restrict.
// --updater JSON replaces the updater's configuration section and
// --package-kind KIND the package kind, so tests can point the updater at
// their own server and key. --report-tray prints a second line with the
// tray icon's tooltip, which the indicator does not export.
// Exit status 0 with the result on standard output; 1 with the error on
// standard error when the script throws or the page never loads in time.
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "assets/kewo_test_assets.hpp"
#include "assets/kewo_web_assets.hpp"
#include "src/app_main.hpp"
#include "src/shell.hpp"

namespace {

struct Options {
  bool test_assets = false;
  std::string screenshot;
  std::string script;
  int timeout_s = 20;
  std::string remote;
  std::string updater;
  std::string package_kind;
  bool report_tray = false;
  std::vector<std::string> args;
};

[[noreturn]] void usage() {
  std::cerr
      << "usage: kewo-e2e-run [--test-assets] [--screenshot FILE.png] [--timeout S] [--remote URL] [--report-tray] "
         "[--updater JSON] [--package-kind KIND] SCRIPT.js [-- ARGS...]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  o.args.push_back(argv[0]);
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--test-assets") {
      o.test_assets = true;
    } else if (a == "--screenshot" && i + 1 < argc) {
      o.screenshot = argv[++i];
    } else if (a == "--report-tray") {
      o.report_tray = true;
    } else if (a == "--updater" && i + 1 < argc) {
      o.updater = argv[++i];
    } else if (a == "--package-kind" && i + 1 < argc) {
      o.package_kind = argv[++i];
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

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  std::ifstream in(o.script);
  if (!in) {
    std::cerr << "kewo-e2e-run: cannot read " << o.script << "\n";
    return 2;
  }
  std::stringstream body;
  body << in.rdbuf();
  const std::string script = body.str();

  kewo::AppMainOptions options;
  options.assets = o.test_assets ? &kewo_test_assets() : &kewo_web_assets();
  options.args = o.args;
  if (!o.updater.empty() || !o.package_kind.empty()) {
    options.adjust_context = [updater = o.updater, kind = o.package_kind](platform::Context& c) {
      if (!updater.empty()) c.plugins["updater"] = nlohmann::json::parse(updater);
      if (!kind.empty()) c.package_kind = kind;
    };
  }
  bool started = false;
  const int timeout_s = o.timeout_s;
  const std::string screenshot = o.screenshot;
  const std::string remote = o.remote;
  const bool report_tray = o.report_tray;
  const std::string target = remote.empty() ? kewo::kMainWindow : "remote";
  options.on_run_event = [&started, script, timeout_s, screenshot, remote, target, report_tray](
                             platform::App& app, const platform::RunEvent& e) {
    if (e.kind == platform::RunEventKind::Ready) {
      if (!remote.empty()) {
        platform::run_on_main([&app, remote] {
          platform::WindowOptions w;
          w.label = "remote";
          w.title = "remote";
          w.navigation_guard = [](const platform::url::Url&) { return true; };
          const std::string own = std::string(platform::kContentOrigin) + "/";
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
    if (!remote.empty() && e.window->uri().rfind(remote, 0) != 0) return;
    started = true;
    platform::Window* window = e.window;
    std::string body = script;
    const std::string placeholder = "@TEST_INVOKE_KEY@";
    for (auto pos = body.find(placeholder); pos != std::string::npos; pos = body.find(placeholder, pos)) {
      body.replace(pos, placeholder.size(), app.invoke_key());
    }
    window->call_async_function(body, [&app, window, screenshot, report_tray](platform::Result<std::string> result) {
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
    });
  };
  return kewo::app_main(std::move(options));
}
