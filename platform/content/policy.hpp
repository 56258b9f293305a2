// The content security policy that the page server puts on pages.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/assets/table.hpp"

namespace platform::content {

struct Policy {
  // Directive name and its sources separated by single blanks, in header order.
  std::vector<std::pair<std::string, std::string>> directives;
  // Directives the server must not extend with hashes or nonces.
  std::vector<std::string> exempt;
};

// The header value for one page: the directives as configured, with
// `script-src` extended by the nonces and script hashes and `style-src` by the
// style hashes, unless exempt. Extending first adds "'self'" when missing, then
// each nonce source, then each hash, each after a single blank. Directives are
// joined by "; ".
std::string policy_header(const Policy& policy, const std::vector<assets::ScriptHash>& hashes,
                          const std::vector<std::string>& script_nonces);

}  // namespace platform::content
