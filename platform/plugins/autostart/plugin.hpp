// The login item as a plugin of the application.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/app.hpp"
#include "platform/plugins/autostart/autostart.hpp"

namespace platform::plugins {

// The arguments for the login start are fixed at construction, while the name and program path
// arrive with init. Until then autostart() returns an item with an empty name, whose operations
// fail.
class AutostartPlugin final : public Plugin {
 public:
  explicit AutostartPlugin(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string name() const override { return "autostart"; }
  Result<void> init(App& app, const nlohmann::json& config) override;
  const autostart::Autostart& autostart() const { return autostart_; }

 private:
  std::vector<std::string> args_;
  autostart::Autostart autostart_;
};

}  // namespace platform::plugins
