#include "src/desktop_text.hpp"

#include "platform/core/text.hpp"
#include "platform/url/url.hpp"

namespace kewo {

namespace text = platform::text;

std::string take_chars(std::string_view s, std::size_t n) { return std::string(text::take_chars(s, n)); }

namespace {

bool is_control(char32_t cp) { return cp < 32 || (cp >= 127 && cp <= 159); }

}  // namespace

std::string sanitize_tray_label(std::string_view s, std::string_view fallback) {
  std::string kept;
  kept.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t cp = text::decode_one(s, pos);
    if (!is_control(cp)) text::append_utf8(kept, cp);
  }
  std::string_view label = text::trim_white_space(kept);
  label = text::trim_white_space(text::take_chars(label, MAX_TRAY_LABEL_CHARS));
  return std::string(label.empty() ? fallback : label);
}

std::optional<std::string> unread_label(std::uint32_t count) {
  if (count == 0) return std::nullopt;
  if (count >= 100) return "99+";
  return std::to_string(count);
}

std::string unread_tooltip(std::uint32_t count) {
  const auto label = unread_label(count);
  return label ? "Kewo (" + *label + ")" : "Kewo";
}

NotifyTexts notify_texts(std::string_view title, std::string_view body) {
  return {take_chars(title, MAX_NOTIFY_TITLE_CHARS), take_chars(body, MAX_NOTIFY_BODY_CHARS)};
}

namespace {

// The URL parser silently drops leading and trailing C0 controls and spaces,
// and tabs and line breaks anywhere; the launchers do not. " https://x/../f"
// passes as https yet reaches gio as a relative file path, which it
// canonicalises and opens as a local file. So the text handed on must be
// exactly what the parser judged.
bool parser_would_alter(std::string_view url) {
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  if (!url.empty() && (c0_or_space(url.front()) || c0_or_space(url.back()))) return true;
  return url.find_first_of("\t\n\r") != std::string_view::npos;
}

}  // namespace

bool open_external_allowed(std::string_view url) {
  if (url.size() > MAX_EXTERNAL_URL_LENGTH) return false;
  if (parser_would_alter(url)) return false;
  const auto parsed = platform::url::parse(url);
  if (!parsed) return false;
  const std::string_view scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
  return parsed->username().empty() && parsed->password().empty();
}

}  // namespace kewo
