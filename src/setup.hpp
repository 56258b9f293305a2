// The setup step: the main window, its close handling, the tray, the link
// intake at start and the start-hidden option.
#pragma once

#include "platform/app/app.hpp"

namespace kewo {

platform::Result<void> setup_app(platform::App& app);

// Turns a close request of the main window into hiding it.
void on_main_window_event(platform::Window& window, const platform::WindowEvent& event);

}  // namespace kewo
