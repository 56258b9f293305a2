// Unicode-aware helpers on UTF-8 text. Characters are Unicode scalar values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// Decodes one scalar value at `pos`, advancing it; an ill-formed sequence
// yields U+FFFD and advances by the maximal subpart, as WHATWG decoding does.
char32_t decode_one(std::string_view bytes, std::size_t& pos);

// Replaces every ill-formed sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t cp);

// Trims White_Space characters at both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view s);

// The first n characters of s, or all of s when it has n or fewer.
// Never cuts inside a character. `s` must be valid UTF-8.
std::string_view take_chars(std::string_view s, std::size_t n);

// Number of scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view s);

}  // namespace platform::text
