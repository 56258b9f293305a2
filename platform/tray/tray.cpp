/*
 * Builds GTK menus and shows them on a tray icon through an indicator library that is opened with
 * dlopen. A click travels from GTK's activate signal through a closure holding the item's id to
 * the one handler its menu shares among its items. TrayIcon::create runs on the main thread: it
 * loads the library, writes the icon to a PNG file, since the indicator takes icons by name, then
 * attaches the menu and turns the indicator active last. The tray icon shares ownership of its
 * menu, so the GTK menu stays alive while the indicator uses it.
 */
#include "platform/tray/tray.hpp"

#include <gtk/gtk.h>

#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/glib.hpp"
#include "platform/core/identity.hpp"
#include "platform/core/runtime.hpp"

namespace platform::tray {

// ---- menu ------------------------------------------------------------------

namespace {
// Data for one item's signal closure. The weak pointer keeps the closure from prolonging the
// handler's life: once the menu has gone, lock() fails and an activation does nothing.
struct ActivateContext {
  std::weak_ptr<std::function<void(const std::string&)>> handler;
  std::string id;
};
void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* c = static_cast<ActivateContext*>(data);
  // The locked pointer keeps the function object alive during the call. The function is empty
  // until on_activate has been called, hence the second test.
  if (auto h = c->handler.lock(); h && *h) (*h)(c->id);
}
// GObject calls this when it drops the closure, which pairs it with the new in Menu::create.
void free_activate_context(gpointer data, GClosure*) { delete static_cast<ActivateContext*>(data); }
}  // namespace

Result<std::shared_ptr<MenuItem>> MenuItem::create(std::string id, const std::string& text, bool enabled) {
  std::shared_ptr<MenuItem> item(new MenuItem());
  item->id_ = std::move(id);
  item->widget_ = gtk_menu_item_new_with_label(text.c_str());
  if (!item->widget_) return fail("failed to create the menu item `" + item->id_ + "`");
  // New widgets have a floating reference. Sinking it makes this object an owner, so the widget
  // stays valid for MenuItem whatever the menu does with its own reference.
  g_object_ref_sink(item->widget_);
  gtk_widget_set_sensitive(item->widget_, enabled);
  gtk_widget_show(item->widget_);
  return item;
}

MenuItem::~MenuItem() {
  if (widget_) g_object_unref(widget_);
}

std::string MenuItem::text() const {
  std::string out;
  run_on_main_sync([&] {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget_));
    // The label belongs to the widget and may be freed when the text changes, so it is copied
    // while still on the main thread.
    out = label ? label : "";
  });
  return out;
}

Result<void> MenuItem::set_text(const std::string& text) {
  // Capturing by reference works because the call returns only after the lambda has run.
  run_on_main_sync([&] { gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), text.c_str()); });
  return {};
}

Result<std::shared_ptr<Menu>> Menu::create(std::vector<MenuEntry> entries) {
  std::shared_ptr<Menu> menu(new Menu());
  GtkWidget* widget = gtk_menu_new();
  if (!widget) return fail("failed to create the menu");
  menu->menu_ = GTK_MENU(widget);
  g_object_ref_sink(widget);
  for (const auto& entry : entries) {
    // A null item stands for a separator. No reference to it is kept here: appending hands its
    // floating reference to the menu.
    if (!entry.item) {
      GtkWidget* separator = gtk_separator_menu_item_new();
      gtk_widget_show(separator);
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), separator);
      continue;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(widget), entry.item->widget());
    // The handler lives as long as the menu; the id is copied into the closure.
    auto* ctx = new ActivateContext{menu->handler_, entry.item->id()};
    g_signal_connect_data(entry.item->widget(), "activate", G_CALLBACK(on_item_activate), ctx, free_activate_context,
                          GConnectFlags(0));
  }
  // Moved only after the loop has read the entries. Keeping them holds the items alive as long as
  // the menu.
  menu->entries_ = std::move(entries);
  return menu;
}

Menu::~Menu() {
  if (menu_) {
    // Destroying makes other holders let go of the menu; the unref then drops the reference sunk
    // in create.
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
}

// Writes through the shared pointer, so closures connected earlier see the new handler. A second
// call replaces the first handler.
void Menu::on_activate(std::function<void(const std::string&)> handler) { *handler_ = std::move(handler); }

// ---- images ----------------------------------------------------------------

Result<RgbaImage> decode_png(const std::uint8_t* data, std::size_t size) {
  glib::Error error;
  // The stream reads the caller's bytes without copying them, so they must stay valid until
  // decoding ends, which happens within this call.
  glib::Object<GInputStream> stream(g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr));
  glib::Object<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_stream(stream.get(), nullptr, error.out()));
  if (!pixbuf) return fail("failed to decode the tray image: " + error.message("unknown"));
  // Both branches yield a reference of their own, so rgba_owner can release it either way. An
  // image without alpha gets an opaque channel, with no colour made transparent.
  glib::Object<GdkPixbuf> rgba_owner(gdk_pixbuf_get_has_alpha(pixbuf.get())
                                         ? GDK_PIXBUF(g_object_ref(pixbuf.get()))
                                         : gdk_pixbuf_add_alpha(pixbuf.get(), FALSE, 0, 0, 0));
  GdkPixbuf* rgba = rgba_owner.get();
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  // Rows in a pixbuf may be padded, while the result is packed, so they are copied one at a time.
  // At width 3 a row has 12 bytes; with a stride of 16, row 1 is read at offset 16 and written at
  // 12.
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4, pixels + y * stride,
                static_cast<std::size_t>(image.width) * 4);
  }
  return image;
}

