/*
 * Walks UTF-8 text one character at a time through decode_one, which moves its position forward by
 * at least one byte per call, so the loops over it end on broken input too. Validation, repair,
 * trimming, cutting and counting differ in what they do with each decoded value and the bytes it
 * covered. No state is kept between calls, and returned views point into the caller's bytes.
 */
#include "platform/core/text.hpp"

namespace platform::text {

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// `pos` must be below the size: the first byte is read unchecked.
char32_t decode_one(std::string_view b, std::size_t& pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  const unsigned char c = at(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int need;
  char32_t cp;
  // Bounds of the next continuation byte. Some lead bytes narrow them for the second byte, which
  // shuts out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4). ED A0 80
  // would be U+D800, but A0 exceeds 9F, so it fails there.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return 0xFFFD;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= b.size()) {
      pos = i;
      return 0xFFFD;
    }
    const unsigned char d = at(i);
    if (d < lo || d > hi) {
      // The offending byte is not consumed, since it may start a character: C3 41 gives U+FFFD,
      // then 'A'.
      pos = i;
      return 0xFFFD;
    }
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (d & 0x3F);
  }
  pos = i;
  return cp;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    if (decode_one(bytes, pos) == 0xFFFD) {
      // A literal U+FFFD (EF BF BD) is valid; anything else decoded to it is not.
      if (pos - start != 3 || bytes.substr(start, 3) != "\xEF\xBF\xBD") return false;
    }
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 becomes C3 A9: the top bits give 3, the low six 29.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const char32_t cp = decode_one(bytes, pos);
    if (cp == 0xFFFD) {
      // A literal U+FFFD comes this way too and is written back unchanged. One bad byte grows to
      // three, so the result can outgrow the reserve.
      append_utf8(out, cp);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_one(s, next))) break;
    begin = next;
  }
  // Text that is all white space leaves begin at the end, so this loop is skipped and the result
  // is empty.
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    if (!is_white_space(decode_one(s, p))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string_view take_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n && pos < s.size(); ++k) decode_one(s, pos);
  return s.substr(0, pos);
}

std::size_t count_chars(std::string_view s) {
  std::size_t pos = 0, n = 0;
  while (pos < s.size()) {
    decode_one(s, pos);
    ++n;
  }
  return n;
}

}  // namespace platform::text
