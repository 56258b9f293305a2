#include "platform/plugins/notification/notifier.hpp"

#include <gio/gio.h>

#include <vector>

#include "platform/core/glib.hpp"
#include "platform/core/loop_thread.hpp"
#include "platform/core/program.hpp"
#include "platform/core/text.hpp"

namespace platform::notification {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A server that never answers must not pile up calls for long.
constexpr int kCallTimeoutMs = 10000;
// How long shutdown waits for queued messages to be written.
constexpr guint kFlushTimeoutMs = 1000;

struct Message {
  std::string app;
  std::string summary;
  std::string body;
};

// Servers that list "body-markup" read the body as markup.
constexpr std::string_view kBodyMarkup = "body-markup";

void on_notify_done(GObject* source, GAsyncResult* res, gpointer) {
  glib::Error error;
  glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out()));
}

}  // namespace

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string program_name_from_exe_link(std::string_view link) {
  constexpr std::string_view deleted = " (deleted)";
  if (link.size() > deleted.size() && link.substr(link.size() - deleted.size()) == deleted)
    link.remove_suffix(deleted.size());
  const auto slash = link.rfind('/');
  if (slash != std::string_view::npos) link.remove_prefix(slash + 1);
  return std::string(link);
}

std::string program_file_name() {
  std::string name;
  if (auto link = executable_path()) name = program_name_from_exe_link(*link);
  if (name.empty() && g_get_prgname()) name = g_get_prgname();
  return name;
}

// The sender thread: its own main context, so replies are dispatched whether
// or not the caller's thread runs a loop.
struct Notifier::Sender {
  LoopThread thread{"notify"};
  // Everything below is touched only on the sender thread.
  glib::Object<GDBusConnection> bus;
  guint owner_subscription = 0;
  // Whether the server reads bodies as markup: asked once per server (a new
  // owner of the name is asked again); messages wait while the answer is out.
  enum class Caps { Unknown, Asking, Known };
  Caps caps = Caps::Unknown;
  bool markup = false;
  unsigned caps_generation = 0;
  unsigned asked_generation = 0;
  std::vector<Message> waiting;
  bool shutting_down = false;

  ~Sender() {
    // Whichever comes first: everything written, or the time is up.
    thread.post([this] { begin_shutdown(); });
    thread.join();
    drop_bus();
  }

  void drop_bus() {
    if (!bus) return;
    if (owner_subscription) g_dbus_connection_signal_unsubscribe(bus.get(), owner_subscription);
    owner_subscription = 0;
    bus.reset();
    caps = Caps::Unknown;
    ++caps_generation;
  }

  GDBusConnection* connection() {
    // Connecting may block; it blocks only this thread. A failure is retried
    // with the next message, since the bus may come up later.
    if (bus && g_dbus_connection_is_closed(bus.get())) drop_bus();  // the bus went away
    if (!bus) {
      bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
      if (bus) {
        owner_subscription = g_dbus_connection_signal_subscribe(
            bus.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            kService, G_DBUS_SIGNAL_FLAGS_NONE, &Sender::on_owner_changed, this, nullptr);
      }
    }
    return bus.get();
  }

  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                               gpointer data) {
    auto* self = static_cast<Sender*>(data);
    ++self->caps_generation;
    if (self->caps == Caps::Known) self->caps = Caps::Unknown;
  }

  void post(GDBusConnection* conn, const Message& m) {
    const std::string body = markup ? escape_markup(m.body) : m.body;
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* args = g_variant_new("(susssasa{sv}i)", m.app.c_str(), guint32{0}, m.app.c_str(), m.summary.c_str(),
                                   body.c_str(), &actions, &hints, gint32{-1});
    g_dbus_connection_call(conn, kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &on_notify_done, nullptr);
  }

  void send(Message m) {
    GDBusConnection* conn = connection();
    if (!conn) return;
    if (caps == Caps::Known) {
      post(conn, m);
      return;
    }
    waiting.push_back(std::move(m));
    if (caps == Caps::Unknown) {
      caps = Caps::Asking;
      asked_generation = caps_generation;
      g_dbus_connection_call(conn, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                             G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &Sender::on_capabilities, this);
    }
  }

  static void on_capabilities(GObject* source, GAsyncResult* res, gpointer data) {
    auto* self = static_cast<Sender*>(data);
    glib::Error error;
    glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, error.out()));
    // Without an answer the body is escaped: text shown with its entities
    // spelled out is better than markup the page never meant.
    bool markup = true;
    if (reply) {
      markup = false;
      GVariantIter* iter = nullptr;
      const gchar* cap = nullptr;
      g_variant_get(reply.get(), "(as)", &iter);
      const glib::VariantIter owned(iter);
      while (g_variant_iter_next(iter, "&s", &cap)) {
        if (kBodyMarkup == cap) markup = true;
      }
    }
    if (self->caps == Caps::Asking) {
      // An answer from a server that has since gone is used once, not kept.
      self->caps = reply && self->asked_generation == self->caps_generation ? Caps::Known : Caps::Unknown;
    }
    self->markup = markup;
    std::vector<Message> waiting;
    waiting.swap(self->waiting);
    if (self->bus) {
      for (const auto& m : waiting) self->post(self->bus.get(), m);
      if (self->shutting_down) self->flush_and_quit();
    }
  }

  void begin_shutdown() {
    if (!bus) {
      thread.quit();
      return;
    }
    // Each holds the loop, since the other may end it first. Messages waiting
    // for the server's capabilities are written once they are known.
    shutting_down = true;
    GSource* timer = g_timeout_source_new(kFlushTimeoutMs);
    g_source_set_callback(timer, &Sender::quit_loop, g_main_loop_ref(thread.loop()),
                          reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
    g_source_attach(timer, thread.context());
    g_source_unref(timer);
    if (waiting.empty()) flush_and_quit();
  }

  void flush_and_quit() {
    g_dbus_connection_flush(bus.get(), nullptr, &Sender::on_flushed, g_main_loop_ref(thread.loop()));
  }

  static void on_flushed(GObject* source, GAsyncResult* res, gpointer loop) {
    g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), res, nullptr);
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    g_main_loop_unref(static_cast<GMainLoop*>(loop));
  }

  static gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }
};

Notifier::Notifier(const std::string& app_name)
    : app_name_(text::to_valid_utf8(app_name.empty() ? program_file_name() : app_name)) {}

Notifier::~Notifier() = default;

Result<void> Notifier::notify(std::string_view summary, std::string_view body) {
  Sender* sender;
  {
    std::lock_guard lock(start_mutex_);
    if (!sender_) sender_ = std::make_unique<Sender>();
    sender = sender_.get();
  }
  // D-Bus strings must be valid UTF-8; anything else would abort the call.
  sender->thread.post(
      [sender, m = Message{app_name_, text::to_valid_utf8(summary), text::to_valid_utf8(body)}] { sender->send(m); });
  return {};
}

}  // namespace platform::notification
