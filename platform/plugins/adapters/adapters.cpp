/*
 * Connects the desktop services to the application's plugin interface. Each init copies what its
 * service needs from the application or its configuration, and later calls work on that stored
 * state, so init has to come first. Slow or repeated work is handed copies or shared ownership,
 * which lets it run on after the plugin is gone.
 */
#include "platform/plugins/adapters/adapters.hpp"

#include "platform/plugins/opener/opener.hpp"
#include "platform/scripts/page_scripts.hpp"

namespace platform::plugins {

Result<void> DeepLinkPlugin::init(App& app, const nlohmann::json& config) {
  auto parsed = deep_link::parse_config(config);
  if (!parsed) return fail(std::move(parsed.error()));
  // Parsing can succeed with no value: the plugin then stays idle, with deep_link_ null.
  if (!*parsed) return {};
  deep_link_ = std::make_shared<deep_link::DeepLink>(std::move(**parsed));
  // Set before start, which may emit the launch link at once. The callback holds the application
  // by reference, so the application must outlive the link object.
  deep_link_->set_emit(
      [&app](const std::string& event, const std::string& payload) { app.emit_global(event, payload); });
  deep_link_->start(app.args());
  return {};
}

void DeepLinkPlugin::register_schemes(const App& app) const {
  if (!deep_link_) return;
  auto program = deep_link::running_program(app.context().product_name);
  if (!program) return;
  // The captured shared pointer keeps the link object alive until the worker ends.
  spawn([link = deep_link_, program = std::move(*program)] { (void)link->register_all(program); });
}

Result<void> NotificationPlugin::init(App&, const nlohmann::json&) {
  notifier_ = std::make_unique<notification::Notifier>();
  return {};
}

Result<void> AutostartPlugin::init(App& app, const nlohmann::json&) {
  autostart_.entry_name = app.context().product_name;
  autostart_.program_path = app.program_path();
  autostart_.args = args_;
  return {};
}

Result<void> OpenerPlugin::init(App&, const nlohmann::json&) { return {}; }

std::string OpenerPlugin::page_script() const { return std::string(scripts::opener_click); }

Result<void> OpenerPlugin::open_url(std::string_view url) const { return opener::open_url(url); }

Result<void> UpdaterPlugin::init(App& app, const nlohmann::json& config) {
  config_ = config;
  options_.current_version = app.context().package.version;
  options_.user_agent = app.context().package.package_name + "/" + options_.current_version;
  auto kind = updater::parse_package_kind(app.context().package_kind);
  // An unrecognised package kind becomes unknown and does not fail init.
  options_.package_kind = kind ? *kind : updater::PackageKind::unknown;
  return {};
}

// The configuration is only stored by init, so an error in it surfaces here.
Result<updater::Updater> UpdaterPlugin::build() const { return updater::Updater::build(config_, options_); }

UpdaterPlugin::Builder UpdaterPlugin::builder() const {
  return [config = config_, options = options_] { return updater::Updater::build(config, options); };
}

}  // namespace platform::plugins
