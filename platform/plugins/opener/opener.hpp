// Opens a URL with the desktop's default handler by starting the usual
// launchers in turn, each with an argument vector (never a shell).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::opener {

struct Launcher {
  std::string program;              // looked up on PATH
  std::vector<std::string> before;  // arguments before the URL
};

// xdg-open, then gio open, then the KDE openers.
std::span<const Launcher> default_launchers();

// Tries each launcher in turn: one that cannot be started, or that exits
// with a non-zero status within 250 ms (checked every 10 ms), has failed and
// the next is tried; exit status 0 or still running after 250 ms is success,
// and the launcher is left to run (and reaped when it ends). Blocks the
// caller at most 250 ms per launcher; runs no main loop meanwhile.
// Text that does not start with a scheme and ":" is refused unstarted, so no
// launcher takes it as an option ("-...") or as a file path.
Result<void> open_url(std::string_view url);
Result<void> open_url(std::string_view url, std::span<const Launcher> launchers);

}  // namespace platform::opener
