// Start at login: an XDG autostart entry in ~/.config/autostart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::autostart {

// Quotes one value for the Exec key of a desktop entry. A value without
// reserved characters is kept as it is (with "%" doubled); any other value
// is double-quoted with the escapes of the Desktop Entry Specification.
std::string exec_quote(std::string_view value);

// The whole entry: eight lines joined by "\n", no line feed after the last.
std::string entry_text(std::string_view entry_name, std::string_view program_path,
                       const std::vector<std::string>& args);

struct Autostart {
  std::string entry_name;
  std::string program_path;
  std::vector<std::string> args;

  // "<home>/.config/autostart/<entry_name>.desktop", in the home folder
  // itself (never under XDG_CONFIG_HOME); "Failed to find home directory"
  // when there is none.
  Result<std::string> entry_path() const;
  // Writes the entry atomically, creating its folders.
  Result<void> enable() const;
  // Removes the entry; an absent entry is fine.
  Result<void> disable() const;
  // Whether the entry file exists.
  Result<bool> is_enabled() const;
};

}  // namespace platform::autostart
