/*
 * Creates the main window, hooks its close request, builds the tray, takes in links and at last
 * applies the hidden flag. A failure to create the window or the tray ends the setup with that
 * error, so the later steps run only on success.
 */
#include "src/setup.hpp"

#include "src/link_intake.hpp"
#include "src/setup_rules.hpp"
#include "src/shell.hpp"
#include "src/tray.hpp"

namespace kewo {

using platform::App;

void on_main_window_event(platform::Window& window, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  // Without this the close would go ahead; the window is kept so that the tray can show it again.
  event.prevent_close();
  window.hide();
}

platform::Result<void> setup_app(App& app) {
  platform::WindowOptions options;
  options.label = kMainWindow;
  options.title = "Kewo";
  options.url = "index.html";
  options.width = 1280;
  options.height = 820;
  options.min_width = 1024;
  options.min_height = 640;
  // Passing false keeps the development server out of reach here.
  options.navigation_guard = [](const platform::url::Url& address) { return allow_navigation(address, false); };
  auto window = app.create_window(std::move(options));
  if (!window) return platform::fail(window.error());
  platform::Window* main = *window;
  main->add_event_handler([main](const platform::WindowEvent& e) { on_main_window_event(*main, e); });

  auto items = build_tray(app);
  if (!items) return platform::fail(items.error());
  app.manage(std::make_shared<TrayMenuItems>(std::move(*items)));

  take_in_links_at_start(app);

  if (has_hidden_flag(app.args())) {
    if (platform::Window* w = app.window(kMainWindow)) w->hide();
  }
  return {};
}

}  // namespace kewo
