#include "platform/plugins/window_state/window_state.hpp"

#include <cstdio>

#include "platform/core/xdg.hpp"

namespace platform::plugins {

using namespace state_flags;

Result<void> WindowStatePlugin::init(App& app, const nlohmann::json&) {
  auto config = xdg::config_home();
  if (!config) return fail("window state: failed to find the home directory");
  path_ = *config + "/" + app.context().identifier + "/" + file_name_;
  states_ = load_window_states(path_);
  return {};
}

void WindowStatePlugin::restore(Window& window) {
  auto it = states_.find(window.label());
  if (it == states_.end()) return;
  const WindowStateRecord& s = it->second;
  GtkWindow* w = window.gtk_window();
  if ((flags_ & kDecorations) != 0) gtk_window_set_decorated(w, s.decorated);
  if ((flags_ & kSize) != 0 && s.width > 0 && s.height > 0) {
    gtk_window_resize(w, static_cast<gint>(s.width), static_cast<gint>(s.height));
  }
  if ((flags_ & kPosition) != 0) {
    // Only where some monitor still shows the window.
    GdkDisplay* display = gdk_display_get_default();
    bool on_screen = false;
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle area;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
      if (s.x + 50 > area.x && s.x < area.x + area.width && s.y + 50 > area.y && s.y < area.y + area.height) {
        on_screen = true;
      }
    }
    if (on_screen) gtk_window_move(w, s.x, s.y);
  }
  if ((flags_ & kMaximized) != 0 && s.maximized) gtk_window_maximize(w);
  if ((flags_ & kFullscreen) != 0 && s.fullscreen) gtk_window_fullscreen(w);
}

void WindowStatePlugin::track(Window& window) {
  GtkWindow* w = window.gtk_window();
  WindowStateRecord& s = states_[window.label()];
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  s.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.decorated = gtk_window_get_decorated(w);
  s.visible = gtk_widget_get_visible(GTK_WIDGET(w));
  // Size and position are those of the normal (not maximized) window.
  if (!s.maximized && !s.fullscreen && gtk_widget_get_mapped(GTK_WIDGET(w))) {
    gint width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    s.width = static_cast<std::uint32_t>(width);
    s.height = static_cast<std::uint32_t>(height);
    s.prev_x = s.x;
    s.prev_y = s.y;
    s.x = x;
    s.y = y;
  }
}

void WindowStatePlugin::on_event(App& app, const RunEvent& event) {
  switch (event.kind) {
    case RunEventKind::WindowCreated:
      if (event.window) restore(*event.window);
      break;
    case RunEventKind::WindowEvent:
      if (event.window && event.window_event &&
          (event.window_event->kind == WindowEventKind::Resized ||
           event.window_event->kind == WindowEventKind::StateChanged)) {
        track(*event.window);
      }
      break;
    case RunEventKind::Exit: {
      // Windows that were never seen keep what the file had for them.
      WindowStates merged = load_window_states(path_);
      for (auto& [label, s] : states_) {
        if (Window* w = app.window(label)) track(*w);
      }
      for (const auto& [label, s] : states_) {
        if (app.window(label) && s.width > 0) merged[label] = s;
      }
      if (auto r = save_window_states(path_, merged); !r) {
        std::fprintf(stderr, "Kewo: failed to save the window state: %s\n", r.error().c_str());
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace platform::plugins
