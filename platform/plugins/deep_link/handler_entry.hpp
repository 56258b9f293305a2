// The deep-link plugin's pure half: its configuration, and the text of the
// desktop entry that makes this program the handler of a URL scheme.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/result.hpp"

namespace platform::deep_link {

struct Config {
  // Lower-case URL schemes, in configuration order.
  std::vector<std::string> schemes;
};

// Reads {"desktop": {"schemes": [...]}}; keys of other platforms are ignored.
// A null section is no configuration. Scheme names must be URL schemes
// (they end up in a file and on a command line); they are lower-cased.
Result<std::optional<Config>> parse_config(const nlohmann::json& section);

// Whether `name` is a URL scheme: an ASCII letter, then letters, digits,
// "+", "-" or ".".
bool is_scheme_name(std::string_view name);

// "x-scheme-handler/<scheme>"
std::string scheme_mime_type(std::string_view scheme);

// "<program file name>-handler.desktop"
std::string handler_file_name(std::string_view program_file_name);

// Escapes a value for a desktop-entry line the way GLib's key files do:
// "\\", "\n", "\t", "\r", and "\s" for a leading blank.
std::string escape_value(std::string_view value);

// The Exec value (before the escaping above) that starts `program_path`
// with the link as its only argument: the path in double quotes, then " %u".
// Blanks, quotes, backslashes, "$", "`" and "%" in the path stay inside its
// one argument. A path with a line break or another control character, or
// that is not UTF-8, cannot be written and is refused.
Result<std::string> exec_command(std::string_view program_path);

// The seven lines of a new handler entry, each ended by "\n".
std::string entry_text(std::string_view product_name, std::string_view command, std::string_view mime_type);

// Given a MimeType value (";"-separated), the value to write so that it
// holds `mime_type`: the type first, then the earlier values, each followed
// by ";". Nothing when the type is there already.
std::optional<std::string> mime_types_with(std::string_view current, std::string_view mime_type);

}  // namespace platform::deep_link
