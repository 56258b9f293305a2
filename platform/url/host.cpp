/*
 * Turns the host part of a URL into its serialized form, or fails. parse_host() picks the route:
 * bracketed text is parsed as IPv6, a non-special host is checked and percent-encoded, and any
 * other host is percent-decoded, turned into ASCII by domain_to_ascii() and, when its last label
 * reads as a number, replaced by a dotted IPv4 address. Results are appended to the caller's
 * string, so the domain route remembers the old length and cuts back to it when it fails.
 */
#include "platform/url/host.hpp"

#include <unicode/uidna.h>

#include <cstdint>

#include "platform/core/text.hpp"
#include "platform/url/encode.hpp"

namespace platform::url::detail {
namespace {

constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && to_lower(label[0]) == 'x' && to_lower(label[1]) == 'n' && label[2] == '-' &&
         label[3] == '-';
}

// Values above this are as good as infinite: nothing above 2^32 - 1 is valid.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// The IPv4 number parser; nullopt on failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part fails here, which is how parse_ipv4() rejects "1..2".
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix needs a second character, so "0" alone stays decimal. "0x" alone leaves no digits
  // and yields 0, while "08" fails in the loop because 8 is not an octal digit.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  for (char ch : s) {
    const int d = hex_value(static_cast<unsigned char>(ch));
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    // Past kSaturated the value stops growing but the loop goes on, so a bad digit late in a long
    // number still fails. The last step taken stays below 2^44, far from overflowing 64 bits.
    if (v < kSaturated) v = v * radix + static_cast<unsigned>(d);
  }
  return v;
}

// One UTS #46 object for the process; ICU documents it as usable from
// several threads at once after opening.
const UIDNA* uts46() {
  // The first caller opens the object and the result is kept, a null one included: if opening
  // fails, every later domain that needs ICU fails too.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_FAILURE(status) ? nullptr : p;
  }();
  return idna;
}

// Errors that the URL Standard's options turn off: CheckHyphens and
// VerifyDnsLength are false, and ICU reports both kinds regardless.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Appends to out only on success; every false return leaves it as it was.
bool icu_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  // ICU takes 32-bit lengths.
  if (idna == nullptr || domain.size() > (INT32_MAX - 64) / 4) return false;
  thread_local std::string buf;
  if (buf.capacity() > 64 * 1024) std::string().swap(buf);  // not kept after a huge domain
  // The size limit above keeps this guess within int32_t, so the length casts in the call below
  // are exact.
  buf.resize(domain.size() * 4 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), buf.data(),
                                             static_cast<int32_t>(buf.size()), &info, &status);
    // On overflow ICU returns the length it needs, so the second attempt is sized from that. An
    // overflow on that attempt is treated as a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      buf.resize(static_cast<std::size_t>(n) + 16);
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return false;
    out.append(buf.data(), static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
  const std::size_t mark = out.size();
  // ASCII without ACE labels maps to its lower-case form under UTS #46 with
  // these options; everything else goes through ICU.
  bool simple = true;
  for (std::size_t i = 0; i < domain.size() && simple; ++i) {
    const bool label_start = i == 0 || domain[i - 1] == '.';
    // An "xn--" label is plain ASCII, but its Punycode has to be decoded and checked, so it goes
    // to ICU. Only label starts count: "axn--b" stays simple.
    if (static_cast<unsigned char>(domain[i]) >= 0x80 || (label_start && starts_with_xn(domain.substr(i))))
      simple = false;
  }
  if (simple) {
    out.append(domain);
    for (std::size_t i = mark; i < out.size(); ++i) out[i] = to_lower(out[i]);
  } else if (!icu_to_ascii(domain, out)) {
    out.resize(mark);
    return false;
  }
  const std::string_view result = std::string_view(out).substr(mark);
  bool ok = !result.empty();
  // The check runs on the result, not the input, because the mapping can create forbidden
  // characters: a full-width percent sign becomes "%".
  for (char c : result) {
    if (kForbiddenDomain.has(static_cast<unsigned char>(c))) ok = false;
  }
  if (!ok) out.resize(mark);
  return ok;
}

