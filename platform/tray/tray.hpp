// Menus and the tray icon, presented through the application-indicator
// library, which is loaded at run time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

// Opaque here: code that names menus and items needs no GTK header.
// NOLINTBEGIN(bugprone-reserved-identifier): the toolkit's own struct tags
using GtkWidget = struct _GtkWidget;
using GtkMenu = struct _GtkMenu;
// NOLINTEND(bugprone-reserved-identifier)

namespace platform::tray {

// A menu item whose text can be changed. Thread-safe: changes are carried out
// on the main thread, and callers on other threads wait for the result.
class MenuItem {
 public:
  static Result<std::shared_ptr<MenuItem>> create(std::string id, const std::string& text, bool enabled);
  ~MenuItem();
  const std::string& id() const { return id_; }
  std::string text() const;
  Result<void> set_text(const std::string& text);
  GtkWidget* widget() const { return widget_; }

 private:
  MenuItem() = default;
  std::string id_;
  GtkWidget* widget_ = nullptr;
};

struct MenuEntry {
  std::shared_ptr<MenuItem> item;  // null for a separator
};

class Menu {
 public:
  static Result<std::shared_ptr<Menu>> create(std::vector<MenuEntry> entries);
  ~Menu();
  GtkMenu* gtk_menu() const { return menu_; }
  const std::vector<MenuEntry>& entries() const { return entries_; }
  // Called on the main thread with the id of the chosen item.
  void on_activate(std::function<void(const std::string&)> handler);

 private:
  Menu() = default;
  GtkMenu* menu_ = nullptr;
  std::vector<MenuEntry> entries_;
  std::shared_ptr<std::function<void(const std::string&)>> handler_ =
      std::make_shared<std::function<void(const std::string&)>>();
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };
enum class IconEventKind { Click, DoubleClick, Enter, Move, Leave };
struct IconEvent {
  IconEventKind kind;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Released;
};

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes a PNG into RGBA pixels.
Result<RgbaImage> decode_png(const std::uint8_t* data, std::size_t size);

struct TrayOptions {
  std::string id;
  std::optional<RgbaImage> icon;
  std::string tooltip;
  std::shared_ptr<Menu> menu;
  bool menu_on_left_click = true;
  std::optional<std::string> title;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const IconEvent&)> on_icon;
  std::string icon_dir;  // where the icon file is written for the indicator
};

class TrayIcon {
 public:
  // Main thread only. Stops the process when no indicator library loads.
  static Result<std::unique_ptr<TrayIcon>> create(TrayOptions options);
  ~TrayIcon();
  const std::string& id() const { return id_; }
  // Main thread only. The indicator shows no tooltip; it is kept for
  // backends that do.
  void set_tooltip(std::string tooltip);
  const std::string& tooltip() const { return tooltip_; }

 private:
  TrayIcon() = default;
  std::string id_;
  void* indicator_ = nullptr;
  std::shared_ptr<Menu> menu_;
  std::function<void(const IconEvent&)> on_icon_;
  std::string tooltip_;
};

}  // namespace platform::tray
