// Command entries: extract the arguments, run the body, answer the call.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/app/app.hpp"
#include "src/commands/args.hpp"

namespace kewo::commands {

using platform::App;
using platform::ipc::Invocation;

// The payload as argument extraction sees it.
inline args::Payload payload_of(const Invocation& call) {
  return call.payload.is_bytes ? args::Payload::bytes() : args::Payload(call.payload.json);
}

// Answers with the body's value (null for none) or its error text.
inline void answer(Invocation& call, platform::Result<nlohmann::ordered_json> result) {
  if (result) {
    call.responder->resolve(*result);
  } else {
    call.responder->reject(std::move(result.error()));
  }
}

// The lanes of the blocking commands, each with its own few workers: a
// keyring prompt, a silent update server or a slow home folder holds up
// only its own kind of command, never the others or the page.
inline platform::Lane& keyring_lane() {
  static auto* lane = new platform::Lane("keyring", 4);
  return *lane;
}
inline platform::Lane& autostart_lane() {
  static auto* lane = new platform::Lane("autostart", 2);
  return *lane;
}
inline platform::Lane& update_lane() {
  static auto* lane = new platform::Lane("updates", 4);
  return *lane;
}

// Moves the whole call into a task on `lane`. The task may outlive the
// application (exit leaves stuck tasks behind), so `fn` holds by value
// whatever it needs and never the application itself.
template <class Fn>
void run_as_task(platform::Lane& lane, Invocation&& call, Fn fn) {
  lane.spawn([call = std::move(call), fn = std::move(fn)]() mutable { fn(call); });
}

// Synchronous, on the main thread.
void desktop_info(App&, Invocation&&);
void set_unread(App&, Invocation&&);
void set_tray_labels(App&, Invocation&&);
void notify(App&, Invocation&&);
void notify_permission(App&, Invocation&&);
void open_external(App&, Invocation&&);
void take_links(App&, Invocation&&);
// Asynchronous: they move the call into a task.
void keychain_get(App&, Invocation&&);
void keychain_set(App&, Invocation&&);
void keychain_delete(App&, Invocation&&);
void autostart_set(App&, Invocation&&);
void update_check(App&, Invocation&&);
void update_install(App&, Invocation&&);

}  // namespace kewo::commands
