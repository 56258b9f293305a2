/*
 * Renders a policy's directives as one header value in stored order, extending script-src and
 * style-src with hashes, and script-src with nonces, unless the directive is exempt.
 */
#include "platform/content/policy.hpp"

#include <algorithm>

namespace platform::content {
namespace {

// Compares whole space-separated tokens, so a source that merely contains the wanted text does not
// count.
bool has_source(std::string_view sources, std::string_view wanted) {
  std::size_t pos = 0;
  while (pos < sources.size()) {
    // The clamp turns "no more spaces" into the end of the text, and pos then moves past it and
    // ends the loop.
    const std::size_t end = std::min(sources.find(' ', pos), sources.size());
    if (sources.substr(pos, end - pos) == wanted) return true;
    pos = end + 1;
  }
  return false;
}

void add_source(std::string& sources, std::string_view source) {
  if (!sources.empty()) sources.push_back(' ');
  sources.append(source);
}

}  // namespace

std::string policy_header(const Policy& policy, const std::vector<assets::ScriptHash>& hashes,
                          const std::vector<std::string>& script_nonces) {
  std::string out;
  for (const auto& [name, configured] : policy.directives) {
    std::string sources = configured;
    const bool exempt = std::find(policy.exempt.begin(), policy.exempt.end(), name) != policy.exempt.end();
    const bool script = name == "script-src", style = name == "style-src";
    if (!exempt && (script || style)) {
      const auto kind = script ? assets::HashKind::script : assets::HashKind::style;
      const bool any_hash =
          std::any_of(hashes.begin(), hashes.end(), [&](const assets::ScriptHash& h) { return h.kind == kind; });
      const bool any_nonce = script && !script_nonces.empty();
      if (any_hash || any_nonce) {
        // With script-src configured as "data:", one nonce "ab" and no script hashes, the result
        // is "script-src data: 'self' 'nonce-ab'".
        if (!has_source(sources, "'self'")) add_source(sources, "'self'");
        if (script)
          for (const auto& n : script_nonces) add_source(sources, "'nonce-" + n + "'");
        for (const auto& h : hashes)
          if (h.kind == kind) add_source(sources, h.source);
      }
    }
    if (!out.empty()) out += "; ";
    out += name;
    if (!sources.empty()) {
      out += ' ';
      out += sources;
    }
  }
  return out;
}

}  // namespace platform::content
