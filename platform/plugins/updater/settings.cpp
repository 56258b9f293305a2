/*
 * Turns the updater's JSON section into Settings, stopping at the first fault, with an https test
 * that Updater::build() applies again to the settings it is given.
 */
#include "platform/plugins/updater/settings.hpp"

#include <nlohmann/json.hpp>

namespace platform::updater {

bool is_https_url(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::string_view rest = url.substr(colon + 1);
  return scheme == "https" && rest.starts_with("//") && rest.size() > 2 && rest[2] != '/';
}

Result<Settings> parse_settings(const nlohmann::json& section) {
  if (!section.is_object()) return fail("The updater configuration must be a JSON object");
  Settings s;
  const auto eps = section.find("endpoints");
  // null counts as absent; both then fail the empty check below rather than the type check.
  if (eps != section.end() && !eps->is_null()) {
    if (!eps->is_array()) return fail("The updater configuration's `endpoints` must be an array of strings");
    for (const auto& e : *eps) {
      if (!e.is_string()) return fail("The updater configuration's `endpoints` must be an array of strings");
      s.endpoints.push_back(e.get<std::string>());
    }
  }
  if (s.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  for (const auto& e : s.endpoints)
    if (!is_https_url(e)) return fail("The configured updater endpoint must use a secure protocol like `https`.");
  const auto key = section.find("pubkey");
  // The type test must precede get<std::string>(), which throws on other JSON types.
  if (key == section.end() || !key->is_string() || key->get<std::string>().empty())
    return fail("The updater configuration has no public key (`pubkey`) to verify updates with.");
  s.pubkey = key->get<std::string>();
  return s;
}

}  // namespace platform::updater
