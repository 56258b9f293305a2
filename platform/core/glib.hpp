// Owning handles for GLib values: each frees its value with the matching
// GLib call when it goes out of scope.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

namespace platform::glib {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

// Any GObject (GDBusConnection, GFile, GdkPixbuf, ...): g_object_unref.
template <class T>
using Object = std::unique_ptr<T, Deleter<g_object_unref>>;
// A gchar* owned by the caller: g_free.
using Text = std::unique_ptr<gchar, Deleter<g_free>>;
// A NULL-ended string vector: g_strfreev.
using Strv = std::unique_ptr<gchar*, Deleter<g_strfreev>>;
using Variant = std::unique_ptr<GVariant, Deleter<g_variant_unref>>;
using VariantIter = std::unique_ptr<GVariantIter, Deleter<g_variant_iter_free>>;
using HashTable = std::unique_ptr<GHashTable, Deleter<g_hash_table_unref>>;
using KeyFile = std::unique_ptr<GKeyFile, Deleter<g_key_file_free>>;
using Bytes = std::unique_ptr<GBytes, Deleter<g_bytes_unref>>;
using MainContext = std::unique_ptr<GMainContext, Deleter<g_main_context_unref>>;
using MainLoop = std::unique_ptr<GMainLoop, Deleter<g_main_loop_unref>>;
using Source = std::unique_ptr<GSource, Deleter<g_source_unref>>;
using DBusNodeInfo = std::unique_ptr<GDBusNodeInfo, Deleter<g_dbus_node_info_unref>>;

// Takes a new reference to an object the caller does not own.
template <class T>
Object<T> ref(T* p) {
  return Object<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

// A GError out-parameter that frees what it catches:
//   glib::Error error;
//   if (!g_file_get_contents(path, &data, &len, error.out())) return fail(error.message());
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  Error(Error&& o) noexcept : e_(std::exchange(o.e_, nullptr)) {}
  Error& operator=(Error&&) = delete;
  ~Error() { g_clear_error(&e_); }

  // For a function's GError** parameter; frees an error caught before.
  GError** out() {
    g_clear_error(&e_);
    return &e_;
  }
  GError* get() const { return e_; }
  const GError* operator->() const { return e_; }
  explicit operator bool() const { return e_ != nullptr; }
  bool matches(GQuark domain, int code) const { return g_error_matches(e_, domain, code); }
  // The error's message, or `otherwise` when there is none.
  std::string message(const char* otherwise = "unknown error") const {
    return e_ && e_->message ? std::string(e_->message) : std::string(otherwise);
  }

 private:
  GError* e_ = nullptr;
};

}  // namespace platform::glib
