#include "platform/plugins/single_instance/single_instance.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace platform::plugins {

namespace {

constexpr const char* kInterface = "org.SingleInstance.DBus";
constexpr const char* kIntrospection =
    "<node><interface name='org.SingleInstance.DBus'>"
    "<method name='ExecuteCallback'><arg type='as' name='argv' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

std::string dbus_error_text(const glib::Error& error) {
  if (!error) return "unknown error";
  std::string text = error.message();
  if (glib::Text remote{g_dbus_error_get_remote_error(error.get())}) {
    g_dbus_error_strip_remote_error(error.get());
    text = std::string(remote.get()) + ": " + error.message();
  }
  return text;
}

std::string current_dir() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// org.freedesktop.DBus.RequestName reply codes.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

Result<guint32> request_name(GDBusConnection* connection, const std::string& name) {
  glib::Error error;
  glib::Variant reply(g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  if (!reply) return fail(dbus_error_text(error));
  guint32 code = 0;
  g_variant_get(reply.get(), "(u)", &code);
  return code;
}

}  // namespace

std::string single_instance_object_path(const std::string& identifier) {
  std::string path = "/";
  for (char c : identifier + ".SingleInstance") {
    path.push_back(c == '.' ? '/' : c == '-' ? '_' : c);
  }
  return path;
}

SingleInstance::~SingleInstance() { release(); }

Result<void> SingleInstance::init(App& app, const nlohmann::json&) {
  app_ = &app;
  bus_name_ = app.context().identifier + ".SingleInstance";
  object_path_ = single_instance_object_path(app.context().identifier);

  glib::Error error;
  if (glib::Text address{g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out())}) {
    connection_.reset(
        g_dbus_connection_new_for_address_sync(address.get(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, error.out()));
  }
  if (!connection_) return fail("single instance: failed to connect to the session bus: " + dbus_error_text(error));
  g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);

  // Serve the interface before claiming the name, so a launch that finds the
  // name taken always finds the method there too. Registered on the thread,
  // so method calls are dispatched there.
  thread_ = std::make_unique<LoopThread>("single-instance");
  thread_->run_and_wait([this] {
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<SingleInstance*>(data);
          if (g_strcmp0(method, "ExecuteCallback") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                       "unknown method");
            return;
          }
          GVariantIter* iter_out = nullptr;
          const gchar* cwd = nullptr;
          g_variant_get(params, "(as&s)", &iter_out, &cwd);
          glib::VariantIter iter(iter_out);
          std::vector<std::string> args;
          const gchar* arg = nullptr;
          while (g_variant_iter_next(iter.get(), "&s", &arg)) args.emplace_back(arg);
          std::string dir = cwd ? cwd : "";
          g_dbus_method_invocation_return_value(invocation, nullptr);
          if (self->callback_) self->callback_(*self->app_, std::move(args), std::move(dir));
        },
        nullptr,
        nullptr,
        {nullptr}};
    glib::DBusNodeInfo info(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
    registration_ = g_dbus_connection_register_object(connection_.get(), object_path_.c_str(), info->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
  });
  if (registration_ == 0) return fail("single instance: failed to export " + object_path_);

  auto code = request_name(connection_.get(), bus_name_);
  if (!code) return fail("single instance: failed to claim " + bus_name_ + ": " + code.error());
  if (*code == kPrimaryOwner || *code == kAlreadyOwner) return {};

  // Another instance runs: hand over and leave.
  auto forwarded = forward(connection_.get(), app.args());
  if (forwarded) {
    release();
    // The second launch ends here, before it starts any thread of its own.
    std::exit(0);  // NOLINT(concurrency-mt-unsafe)
  }
  // The owner may be exiting right now; then the name is free again.
  auto retry = request_name(connection_.get(), bus_name_);
  if (retry && (*retry == kPrimaryOwner || *retry == kAlreadyOwner)) return {};
  return fail("failed to forward arguments to the running instance: " + forwarded.error());
}

Result<void> SingleInstance::forward(GDBusConnection* connection, const std::vector<std::string>& args) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& a : args) {
    // D-Bus strings must be UTF-8. Repairing an argument that is not would
    // hand over a different text (a link the sender never gave), so it goes
    // as an empty one: its place in the list is kept, and nothing reads it
    // as a link, as in a first launch.
    const bool valid = g_utf8_validate_len(a.data(), a.size(), nullptr);
    g_variant_builder_add(&builder, "s", valid ? a.c_str() : "");
  }
  // The directory is only informative; a repaired one keeps the call valid.
  const glib::Text cwd(g_utf8_make_valid(current_dir().c_str(), -1));
  glib::Error error;
  glib::Variant reply(g_dbus_connection_call_sync(connection, bus_name_.c_str(), object_path_.c_str(), kInterface,
                                                  "ExecuteCallback", g_variant_new("(ass)", &builder, cwd.get()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error.out()));
  if (!reply) return fail(dbus_error_text(error));
  return {};
}

void SingleInstance::on_event(App&, const RunEvent& event) {
  // Let a restarted program claim the name.
  if (event.kind == RunEventKind::Exit) release();
}

void SingleInstance::release() {
  if (thread_) thread_->stop();
  if (connection_) {
    if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
    registration_ = 0;
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    connection_.reset();
  }
  thread_.reset();
}

}  // namespace platform::plugins
