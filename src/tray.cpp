/*
 * Builds the tray icon and its menu and turns their events into two actions: showing the main
 * window or exiting. The callbacks installed by build_tray forward to the two handlers, which both
 * reach show_main_window.
 */
#include "src/tray.hpp"

#include "src/manifest/icons/icons.hpp"

namespace kewo {

using platform::App;
namespace tray = platform::tray;

platform::Result<TrayMenuItems> build_tray(App& app) {
  auto open = tray::MenuItem::create(kOpenItem, kOpenLabel, true);
  if (!open) return platform::fail(open.error());
  auto quit = tray::MenuItem::create(kQuitItem, kQuitLabel, true);
  if (!quit) return platform::fail(quit.error());
  auto menu = tray::Menu::create({{*open}, {nullptr}, {*quit}});
  if (!menu) return platform::fail(menu.error());
  auto image = tray::decode_png(kewo_tray_png, kewo_tray_png_size);
  if (!image) return platform::fail(image.error());

  tray::TrayOptions options;
  options.id = kTrayId;
  options.icon = std::move(*image);
  options.tooltip = "Kewo";
  options.menu = *menu;
  options.menu_on_left_click = false;
  // Both callbacks hold app by reference, so app must outlive the tray icon.
  options.on_menu = [&app](const std::string& id) { handle_tray_menu_event(app, id); };
  options.on_icon = [&app](const tray::IconEvent& e) { handle_tray_icon_event(app, e); };
  if (auto built = app.create_tray(std::move(options)); !built) return platform::fail(built.error());
  // The same shared items went into the menu, so the caller can change their texts later.
  return TrayMenuItems{*open, *quit};
}

void handle_tray_menu_event(App& app, const std::string& item_id) {
  if (item_id == kOpenItem) {
    show_main_window(app);
  } else if (item_id == kQuitItem) {
    app.exit(0);
  }
}

void handle_tray_icon_event(App& app, const tray::IconEvent& event) {
  // Acting on the release alone keeps one click from showing the window twice, at press and at
  // release.
  if (event.kind == tray::IconEventKind::Click && event.button == tray::MouseButton::Left &&
      event.state == tray::ButtonState::Released) {
    show_main_window(app);
  }
}

void show_main_window(App& app) {
  platform::Window* window = app.window(kMainWindow);
  // With no such window the call quietly does nothing.
  if (!window) return;
  window->unminimize();
  window->show();
  window->set_focus();
}

}  // namespace kewo
