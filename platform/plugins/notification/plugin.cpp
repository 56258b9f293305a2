/*
 * Creates the Notifier under its default name; the first notify() creates its Sender.
 */
#include "platform/plugins/notification/plugin.hpp"

namespace platform::plugins {

Result<void> NotificationPlugin::init(App&, const nlohmann::json&) {
  notifier_ = std::make_unique<notification::Notifier>();
  return {};
}

}  // namespace platform::plugins
