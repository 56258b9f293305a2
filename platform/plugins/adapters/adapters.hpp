// The desktop services as plugins of the application.
#pragma once

#include <functional>
#include <memory>

#include "platform/app/app.hpp"
#include "platform/plugins/autostart/autostart.hpp"
#include "platform/plugins/deep_link/deep_link.hpp"
#include "platform/plugins/notification/notifier.hpp"
#include "platform/plugins/updater/updater.hpp"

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

class NotificationPlugin final : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  Result<void> init(App& app, const nlohmann::json& config) override;
  notification::Notifier& notifier() { return *notifier_; }

 private:
  std::unique_ptr<notification::Notifier> notifier_;
};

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

class OpenerPlugin final : public Plugin {
 public:
  std::string name() const override { return "opener"; }
  Result<void> init(App& app, const nlohmann::json& config) override;
  // The link-click script: outside links ask the plugin to open them.
  std::string page_script() const override;
  Result<void> open_url(std::string_view url) const;
};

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