// ---- the indicator library -------------------------------------------------

namespace {

// Entry points looked up at run time; null means the library lacks the symbol. The first three are
// required at load, while set_icon_full and set_title may be null and must be tested before use.
struct Indicator {
  void* (*app_indicator_new)(const char*, const char*, int) = nullptr;
  void (*set_status)(void*, int) = nullptr;
  void (*set_menu)(void*, GtkMenu*) = nullptr;
  void (*set_icon_full)(void*, const char*, const char*) = nullptr;
  void (*set_title)(void*, const char*) = nullptr;
};

// These two take the place of the library's own enum constants, whose header is not included, so
// they must keep its numeric values.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

const Indicator& indicator_library() {
  // The lookup runs once, on first use. The handle is never closed, so the function pointers stay
  // valid for the rest of the process.
  static const Indicator lib = [] {
    static const char* const names[] = {"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                        "libayatana-appindicator3.so", "libappindicator3.so"};
    void* handle = nullptr;
    for (const char* name : names) {
      // RTLD_NOW resolves symbols while loading, so a library with missing dependencies fails here
      // and the next name is tried. RTLD_LOCAL keeps its symbols out of later lookups by other
      // libraries.
      handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (handle) break;
    }
    if (!handle) {
      report(
          "no tray support: none of libayatana-appindicator3.so.1, libappindicator3.so.1, "
          "libayatana-appindicator3.so, libappindicator3.so could be loaded");
      std::abort();
    }
    Indicator l;
    l.app_indicator_new = reinterpret_cast<decltype(l.app_indicator_new)>(dlsym(handle, "app_indicator_new"));
    l.set_status = reinterpret_cast<decltype(l.set_status)>(dlsym(handle, "app_indicator_set_status"));
    l.set_menu = reinterpret_cast<decltype(l.set_menu)>(dlsym(handle, "app_indicator_set_menu"));
    l.set_icon_full = reinterpret_cast<decltype(l.set_icon_full)>(dlsym(handle, "app_indicator_set_icon_full"));
    l.set_title = reinterpret_cast<decltype(l.set_title)>(dlsym(handle, "app_indicator_set_title"));
    if (!l.app_indicator_new || !l.set_status || !l.set_menu) {
      report("no tray support: the indicator library lacks app_indicator_new");
      std::abort();
    }
    return l;
  }();
  return lib;
}

// Writes the icon as a PNG file the indicator can name; false when it cannot.
bool write_icon_file(const RgbaImage& image, const std::string& path) {
  // The pixbuf below trusts the given width and height, so the buffer must match them exactly: a 2
  // by 2 image needs 16 bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return false;
  }
  if (g_mkdir_with_parents(glib::Text(g_path_get_dirname(path.c_str())).get(), 0700) != 0) return false;
  // Borrows the pixels without copying, so image must outlive the pixbuf.
  glib::Object<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                          image.height, image.width * 4, nullptr, nullptr));
  // Saved under a temporary name and then renamed, so a reader of the final path sees the old file
  // or the complete new one, never half of one.
  const std::string tmp = path + ".tmp";
  return gdk_pixbuf_save(pixbuf.get(), tmp.c_str(), "png", nullptr, nullptr) &&
         g_rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayOptions options) {
  assert_main_thread();
  const Indicator& lib = indicator_library();
  // The indicator builds its bus proxies on the shared session connection
  // asynchronously and sometimes never registers when that connection is
  // still being made; have it ready first, and keep it for the process.
  static GDBusConnection* session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  (void)session_bus;
  std::unique_ptr<TrayIcon> icon(new TrayIcon());
  icon->id_ = options.id;
  icon->tooltip_ = options.tooltip;
  icon->menu_ = options.menu;
  icon->on_icon_ = std::move(options.on_icon);

  // The icon is named by its absolute file, never through an icon theme
  // path: without a StatusNotifier watcher the library falls back to an icon
  // of its own, and its theme-path search then reads past an array.
  const std::string icon_file = options.icon_dir + "/tray-" + options.id + ".png";
  // A missing or unwritable icon is not an error: the indicator is then created with an empty icon
  // name. Two icons with the same id and directory share one file.
  bool have_icon = options.icon && !options.icon_dir.empty() && write_icon_file(*options.icon, icon_file);

  icon->indicator_ =
      lib.app_indicator_new(options.id.c_str(), have_icon ? icon_file.c_str() : "", kCategoryApplicationStatus);
  if (!icon->indicator_) return fail("failed to create the tray icon `" + options.id + "`");
  if (have_icon && lib.set_icon_full) lib.set_icon_full(icon->indicator_, icon_file.c_str(), options.id.c_str());
  if (options.title && lib.set_title) lib.set_title(icon->indicator_, options.title->c_str());
  if (icon->menu_) {
    // Installed only when given, so a handler already set on the menu stays in place otherwise.
    if (options.on_menu) icon->menu_->on_activate(options.on_menu);
    lib.set_menu(icon->indicator_, icon->menu_->gtk_menu());
  }
  // An indicator stays hidden until it is made active, so this comes last, once icon, title and
  // menu are set.
  lib.set_status(icon->indicator_, kStatusActive);
  return icon;
}

TrayIcon::~TrayIcon() {
  assert_main_thread();
  // Runs before the members are destroyed, so the menu is still held while the indicator lets go
  // of it.
  if (indicator_) g_object_unref(indicator_);
}

void TrayIcon::set_tooltip(std::string tooltip) {
  assert_main_thread();
  tooltip_ = std::move(tooltip);
}

}  // namespace platform::tray
