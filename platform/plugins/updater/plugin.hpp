// The updater as a plugin of the application.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/app.hpp"
#include "platform/plugins/updater/updater.hpp"

namespace platform::plugins {

class UpdaterPlugin final : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  Result<void> init(App& app, const nlohmann::json& config) override;
  // A fresh updater from the configuration section, for one check or install.
  Result<updater::Updater> build() const;
  // The same from a copy of the settings, for work that may outlive the plugin.
  using Builder = std::function<Result<updater::Updater>()>;
  Builder builder() const;

 private:
  nlohmann::json config_;
  updater::UpdaterOptions options_;
};

}  // namespace platform::plugins
