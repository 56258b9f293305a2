/*
 * Looks a call's name up in a fixed table and hands the call over to the matching function, which
 * then has to answer it.
 */
#include "src/commands/dispatch.hpp"

#include <string_view>
#include <utility>

#include "src/commands/entries.hpp"

namespace kewo {

namespace {

struct Command {
  std::string_view name;
  void (*entry)(platform::App&, platform::ipc::Invocation&&);
};

// A command can be reached through this dispatcher only if it has a row here; declaring it in
// entries.hpp is not enough.
constexpr Command kCommands[] = {
    {"desktop_info", commands::desktop_info},
    {"set_unread", commands::set_unread},
    {"set_tray_labels", commands::set_tray_labels},
    {"notify", commands::notify},
    {"notify_permission", commands::notify_permission},
    {"open_external", commands::open_external},
    {"take_links", commands::take_links},
    {"keychain_get", commands::keychain_get},
    {"keychain_set", commands::keychain_set},
    {"keychain_delete", commands::keychain_delete},
    {"autostart_set", commands::autostart_set},
    {"update_check", commands::update_check},
    {"update_install", commands::update_install},
};

}  // namespace

bool handle_invoke(platform::App& app, platform::ipc::Invocation&& call) {
  for (const auto& command : kCommands) {
    // The comparison is case-sensitive, and the call is moved only after a match, so a miss leaves
    // it intact.
    if (command.name == call.command) {
      command.entry(app, std::move(call));
      return true;
    }
  }
  return false;
}

}  // namespace kewo
