/*
 * Keeps states_, one record per window label, in step with the live GTK windows. init() fills it
 * from the file, WindowCreated applies a record to the new window, and Resized or StateChanged
 * events copy the window's properties back. Exit refreshes the records of open windows and writes
 * them over a fresh copy of the file. flags_ limits what restore() applies; track() and the save
 * handle whole records.
 */
#include "platform/plugins/window_state/window_state.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/core/identity.hpp"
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

namespace {

// 64-bit fields let saved 32-bit positions and monitor sizes be added without overflow.
struct Area {
  std::int64_t x, y, width, height;
};

struct Screen {
  std::vector<Area> monitors;  // geometry of each monitor
  std::vector<Area> work;      // its work area, the same order
  // Index into both lists; stays 0 when the display names no primary monitor.
  std::size_t primary = 0;
};

Area area_of(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

Screen current_screen() {
  Screen screen;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return screen;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    if (monitor == primary) screen.primary = screen.monitors.size();
    screen.monitors.push_back(area_of(geometry));
    screen.work.push_back(area_of(work));
  }
  return screen;
}

std::optional<std::size_t> monitor_showing(const std::vector<Area>& monitors, std::int64_t x, std::int64_t y) {
  // The window counts as shown when a monitor holds part of its top-left corner.
  constexpr std::int64_t kCorner = 50;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Area& m = monitors[i];
    // Tests whether the 50 by 50 square at (x, y) overlaps the monitor. For a monitor spanning 0
    // to 1920, x from -49 to 1919 passes, and -50 fails because its square ends right at the edge.
    if (x + kCorner > m.x && x < m.x + m.width && y + kCorner > m.y && y < m.y + m.height) return i;
  }
  return std::nullopt;
}

}  // namespace

void WindowStatePlugin::restore(Window& window) {
  auto it = states_.find(window.label());
  if (it == states_.end()) return;
  const WindowStateRecord& s = it->second;
  GtkWindow* w = window.gtk_window();
  const Screen screen = current_screen();
  std::optional<std::size_t> monitor;
  // Stays empty without kPosition too, which both skips the move and makes the primary monitor's
  // work area the size limit.
  if ((flags_ & kPosition) != 0) monitor = monitor_showing(screen.monitors, s.x, s.y);
  if ((flags_ & kDecorations) != 0) gtk_window_set_decorated(w, s.decorated);
  if ((flags_ & kSize) != 0 && s.width > 0 && s.height > 0) {
    // Never larger than the work area of the monitor the window comes back
    // on, nor than X11 can describe.
    constexpr std::int64_t kLargest = 32767;
    std::int64_t width = std::min<std::int64_t>(s.width, kLargest);
    std::int64_t height = std::min<std::int64_t>(s.height, kLargest);
    if (!screen.work.empty()) {
      // A 2560 by 1440 record on a 1920 by 1040 work area comes back as 1920 by 1040. The lower
      // bound of 1 is needed since gtk_window_resize() takes positive sizes only.
      const Area& work = screen.work[monitor.value_or(screen.primary)];
      width = std::min(width, std::max<std::int64_t>(work.width, 1));
      height = std::min(height, std::max<std::int64_t>(work.height, 1));
    }
    gtk_window_resize(w, static_cast<gint>(width), static_cast<gint>(height));
  }
  // Elsewhere the window manager places it.
  if (monitor) window.move(s.x, s.y);
  // Only true is applied here: a false record does not unmaximize a window created maximized.
  if ((flags_ & kMaximized) != 0 && s.maximized) gtk_window_maximize(w);
  if ((flags_ & kFullscreen) != 0 && s.fullscreen) gtk_window_fullscreen(w);
  if ((flags_ & kVisible) != 0) gtk_widget_set_visible(GTK_WIDGET(w), s.visible);
}

void WindowStatePlugin::track(Window& window) {
  GtkWindow* w = window.gtk_window();
  // Inserts a default record for a label not seen before. Its width of 0 marks it as not yet
  // measured, and Exit leaves such a record out of the file.
  WindowStateRecord& s = states_[window.label()];
  // Null until the widget is realized; the state then reads as neither maximized nor fullscreen.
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
    // The old position must move to prev_x and prev_y before x and y are overwritten.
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
        // A label without an open window keeps the file's record, even if events updated states_
        // earlier in the run.
        if (app.window(label) && s.width > 0) merged[label] = s;
      }
      if (auto r = save_window_states(path_, merged); !r) {
        report("failed to save the window state: " + r.error());
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace platform::plugins
