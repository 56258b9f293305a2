/*
 * Turns an endpoint's answer into a checked ReleaseManifest, picks the download for a package kind
 * from it, and fills in an endpoint's address template. parse_release_manifest goes field by field
 * and returns at the first bad one, so its result holds the platform map, the top-level pair or
 * neither. select_download then tries the names from platform_names in order. The parsing helpers
 * return errors without the common prefix, which invalid() adds once. Nothing here keeps state
 * between calls.
 */
#include "platform/plugins/updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "platform/core/text.hpp"

namespace platform::updater {
namespace {

using nlohmann::json;

auto invalid(const std::string& why) { return fail("The release manifest is invalid: " + why); }

// Optional string member: absent and null are both "not given".
Result<std::optional<std::string>> optional_string(const json& obj, const char* key, const std::string& where) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(where + "`" + key + "` must be a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Both members are checked for type before either is checked for presence, so a `signature` of the
// wrong type is reported ahead of a missing `url`. An empty string counts as present.
Result<Download> parse_pair(const json& obj, const std::string& where) {
  auto url = optional_string(obj, "url", where);
  if (!url) return fail(url.error());
  auto sig = optional_string(obj, "signature", where);
  if (!sig) return fail(sig.error());
  if (!*url) return fail(where + "`url` is missing");
  if (!*sig) return fail(where + "`signature` is missing");
  return Download{std::move(**url), std::move(**sig)};
}

// Reads exactly n ASCII digits and checks the length itself. `value` is overwritten even when a
// later character fails, so use it only after true.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// Length of "{" or "%7B" (for '{'), "}" or "%7D" (for '}') at pos; 0 if none.
std::size_t brace_at(std::string_view s, std::size_t pos, char brace) {
  if (pos < s.size() && s[pos] == brace) return 1;
  // The length test comes first, so that the two characters after `%` exist when they are read.
  if (pos + 3 <= s.size() && s[pos] == '%' && s[pos + 1] == '7' &&
      (s[pos + 2] == (brace == '{' ? 'B' : 'D') || s[pos + 2] == (brace == '{' ? 'b' : 'd')))
    return 3;
  return 0;
}

std::string percent_encode(std::string_view v) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that `c >> 4` stays within 0 to 15 for bytes from 0x80 up.
  // "1.0+b" becomes "1.0%2Bb".
  for (unsigned char c : v) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string_view to_string(PackageKind kind) {
  switch (kind) {
    case PackageKind::appimage:
      return "appimage";
    case PackageKind::deb:
      return "deb";
    case PackageKind::rpm:
      return "rpm";
    case PackageKind::unknown:
      break;
  }
  return "unknown";
}

Result<PackageKind> parse_package_kind(std::string_view text) {
  // Comparing with to_string keeps the two functions inverse to each other. A new kind must be
  // added to this list too, or its name is rejected.
  for (auto k : {PackageKind::unknown, PackageKind::appimage, PackageKind::deb, PackageKind::rpm})
    if (text == to_string(k)) return k;
  return fail("Unknown package kind `" + text::to_valid_utf8(text) + "`");
}

Result<ReleaseManifest> parse_release_manifest(std::string_view body) {
  json doc;
  try {
    // parse_error derives from json::exception, so it has to be caught first to keep its byte
    // position.
    doc = json::parse(body);
  } catch (const json::parse_error& e) {
    return invalid("the response is not JSON (error at byte " + std::to_string(e.byte) + ")");
  } catch (const json::exception&) {
    // A number beyond double's range is reported as out_of_range.
    return invalid("the response is not JSON that can be read (a number in it is out of range)");
  }
  if (!doc.is_object()) return invalid("the response is not a JSON object");
  ReleaseManifest m;

  auto version = optional_string(doc, "version", "");
  if (!version) return invalid(version.error());
  if (!*version) return invalid("`version` is missing");
  auto parsed = parse_version(**version);
  if (!parsed) return invalid(parsed.error());
  m.version = std::move(*parsed);

  auto notes = optional_string(doc, "notes", "");
  if (!notes) return invalid(notes.error());
  m.notes = notes->value_or("");

  auto date = optional_string(doc, "pub_date", "");
  if (!date) return invalid(date.error());
  // An empty `pub_date` counts as given and is rejected here; only an absent or null one passes.
  if (*date && !is_rfc3339(**date))
    return invalid("`pub_date` is not an RFC 3339 date and time: `" + std::string(text::take_chars(**date, 64)) + "`");
  m.pub_date = std::move(*date);

  // Once `platforms` is given, a top-level pair is neither used nor checked. An empty object still
  // sets the map, so select_download then fails instead of turning to the pair; null counts as not
  // given.
  if (const auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return invalid("`platforms` must be an object");
    std::map<std::string, Download> platforms;
    // One bad entry rejects the whole manifest, even when it is for another system.
    for (const auto& [name, entry] : it->items()) {
      const std::string where = "platform `" + std::string(text::take_chars(name, 64)) + "`: ";
      if (!entry.is_object()) return invalid(where + "must be an object with `url` and `signature`");
      auto pair = parse_pair(entry, where);
      if (!pair) return invalid(pair.error());
      platforms.emplace(name, std::move(*pair));
    }
    m.platforms = std::move(platforms);
  } else if (doc.contains("url") || doc.contains("signature")) {
    // Either member alone leads here, so half a pair is an error. With neither, the manifest is
    // accepted and select_download reports the missing download.
    auto pair = parse_pair(doc, "");
    if (!pair) return invalid(pair.error());
    m.download = std::move(*pair);
  }
  return m;
}

std::vector<std::string> platform_names(PackageKind kind) {
  std::vector<std::string> names;
  if (kind != PackageKind::unknown) names.push_back("linux-x86_64-" + std::string(to_string(kind)));
  names.emplace_back("linux-x86_64");
  return names;
}

Result<Download> select_download(const ReleaseManifest& manifest, PackageKind kind) {
  const auto names = platform_names(kind);
  // The pair is considered only without a platform map; a map that lacks both names goes on to the
  // error below.
  if (manifest.platforms) {
    for (const auto& name : names)
      if (auto it = manifest.platforms->find(name); it != manifest.platforms->end()) return it->second;
  } else if (manifest.download) {
    return *manifest.download;
  }
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "`" : ", `") + name + "`";
  return fail("The release manifest has no download for this system: none of the platforms " + list +
              " is in its `platforms` object");
}

bool is_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The order matters: the first digits() call proves four characters, and the size test then
  // makes the fixed positions up to 19 readable. Twenty is the 19 characters of date and time plus
  // at least a `Z`.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month was checked above, so the index is in range. 2024-02-29 passes with 28 + 1 days;
  // 1900-02-29 fails, since 1900 divides by 100 but not by 400.
  if (day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  // Second 60 is let through for leap seconds, whatever the hour and minute.
  if (hour > 23 || minute > 59 || second > 60) return false;
  std::size_t pos = 19;
  if (s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  // A fraction may have used up the text, as in "12:00:00.5"; the offset is required.
  if (pos == s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  int oh, om;
  // A numeric offset is exactly six characters, such as "+02:00", and must end the text.
  return pos + 6 == s.size() && digits(s, pos + 1, 2, oh) && s[pos + 3] == ':' && digits(s, pos + 4, 2, om) &&
         oh <= 23 && om <= 59;
}

std::string expand_endpoint(std::string_view url, const EndpointVariables& vars) {
  const std::pair<std::string_view, const std::string*> names[] = {
      {"current_version", &vars.current_version},
      {"target", &vars.target},
      {"arch", &vars.arch},
      {"bundle_type", &vars.bundle_type},
  };
  std::string out;
  std::size_t i = 0;
  while (i < url.size()) {
    bool replaced = false;
    // Each of the four braces may be plain or encoded on its own, so each length is measured
    // separately. For "{{arch}}" at 0, o1 and o2 are 1, name_at is 2, c1 and c2 are 1, and i moves
    // to 2 + 4 + 2 = 8.
    if (const std::size_t o1 = brace_at(url, i, '{')) {
      if (const std::size_t o2 = brace_at(url, i + o1, '{')) {
        const std::size_t name_at = i + o1 + o2;
        for (const auto& [name, value] : names) {
          if (url.substr(name_at, name.size()) != name) continue;
          const std::size_t c1 = brace_at(url, name_at + name.size(), '}');
          const std::size_t c2 = c1 ? brace_at(url, name_at + name.size() + c1, '}') : 0;
          // The name must be followed at once by two closing braces, so "{{target2}}" is not taken
          // for `target`.
          if (!c2) continue;
          // Encoding keeps a value from adding separators such as `/` or `&` to the address. The
          // output is not scanned again, so braces in a value are not expanded.
          out += percent_encode(*value);
          i = name_at + name.size() + c1 + c2;
          replaced = true;
          break;
        }
      }
    }
    // Unknown placeholders stay as written. Moving on by one character lets "{{{arch}}" keep its
    // first brace and still expand the rest.
    if (!replaced) out += url[i++];
  }
  return out;
}

}  // namespace platform::updater
