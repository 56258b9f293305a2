/*
 * Registers the desktop plugins on the builder, handing over ownership of each one.
 */
#include "src/plugins.hpp"

#include "platform/plugins/autostart/plugin.hpp"
#include "platform/plugins/deep_link/plugin.hpp"
#include "platform/plugins/notification/plugin.hpp"
#include "platform/plugins/opener/plugin.hpp"
#include "platform/plugins/updater/plugin.hpp"
#include "platform/plugins/window_state/window_state.hpp"

namespace kewo {

// Size, position, maximized, decorations and fullscreen; never visibility,
// which the shell decides alone.
constexpr std::uint32_t kWindowStateFlags = 55;

// Each call constructs and adds a full new set, so one call per builder is enough.
void add_desktop_plugins(platform::Builder& builder) {
  using namespace platform::plugins;
  builder.plugin(std::make_unique<DeepLinkPlugin>());
  builder.plugin(std::make_unique<WindowStatePlugin>(kWindowStateFlags, ".window-state.json"));
  builder.plugin(std::make_unique<NotificationPlugin>());
  // The argument is the one has_hidden_flag looks for during setup, so the two spellings must stay
  // equal for a login start to leave the window hidden.
  builder.plugin(std::make_unique<AutostartPlugin>(std::vector<std::string>{"--hidden"}));
  builder.plugin(std::make_unique<UpdaterPlugin>());
  builder.plugin(std::make_unique<OpenerPlugin>());
}

}  // namespace kewo
