// The updater's section of the plugin configuration.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::updater {

struct Settings {
  std::vector<std::string> endpoints;  // https addresses, possibly with {{placeholders}}
  std::string pubkey;                  // base64 of a minisign public-key file
};

// {"endpoints": [...], "pubkey": "...", "windows": {...}}; `windows` has no
// meaning on Linux and is ignored.
Result<Settings> parse_settings(const nlohmann::json& section);

// Whether the address uses https (scheme compared without case).
bool is_https_url(std::string_view url);

}  // namespace platform::updater
