// Where links reach the shell: at start, from the deep-link plugin's event and
// from a second launch. Each accepted link is queued in PendingLinks, the
// main window comes forward and the page hears `kewo:links`.
#pragma once

#include <string>
#include <vector>

#include "platform/app/app.hpp"
#include "src/links.hpp"

namespace kewo {

// Setup steps: register the schemes, subscribe to the plugin's link event,
// then take in the plugin's current links and the process arguments.
void take_in_links_at_start(platform::App& app);

// The single-instance callback; runs on the plugin's D-Bus thread.
void on_second_instance(platform::App& app, std::vector<std::string> args, std::string cwd);

// Sends `kewo:links` (payload null) to the main window.
platform::Result<void> emit_links_event(platform::App& app);

}  // namespace kewo
