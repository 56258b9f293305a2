// The deep-link service as a plugin of the application.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/app.hpp"
#include "platform/plugins/deep_link/deep_link.hpp"

namespace platform::plugins {

class DeepLinkPlugin final : public Plugin {
 public:
  std::string name() const override { return "deep-link"; }
  // Reads the configured schemes and records the link the program was started with.
  Result<void> init(App& app, const nlohmann::json& config) override;
  // Null when the configuration names no schemes.
  deep_link::DeepLink* deep_link() { return deep_link_.get(); }
  // Registers every configured scheme with the desktop, on a worker: it runs
  // external programs. Failures are dropped.
  void register_schemes(const App& app) const;

 private:
  std::shared_ptr<deep_link::DeepLink> deep_link_;
};

}  // namespace platform::plugins
