/*
 * Connects the opener to the application's plugin interface, supplying the link-click script and
 * passing addresses straight to `opener::open_url`, without any state or setup.
 */
#include "platform/plugins/opener/plugin.hpp"

#include "platform/scripts/page_scripts.hpp"

namespace platform::plugins {

Result<void> OpenerPlugin::init(App&, const nlohmann::json&) { return {}; }

std::string OpenerPlugin::page_script() const { return std::string(scripts::opener_click); }

Result<void> OpenerPlugin::open_url(std::string_view url) const { return opener::open_url(url); }

}  // namespace platform::plugins
