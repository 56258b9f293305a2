// XDG base directories.
#pragma once

#include <optional>
#include <string>

namespace platform::xdg {

// The home directory: HOME, else the password database.
std::optional<std::string> home();
// XDG_<NAME> when set, non-empty and absolute; else HOME joined with `fallback`.
std::optional<std::string> base_dir(const char* variable, const char* fallback);
inline std::optional<std::string> data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }
inline std::optional<std::string> config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }
inline std::optional<std::string> cache_home() { return base_dir("XDG_CACHE_HOME", ".cache"); }

}  // namespace platform::xdg
