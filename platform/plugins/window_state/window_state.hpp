// Saves the flagged properties of every window at exit and restores them
// when the window is made.
#pragma once

#include <mutex>

#include "platform/app/app.hpp"
#include "platform/plugins/window_state/state_file.hpp"

namespace platform::plugins {

class WindowStatePlugin final : public Plugin {
 public:
  WindowStatePlugin(std::uint32_t flags, std::string file_name) : flags_(flags), file_name_(std::move(file_name)) {}
  std::string name() const override { return "window-state"; }
  Result<void> init(App& app, const nlohmann::json& config) override;
  void on_event(App& app, const RunEvent& event) override;
  const std::string& path() const { return path_; }

 private:
  void restore(Window& window);
  void track(Window& window);

  std::uint32_t flags_;
  std::string file_name_;
  std::string path_;
  WindowStates states_;
};

}  // namespace platform::plugins
