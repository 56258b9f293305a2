/*
 * Collects the updater's settings from the application in init(), which must run first, and makes
 * a new Updater from them on each request.
 */
#include "platform/plugins/updater/plugin.hpp"

namespace platform::plugins {

Result<void> UpdaterPlugin::init(App& app, const nlohmann::json& config) {
  config_ = config;
  options_.current_version = app.context().package.version;
  options_.user_agent = app.context().package.package_name + "/" + options_.current_version;
  auto kind = updater::parse_package_kind(app.context().package_kind);
  // An unrecognised kind does not fail init(); as unknown, it leaves just the general platform
  // name to look for.
  options_.package_kind = kind ? *kind : updater::PackageKind::unknown;
  return {};
}

Result<updater::Updater> UpdaterPlugin::build() const { return updater::Updater::build(config_, options_); }

UpdaterPlugin::Builder UpdaterPlugin::builder() const {
  return [config = config_, options = options_] { return updater::Updater::build(config, options); };
}

}  // namespace platform::plugins
