#include "platform/launcher/badge.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

#include <map>

namespace platform::launcher {

namespace {

// The few libunity entry points we use, as its API documents them.
using GetForDesktopId = void* (*)(const char*);
using SetCount = void (*)(void*, gint64);
using SetCountVisible = void (*)(void*, gboolean);

struct Unity {
  GetForDesktopId get_for_desktop_id = nullptr;
  SetCount set_count = nullptr;
  SetCountVisible set_count_visible = nullptr;
};

// Loaded once, on the main context; null when no usable library exists.
const Unity* unity() {
  static const Unity* loaded = []() -> const Unity* {
    for (const char* name : {"libunity.so.4", "libunity.so.6", "libunity.so.9"}) {
      void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (!lib) continue;
      auto* u = new Unity{
          reinterpret_cast<GetForDesktopId>(dlsym(lib, "unity_launcher_entry_get_for_desktop_id")),
          reinterpret_cast<SetCount>(dlsym(lib, "unity_launcher_entry_set_count")),
          reinterpret_cast<SetCountVisible>(dlsym(lib, "unity_launcher_entry_set_count_visible")),
      };
      if (u->get_for_desktop_id && u->set_count && u->set_count_visible) return u;
      delete u;
      dlclose(lib);
    }
    return nullptr;
  }();
  return loaded;
}

// Everything below runs on the default main context.
struct State {
  // libunity reports a missing session bus with a critical message on
  // stderr, and would connect synchronously; so the bus is connected first,
  // without blocking, and libunity is used only once it is there.
  enum class Bus { unknown, connecting, ready } bus = Bus::unknown;
  std::map<std::string, std::optional<std::int64_t>> pending;  // latest request per desktop id
  std::map<std::string, void*> entries;  // kept for the process: libunity announces an entry while it lives
};

State& state() {
  static State s;
  return s;
}

void show(const std::string& desktop_id, std::optional<std::int64_t> count) {
  const Unity* u = unity();
  if (!u) return;
  void*& entry = state().entries[desktop_id];
  if (!entry) entry = u->get_for_desktop_id(desktop_id.c_str());
  if (!entry) return;
  if (count) u->set_count(entry, *count);
  u->set_count_visible(entry, count.has_value());
}

void on_bus(GObject*, GAsyncResult* res, gpointer) {
  State& s = state();
  GDBusConnection* conn = g_bus_get_finish(res, nullptr);
  auto pending = std::move(s.pending);
  s.pending.clear();
  if (!conn) {
    // No session bus: nothing to show; a later request tries again.
    s.bus = State::Bus::unknown;
    return;
  }
  // Held for the process, so libunity finds the same connection.
  s.bus = State::Bus::ready;
  for (const auto& [id, count] : pending) show(id, count);
}

struct Request {
  std::string desktop_id;
  std::optional<std::int64_t> count;
};

gboolean apply(gpointer data) {
  const auto* req = static_cast<const Request*>(data);
  State& s = state();
  switch (s.bus) {
    case State::Bus::ready:
      show(req->desktop_id, req->count);
      break;
    case State::Bus::connecting:
      s.pending[req->desktop_id] = req->count;
      break;
    case State::Bus::unknown:
      s.pending[req->desktop_id] = req->count;
      s.bus = State::Bus::connecting;
      g_bus_get(G_BUS_TYPE_SESSION, nullptr, &on_bus, nullptr);
      break;
  }
  return G_SOURCE_REMOVE;
}

void free_request(gpointer data) { delete static_cast<Request*>(data); }

}  // namespace

void set_badge(const std::string& desktop_id, std::optional<std::int64_t> count) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &apply, new Request{desktop_id, count}, &free_request);
}

}  // namespace platform::launcher
