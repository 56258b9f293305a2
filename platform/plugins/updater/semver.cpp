/*
 * Turns version text into a Version and back, and ranks two versions. parse_version() cuts the
 * text from the right, first the build metadata, then the pre-release, and reads what is left as
 * three numbers. compare() relies on what parsing enforced, identifiers that are not empty and
 * numeric ones without leading zeros, so a Version filled in by hand must keep the same rules.
 */
#include "platform/plugins/updater/semver.hpp"

#include <algorithm>

#include "platform/core/text.hpp"

namespace platform::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

Result<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s)) return fail("not a number");
  if (s.size() > 1 && s[0] == '0') return fail("leading zero");
  std::uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + d against the limit without computing it. With v = 1844674407370955161, d = 5
    // still fits and gives UINT64_MAX, while d = 6 lowers the bound to 1844674407370955160 and
    // fails.
    if (v > (UINT64_MAX - d) / 10) return fail("number too large");
    v = v * 10 + d;
  }
  return v;
}

// Dot-separated identifiers; numeric pre-release ones without leading zeros.
Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view id = s.substr(0, dot);
    // A trailing or doubled dot ends up here: `rc.` leaves an empty rest after the first round.
    if (id.empty()) return fail("empty identifier");
    if (!std::all_of(id.begin(), id.end(), is_ident_char)) return fail("invalid character");
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') return fail("leading zero");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  // Numbers are ranked as digit strings, so identifiers too long for 64 bits still compare: 9 < 10
  // by length, 10 < 12 by text.
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // No leading zeros: longer is larger, equal lengths compare as text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i ? "." : "+") + build[i];
  return s;
}

Result<Version> parse_version(std::string_view text) {
  const std::string_view original = text;
  auto bad = [&](std::string_view why) {
    // The text may come from the network: keep the message short and valid UTF-8.
    const std::string shown = text::to_valid_utf8(original);
    return fail("`" + std::string(text::take_chars(shown, 64)) + "` is not a semantic version (" + std::string(why) +
                ")");
  };
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  Version v;
  // The plus goes first because build metadata may contain dashes: in `1.0.0+a-b`, looking for the
  // dash first would take `b` for a pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto b = parse_identifiers(text.substr(plus + 1), false);
    if (!b) return bad("build metadata: " + b.error());
    v.build = std::move(*b);
    text = text.substr(0, plus);
  }
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto p = parse_identifiers(text.substr(dash + 1), true);
    if (!p) return bad("pre-release: " + p.error());
    v.pre = std::move(*p);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return bad("expected major.minor.patch");
    auto n = parse_number(text.substr(0, dot));
    if (!n) return bad(n.error());
    *parts[i] = *n;
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; std::is_neq(c)) return c;
  if (auto c = a.minor <=> b.minor; std::is_neq(c)) return c;
  if (auto c = a.patch <=> b.patch; std::is_neq(c)) return c;
  // A release ranks above its own pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); std::is_neq(c)) return c;
  // When the shared identifiers tie, the longer list ranks higher: `1.0.0-rc` < `1.0.0-rc.1`.
  return a.pre.size() <=> b.pre.size();
}

bool identical(const Version& a, const Version& b) { return std::is_eq(compare(a, b)) && a.build == b.build; }

}  // namespace platform::updater
