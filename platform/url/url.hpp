// WHATWG URL Standard parser and serializer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::url {

// An immutable parsed URL. Accessors give the components as the URL
// Standard's API names them (without the ":" / "?" / "#" decorations
// unless noted).
class Url {
 public:
  // The serialization (href).
  const std::string& href() const { return href_; }
  // Lower-case scheme, without ":".
  std::string_view scheme() const;
  std::string_view username() const;
  std::string_view password() const;
  // Whether the URL has a host (possibly the empty host); false for null.
  bool has_host() const;
  // The serialized host ("" when null or empty), IPv6 in brackets.
  std::string_view host() const;
  // The port when one is set (never the scheme's default, which parsing drops).
  std::optional<std::uint16_t> port() const;
  // The serialized path ("/a/b", or the opaque path).
  std::string_view pathname() const;
  bool has_opaque_path() const;
  // Query without "?"; nullopt when the query is null.
  std::optional<std::string_view> query() const;
  // Fragment without "#"; nullopt when the fragment is null.
  std::optional<std::string_view> fragment() const;
  // The ASCII serialization of the origin ("null" for opaque origins).
  std::string origin() const;
  bool is_special() const;

 private:
  friend class Parser;
  std::string href_;
  // Component boundaries into href_: scheme [0, scheme_end_), username
  // [username_begin_, username_end_), password [password_begin_, password_end_),
  // host [host_begin_, host_end_), path [path_begin_, path_end_), query from
  // query_begin_ (after "?") to fragment_begin_ - 1 or the end, fragment
  // from fragment_begin_ (after "#") to the end.
  std::uint32_t scheme_end_ = 0, username_begin_ = 0, username_end_ = 0, password_begin_ = 0, password_end_ = 0,
                host_begin_ = 0, host_end_ = 0, path_begin_ = 0, path_end_ = 0, query_begin_ = 0, fragment_begin_ = 0;
  std::optional<std::uint16_t> port_;
  bool has_host_ = false, opaque_path_ = false, has_query_ = false, has_fragment_ = false, special_ = false;
};

// Parses `input` (bytes, decoded as UTF-8 with replacement) against an
// optional base. Returns nullopt on failure; never throws.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The percent-encode sets of the URL Standard.
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

// UTF-8 percent-encodes `input` (bytes, decoded as UTF-8 with replacement)
// with the set: every byte of a code point in the set becomes "%XX"
// (upper-case hex). FormUrlencoded is the plain set; the form serializer's
// space-as-"+" step is the caller's.
std::string percent_encode(std::string_view input, EncodeSet set);

// Percent-decodes bytes: "%" and two hex digits become that byte, anything
// else is kept as it is.
std::string percent_decode(std::string_view input);

}  // namespace platform::url
