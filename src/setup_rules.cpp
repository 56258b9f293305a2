#include "src/setup_rules.hpp"

#include <algorithm>

#include "platform/core/origins.hpp"

namespace kewo {

bool allow_navigation(const platform::url::Url& address, bool development) {
  const auto scheme = address.scheme();
  const auto host = address.host();
  if (scheme == platform::kContentScheme) return host == "localhost";
  if (scheme == "https") return host == platform::kContentLocalHost;
  if (scheme == "http") {
    if (host == platform::kContentLocalHost) return true;
    return development && host == "localhost" && address.port() == kDevServerPort;
  }
  return false;
}

bool has_hidden_flag(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--hidden"; });
}

}  // namespace kewo
