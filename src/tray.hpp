// The tray icon with its open and quit menu, and bringing the main window forward.
#pragma once

#include "platform/app/app.hpp"
#include "src/shell.hpp"

namespace kewo {

// Builds the menu and the tray icon; returns the two items for TrayMenuItems.
platform::Result<TrayMenuItems> build_tray(platform::App& app);

void handle_tray_menu_event(platform::App& app, const std::string& item_id);
void handle_tray_icon_event(platform::App& app, const platform::tray::IconEvent& event);

// Unminimizes, shows and focuses the main window. Any thread; reports nothing.
void show_main_window(platform::App& app);

}  // namespace kewo
