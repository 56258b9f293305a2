// Text rules of the desktop commands: tray labels, the unread badge texts,
// notification limits and which links may leave the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kewo {

inline constexpr std::size_t MAX_TRAY_LABEL_CHARS = 64;
inline constexpr std::size_t MAX_NOTIFY_TITLE_CHARS = 200;
inline constexpr std::size_t MAX_NOTIFY_BODY_CHARS = 500;
inline constexpr std::size_t MAX_EXTERNAL_URL_LENGTH = 2048;  // bytes

// The first n characters (Unicode scalar values) of text, never cutting
// inside one. Ill-formed UTF-8 counts one character per maximal subpart and
// is kept as it came.
std::string take_chars(std::string_view text, std::size_t n);

// A tray menu label: controls (below 32, 127 to 159) dropped, White_Space
// trimmed, cut to MAX_TRAY_LABEL_CHARS, trimmed again; `fallback` when
// nothing is left. Ill-formed UTF-8 becomes U+FFFD.
std::string sanitize_tray_label(std::string_view text, std::string_view fallback);

// The unread label: none for 0, the digits for 1 to 99, "99+" from 100.
std::optional<std::string> unread_label(std::uint32_t count);

// "Kewo" for 0, otherwise "Kewo (<label>)".
std::string unread_tooltip(std::uint32_t count);

struct NotifyTexts {
  std::string title;
  std::string body;
};

// Title and body cut to their limits; nothing else changes.
NotifyTexts notify_texts(std::string_view title, std::string_view body);

// Whether a link may be handed, as it is, to the desktop's opener: at most
// MAX_EXTERNAL_URL_LENGTH bytes, an absolute URL whose scheme is http, https
// or mailto, with no user name and no password, and none of the characters
// the URL parser would silently drop (C0 controls or spaces at either end,
// tabs and line breaks anywhere).
bool open_external_allowed(std::string_view url);

}  // namespace kewo
