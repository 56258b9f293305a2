#include "platform/acl/pattern.hpp"

#include <cstddef>

#include "platform/core/text.hpp"

namespace platform::acl {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// One character of text: its bytes and its scalar value (U+FFFD for an
// ill-formed sequence, whose bytes still compare exactly).
struct Char {
  std::string_view bytes;
  char32_t cp;
};

Char char_at(std::string_view s, std::size_t pos) noexcept {
  std::size_t next = pos;
  const char32_t cp = text::decode_one(s, next);
  return {s.substr(pos, next - pos), cp};
}

// The position just past the `]` closing the class that opens at `open`,
// or npos when the class is not closed (the `[` is then a literal).
std::size_t class_end(std::string_view pat, std::size_t open) noexcept {
  std::size_t i = open + 1;
  if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) ++i;
  if (i < pat.size() && pat[i] == ']') ++i;
  while (i < pat.size() && pat[i] != ']') {
    i += (pat[i] == '\\' && i + 1 < pat.size()) ? 2 : 1;
  }
  return i < pat.size() ? i + 1 : npos;
}

// Whether `c` is in the class pat[open, end).
bool class_matches(std::string_view pat, std::size_t open, std::size_t end, char32_t c) noexcept {
  std::size_t i = open + 1;
  bool negate = false;
  if (pat[i] == '!' || pat[i] == '^') {
    negate = true;
    ++i;
  }
  const std::size_t close = end - 1;
  bool found = false;
  while (i < close) {
    if (pat[i] == '\\' && i + 1 < close) ++i;
    const char32_t lo = text::decode_one(pat, i);
    char32_t hi = lo;
    if (i + 1 < close && pat[i] == '-') {
      std::size_t j = i + 1;
      if (pat[j] == '\\' && j + 1 < close) ++j;
      hi = text::decode_one(pat, j);
      i = j;
    }
    if (c >= lo && c <= hi) found = true;
  }
  return found != negate;
}

enum class Kind { star, any, klass, literal };

struct Token {
  Kind kind;
  std::size_t begin;  // class: position of `[`; literal: first byte
  std::size_t end;    // one past the token in the pattern
  std::string_view literal;
};

Token token_at(std::string_view pat, std::size_t p) noexcept {
  switch (pat[p]) {
    case '*':
      return {Kind::star, p, p + 1, {}};
    case '?':
      return {Kind::any, p, p + 1, {}};
    case '[': {
      const std::size_t e = class_end(pat, p);
      if (e != npos) return {Kind::klass, p, e, {}};
      return {Kind::literal, p, p + 1, pat.substr(p, 1)};
    }
    case '\\':
      if (p + 1 < pat.size()) {
        const Char c = char_at(pat, p + 1);
        return {Kind::literal, p + 1, p + 1 + c.bytes.size(), c.bytes};
      }
      return {Kind::literal, p, p + 1, pat.substr(p, 1)};
    default: {
      const Char c = char_at(pat, p);
      return {Kind::literal, p, p + c.bytes.size(), c.bytes};
    }
  }
}

bool token_matches(std::string_view pat, const Token& t, const Char& c) noexcept {
  switch (t.kind) {
    case Kind::any:
      return true;
    case Kind::klass:
      return class_matches(pat, t.begin, t.end, c.cp);
    case Kind::literal:
      return t.literal == c.bytes;
    case Kind::star:
      break;
  }
  return false;
}

}  // namespace

bool is_literal_pattern(std::string_view pattern) noexcept { return pattern.find_first_of("*?[\\") == npos; }

bool glob_match(std::string_view pat, std::string_view subject) noexcept {
  // Greedy matching that backtracks only to the last star: enough for
  // patterns whose other tokens each match exactly one character.
  std::size_t p = 0, s = 0;
  std::size_t star_p = npos, star_s = 0;
  while (s < subject.size()) {
    if (p < pat.size()) {
      const Token t = token_at(pat, p);
      if (t.kind == Kind::star) {
        star_p = t.end;
        star_s = s;
        p = t.end;
        continue;
      }
      const Char c = char_at(subject, s);
      if (token_matches(pat, t, c)) {
        p = t.end;
        s += c.bytes.size();
        continue;
      }
    }
    if (star_p == npos) return false;
    star_s += char_at(subject, star_s).bytes.size();
    s = star_s;
    p = star_p;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

namespace {

// End of "scheme://authority": the first of `stops` after "://", or the
// whole text. `has` tells whether there was a "://" at all.
std::size_t authority_end(std::string_view s, const char* stops, bool& has) noexcept {
  const std::size_t sep = s.find("://");
  has = sep != npos;
  if (!has) return s.size();
  const std::size_t e = s.find_first_of(stops, sep + 3);
  return e == npos ? s.size() : e;
}

}  // namespace

bool UrlPattern::matches(std::string_view url) const noexcept {
  bool pattern_has = false, url_has = false;
  const std::size_t pe = authority_end(text_, "/", pattern_has);
  if (!pattern_has) return glob_match(text_, url);
  const std::size_t ue = authority_end(url, "/?#", url_has);
  if (!url_has) return false;
  const std::string_view pat = text_;
  return glob_match(pat.substr(0, pe), url.substr(0, ue)) && glob_match(pat.substr(pe), url.substr(ue));
}

}  // namespace platform::acl
