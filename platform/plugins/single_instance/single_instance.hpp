// One running process per user session, over the session bus. A later
// launch hands its arguments and working directory to the running one.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/app.hpp"
#include "platform/core/loop_thread.hpp"

namespace platform::plugins {

// "a.b-c" -> "/a/b_c/SingleInstance" for the bus name "a.b-c.SingleInstance".
std::string single_instance_object_path(const std::string& identifier);

class SingleInstance final : public Plugin {
 public:
  // Runs on the plugin's own D-Bus thread.
  using Callback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
  explicit SingleInstance(Callback callback) : callback_(std::move(callback)) {}
  ~SingleInstance() override;

  std::string name() const override { return "single-instance"; }
  Result<void> init(App& app, const nlohmann::json& config) override;
  void on_event(App& app, const RunEvent& event) override;

 private:
  Result<void> forward(GDBusConnection* connection, const std::vector<std::string>& args);
  void serve_thread();
  void release();

  Callback callback_;
  App* app_ = nullptr;
  std::string bus_name_;
  std::string object_path_;
  glib::Object<GDBusConnection> connection_;
  guint registration_ = 0;
  std::unique_ptr<LoopThread> thread_;
};

}  // namespace platform::plugins
