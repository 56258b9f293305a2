// Byte sets and percent-encoding shared by the URL parser and host parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::url::detail {

// A set of bytes, one bit each.
struct ByteSet {
  std::uint64_t w[4] = {0, 0, 0, 0};
  constexpr bool has(unsigned char c) const { return (w[c >> 6] >> (c & 63)) & 1; }
  constexpr ByteSet with(std::string_view chars) const {
    ByteSet s = *this;
    for (char ch : chars) {
      const auto c = static_cast<unsigned char>(ch);
      s.w[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    return s;
  }
  constexpr ByteSet with_range(unsigned lo, unsigned hi) const {
    ByteSet s = *this;
    for (unsigned c = lo; c <= hi; ++c) s.w[c >> 6] |= std::uint64_t{1} << (c & 63);
    return s;
  }
};

// Every byte of a UTF-8 sequence is >= 0x80, so "code points above U+007E"
// is the byte range 0x7F..0xFF.
inline constexpr ByteSet kC0Control = ByteSet{}.with_range(0x00, 0x1F).with_range(0x7F, 0xFF);
inline constexpr ByteSet kFragment = kC0Control.with(" \"<>`");
inline constexpr ByteSet kQuery = kC0Control.with(" \"#<>");
inline constexpr ByteSet kSpecialQuery = kQuery.with("'");
inline constexpr ByteSet kPath = kQuery.with("?^`{}");
inline constexpr ByteSet kUserinfo = kPath.with("/:;=@[\\]^|");
inline constexpr ByteSet kComponent = kUserinfo.with("$%&+,");
inline constexpr ByteSet kFormUrlencoded = kComponent.with("!'()~");

inline constexpr ByteSet kForbiddenHost = ByteSet{}.with(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
inline constexpr ByteSet kForbiddenDomain = kForbiddenHost.with_range(0x00, 0x1F).with("%\x7F");

// Appends `in` to `out`, each byte in `set` as "%XX". `in` must be valid UTF-8.
inline void append_encoded(std::string& out, std::string_view in, const ByteSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char* p = in.data();
  const char* const end = p + in.size();
  while (p < end) {
    const char* run = p;
    while (p < end && !set.has(static_cast<unsigned char>(*p))) ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    const char esc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(esc, 3);
  }
}

constexpr int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline void append_decoded(std::string& out, std::string_view in) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%' && i + 2 < in.size()) {
      const int hi = hex_value(static_cast<unsigned char>(in[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(in[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
}

}  // namespace platform::url::detail
