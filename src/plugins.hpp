// The desktop plugins the shell registers after the single-instance guard.
#pragma once

#include "platform/app/app.hpp"

namespace kewo {

// Deep links, window state, notifications, start at login, updater and
// external opener, in that order.
void add_desktop_plugins(platform::Builder& builder);

}  // namespace kewo
