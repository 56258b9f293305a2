// XDG base directories.
#pragma once

#include <optional>
#include <string>

namespace platform::xdg {

// The home directory: HOME when set and not empty, else the password
// database entry of the real user. Thread-safe.
std::optional<std::string> home();
// `value` when it is set, non-empty and absolute; else `home` joined with
// `fallback`; nothing when neither is there.
std::optional<std::string> resolve_base_dir(const std::optional<std::string>& value,
                                            const std::optional<std::string>& home, const char* fallback);
// XDG_<NAME> when set, non-empty and absolute; else home() joined with `fallback`.
std::optional<std::string> base_dir(const char* variable, const char* fallback);
inline std::optional<std::string> data_home() { return base_dir("XDG_DATA_HOME", ".local/share"); }
inline std::optional<std::string> config_home() { return base_dir("XDG_CONFIG_HOME", ".config"); }
inline std::optional<std::string> cache_home() { return base_dir("XDG_CACHE_HOME", ".cache"); }
// XDG_RUNTIME_DIR when set and absolute; it has no fallback.
std::optional<std::string> runtime_dir();

}  // namespace platform::xdg
