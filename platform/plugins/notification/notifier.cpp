#include "platform/plugins/notification/notifier.hpp"

#include <gio/gio.h>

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

void on_notify_done(GObject* source, GAsyncResult* res, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
}

}  // namespace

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
  if (gchar* link = g_file_read_link("/proc/self/exe", nullptr)) {
    name = program_name_from_exe_link(link);
    g_free(link);
  }
  if (name.empty() && g_get_prgname()) name = g_get_prgname();
  return name;
}

// The sender thread: its own main context, so replies are dispatched whether
// or not the caller's thread runs a loop.
struct Notifier::Sender {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GThread* thread = nullptr;
  GDBusConnection* bus = nullptr;  // touched only on the sender thread

  ~Sender() {
    if (thread) {
      g_main_context_invoke(context, &Sender::begin_shutdown, this);
      g_thread_join(thread);
    }
    if (bus) g_object_unref(bus);
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }

  Result<void> start() {
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    thread = g_thread_try_new("kewo-notify", &Sender::run, this, &error);
    if (!thread) {
      std::string text = "notification: cannot start the sender thread: ";
      text += error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return fail(std::move(text));
    }
    return {};
  }

  static gpointer run(gpointer data) {
    auto* self = static_cast<Sender*>(data);
    g_main_context_push_thread_default(self->context);
    g_main_loop_run(self->loop);
    g_main_context_pop_thread_default(self->context);
    return nullptr;
  }

  GDBusConnection* connection() {
    // Connecting may block; it blocks only this thread. A failure is retried
    // with the next message, since the bus may come up later.
    if (bus && g_dbus_connection_is_closed(bus)) g_clear_object(&bus);  // the bus went away
    if (!bus) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
  }

  static gboolean send(gpointer data) {
    auto* job = static_cast<std::pair<Sender*, Message>*>(data);
    Sender* self = job->first;
    const Message& m = job->second;
    if (GDBusConnection* conn = self->connection()) {
      GVariantBuilder actions, hints;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      GVariant* args = g_variant_new("(susssasa{sv}i)", m.app.c_str(), guint32{0}, m.app.c_str(), m.summary.c_str(),
                                     m.body.c_str(), &actions, &hints, gint32{-1});
      g_dbus_connection_call(conn, kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                             G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &on_notify_done, nullptr);
    }
    return G_SOURCE_REMOVE;
  }

  static void free_job(gpointer data) { delete static_cast<std::pair<Sender*, Message>*>(data); }

  static gboolean begin_shutdown(gpointer data) {
    auto* self = static_cast<Sender*>(data);
    if (!self->bus) {
      g_main_loop_quit(self->loop);
      return G_SOURCE_REMOVE;
    }
    // Whichever comes first: everything written, or the time is up. Each
    // holds the loop, since the other may end it first.
    g_dbus_connection_flush(self->bus, nullptr, &Sender::on_flushed, g_main_loop_ref(self->loop));
    GSource* timer = g_timeout_source_new(kFlushTimeoutMs);
    g_source_set_callback(timer, &Sender::quit_loop, g_main_loop_ref(self->loop),
                          reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
    g_source_attach(timer, self->context);
    g_source_unref(timer);
    return G_SOURCE_REMOVE;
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

Notifier::Notifier(std::string app_name)
    : app_name_(text::to_valid_utf8(app_name.empty() ? program_file_name() : app_name)) {}

Notifier::~Notifier() = default;

Result<void> Notifier::notify(std::string_view summary, std::string_view body) {
  {
    std::lock_guard lock(start_mutex_);
    if (!sender_) {
      auto sender = std::make_unique<Sender>();
      if (auto started = sender->start(); !started) return started;
      sender_ = std::move(sender);
    }
  }
  // D-Bus strings must be valid UTF-8; anything else would abort the call.
  auto* job = new std::pair<Sender*, Message>(
      sender_.get(), Message{app_name_, text::to_valid_utf8(summary), text::to_valid_utf8(body)});
  g_main_context_invoke_full(sender_->context, G_PRIORITY_DEFAULT, &Sender::send, job, &Sender::free_job);
  return {};
}

}  // namespace platform::notification
