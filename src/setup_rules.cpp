/*
 * Decides by scheme and host where the main page may go, and looks for the hidden option, with no
 * state of its own.
 */
#include "src/setup_rules.hpp"

#include <algorithm>

#include "src/manifest/identity.hpp"

namespace kewo {

bool allow_navigation(const platform::url::Url& address, bool development) {
  const auto scheme = address.scheme();
  const auto host = address.host();
  const auto& id = manifest::identity();
  // The content scheme is settled here: localhost passes and another host is refused, without
  // reaching the web rules.
  if (scheme == id.scheme) return host == "localhost";
  if (scheme == "https") return host == id.local_host();
  if (scheme == "http") {
    if (host == id.local_host()) return true;
    return development && host == "localhost" && address.port() == kDevServerPort;
  }
  return false;
}

bool has_hidden_flag(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "--hidden"; });
}

}  // namespace kewo
