// Wildcard patterns for window and web-view labels and for remote page URLs.
#pragma once

#include <string>
#include <string_view>

namespace platform::acl {

// Shell-style wildcard match over UTF-8 text: `*` matches any run of
// characters, `?` exactly one character, `[...]` one character of a class
// (`[!...]` or `[^...]` negates it, `a-z` is a range, `]` first is literal),
// and `\` makes the next character literal. An unclosed `[` is a literal.
// A pattern without wildcards matches only the identical text. Runs in
// O(pattern x subject) time and never allocates.
bool glob_match(std::string_view pattern, std::string_view subject) noexcept;

// Whether `pattern` contains no wildcard and no escape, so that matching
// is plain equality.
bool is_literal_pattern(std::string_view pattern) noexcept;

// A label pattern, checked once for wildcards so that plain labels (the
// common case) match by comparison alone.
class Pattern {
 public:
  Pattern() = default;
  explicit Pattern(std::string text) : text_(std::move(text)), literal_(is_literal_pattern(text_)) {}

  const std::string& text() const noexcept { return text_; }
  bool matches(std::string_view subject) const noexcept {
    return literal_ ? subject == text_ : glob_match(text_, subject);
  }

  friend bool operator==(const Pattern& a, const Pattern& b) noexcept { return a.text_ == b.text_; }

 private:
  std::string text_;
  bool literal_ = true;
};

// A pattern over page URLs for remote grants. The part up to the end of the
// authority ("https://host:port") is matched apart from the rest, so a `*`
// in the host can never reach into the path: "https://*.app.example/*"
// does not match "https://evil.test/x.app.example/". In the URL, the
// authority ends at the first "/", "?" or "#" after "//"; in the pattern,
// at the first "/" after "//".
class UrlPattern {
 public:
  UrlPattern() = default;
  explicit UrlPattern(std::string text) : text_(std::move(text)) {}

  const std::string& text() const noexcept { return text_; }
  bool matches(std::string_view url) const noexcept;

  friend bool operator==(const UrlPattern& a, const UrlPattern& b) noexcept { return a.text_ == b.text_; }

 private:
  std::string text_;
};

}  // namespace platform::acl
