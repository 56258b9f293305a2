// The external opener as a plugin of the application.
#pragma once

#include <memory>
#include <string>

#include "platform/app/app.hpp"
#include "platform/plugins/opener/opener.hpp"

namespace platform::plugins {

class OpenerPlugin final : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  Result<void> init(App& app, const nlohmann::json& config) override;
  // The link-click script: outside links ask the plugin to open them.
  std::string page_script() const override;
  Result<void> open_url(std::string_view url) const;
};

}  // namespace platform::plugins
