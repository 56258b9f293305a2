/*
 * Fills the login item from the application's name and program path plus the constructor's
 * arguments.
 */
#include "platform/plugins/autostart/plugin.hpp"

namespace platform::plugins {

Result<void> AutostartPlugin::init(App& app, const nlohmann::json&) {
  autostart_.entry_name = app.context().product_name;
  autostart_.program_path = app.program_path();
  autostart_.args = args_;
  return {};
}

}  // namespace platform::plugins