bool ends_in_number(std::string_view domain) {
  if (domain.empty()) return false;
  std::string_view s = domain;
  if (s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;  // "." alone: one empty part
  }
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(static_cast<unsigned char>(c));
  // Digits count even when the number parser refuses them. "09" is bad octal, yet it must be
  // reported as a number so that parse_host() rejects the host instead of keeping it as a domain.
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::string_view s = input;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) dot = s.size();
    // Tested before a part is stored, so a fifth part fails instead of writing past numbers[3].
    if (count == 4) return std::nullopt;
    const auto n = parse_ipv4_number(s.substr(start, dot - start));
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == s.size()) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills all the bytes the others leave: below 2^32 when alone, below 2^8 as the
  // fourth. "1.256" has two parts, so 256 may go up to 2^24 - 1 and the address becomes 1.0.1.0.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t v = last;
  for (std::size_t i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(v);
}

void serialize_ipv4(std::uint32_t a, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
}

std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  // Reading past the end gives -1, which equals no byte, so the code below can look ahead without
  // a length check.
  auto c = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" takes one piece of its own, so it stands for at least one zero. compress holds the
    // index just after it, and -1 means none was seen; a second one fails in the loop.
    compress = ++piece;
  }
  while (c(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && c(p) != -1 && hex_value(static_cast<unsigned char>(c(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(c(p))));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were really the first decimal part of an IPv4 tail, so go back
      // and read them again. The tail fills two pieces, hence the limit of 6.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (c(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (c(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (c(p) == -1 || !is_digit(static_cast<unsigned char>(c(p)))) return std::nullopt;
        while (c(p) != -1 && is_digit(static_cast<unsigned char>(c(p)))) {
          const int d = c(p) - '0';
          // -1 means no digit yet. A second digit after a leading 0 fails, so "0" is accepted and
          // "01" is not.
          if (v4 == -1)
            v4 = d;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + d;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share a piece: 192 then 168 gives 192 * 256 + 168 = 0xC0A8. The index
        // moves on after the second and fourth parts.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (c(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" fails; in "1::" the second colon is
      // handled at the top of the loop.
      if (c(p) == -1) return std::nullopt;
    } else if (c(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
    // "1::2" piece is 3 and compress is 2, so one swap takes the 2 from index 2 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv6(const Ipv6& a, std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  // best_len starts at 1 and only a longer run replaces it, so a lone zero is never compressed and
  // the first of two equal runs wins.
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before has already written one colon, so only a run at index 0 needs both.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    const unsigned v = a[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 15;
      // Skips leading zeros but always writes the last digit, so a zero piece comes out as "0".
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

bool parse_host(std::string_view input, bool special, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return false;
    const auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return false;
    out.push_back('[');
    serialize_ipv6(*a, out);
    out.push_back(']');
    return true;
  }
  if (!special) {
    for (char c : input) {
      if (kForbiddenHost.has(static_cast<unsigned char>(c))) return false;
    }
    append_encoded(out, input, kC0Control);
    return true;
  }
  std::string_view domain = input;
  thread_local std::string decoded;
  if (decoded.capacity() > 64 * 1024) std::string().swap(decoded);
  if (domain.find('%') != std::string_view::npos) {
    decoded.clear();
    append_decoded(decoded, input);
    domain = decoded;
  }
  bool ascii_only = true;
  for (char c : domain) ascii_only = ascii_only && static_cast<unsigned char>(c) < 0x80;
  if (!ascii_only && !text::is_valid_utf8(domain)) {
    // The conversion finishes before the assignment, so domain may still view decoded here. It
    // must be pointed at the new text afterwards.
    decoded = text::to_valid_utf8(domain);
    domain = decoded;
  }
  const std::size_t mark = out.size();
  if (!domain_to_ascii(domain, out)) return false;
  const std::string_view ascii = std::string_view(out).substr(mark);
  if (ends_in_number(ascii)) {
    // ascii is a view into out, so the address has to be parsed before the domain text is cut
    // away.
    const auto v4 = parse_ipv4(ascii);
    out.resize(mark);
    if (!v4) return false;
    serialize_ipv4(*v4, out);
  }
  return true;
}

}  // namespace platform::url::detail
