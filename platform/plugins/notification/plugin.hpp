// Desktop notifications as a plugin of the application.
#pragma once

#include <memory>
#include <string>

#include "platform/app/app.hpp"
#include "platform/plugins/notification/notifier.hpp"

namespace platform::plugins {

class NotificationPlugin final : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  Result<void> init(App& app, const nlohmann::json& config) override;
  // Call only after init(), since notifier_ is null until then. The reference ends with the
  // plugin, or when another init() replaces the Notifier.
  notification::Notifier& notifier() { return *notifier_; }

 private:
  std::unique_ptr<notification::Notifier> notifier_;
};

}  // namespace platform::plugins
