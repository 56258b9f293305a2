/*
 * Creates the DeepLink service from the configuration and registers its schemes on a worker;
 * without a service, registration does nothing.
 */
#include "platform/plugins/deep_link/plugin.hpp"

#include "platform/core/runtime.hpp"

namespace platform::plugins {

Result<void> DeepLinkPlugin::init(App& app, const nlohmann::json& config) {
  auto parsed = deep_link::parse_config(config);
  if (!parsed) return fail(std::move(parsed.error()));
  if (!*parsed) return {};
  deep_link_ = std::make_shared<deep_link::DeepLink>(std::move(**parsed));
  // Must precede start(), which may already send the event.
  deep_link_->set_emit(
      [&app](const std::string& event, const std::string& payload) { app.emit_global(event, payload); });
  deep_link_->start(app.args());
  return {};
}

void DeepLinkPlugin::register_schemes(const App& app) const {
  if (!deep_link_) return;
  auto program = deep_link::running_program(app.context().product_name);
  if (!program) return;
  // The task shares ownership, so the DeepLink stays alive until registration ends.
  spawn([link = deep_link_, program = std::move(*program)] { (void)link->register_all(program); });
}

}  // namespace platform::plugins
