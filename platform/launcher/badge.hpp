// The launcher badge (the count on the application's launcher icon) through
// libunity, loaded at run time on the first request. Without the library, or
// without a launcher that speaks its protocol, nothing happens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::launcher {

// Shows `count` on the launcher entry of `desktop_id` (such as
// "App.desktop"), or hides the badge for nullopt. Fails silently.
//
// libunity works on the default main context, so the change is made there:
// at once when called on the thread that owns it (the GTK main thread while
// its loop runs), else queued to it.
void set_badge(const std::string& desktop_id, std::optional<std::int64_t> count);

}  // namespace platform::launcher
