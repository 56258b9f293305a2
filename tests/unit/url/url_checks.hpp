// Checks shared by the URL tests and the URL fuzzer.
#pragma once

#include <string>

#include "platform/url/url.hpp"

namespace url_checks {

// The URL API's getters, as JavaScript would show them.
inline std::string protocol(const platform::url::Url& u) { return std::string(u.scheme()) + ":"; }
inline std::string port(const platform::url::Url& u) { return u.port() ? std::to_string(*u.port()) : ""; }
inline std::string host(const platform::url::Url& u) {
  std::string h(u.host());
  if (u.port()) h += ":" + port(u);
  return h;
}
inline std::string search(const platform::url::Url& u) {
  const auto q = u.query();
  return q && !q->empty() ? "?" + std::string(*q) : "";
}
inline std::string hash(const platform::url::Url& u) {
  const auto f = u.fragment();
  return f && !f->empty() ? "#" + std::string(*f) : "";
}

// The href rebuilt from the components by the serializer's rules; it must
// equal href() whenever the component boundaries are right.
inline std::string reassemble(const platform::url::Url& u) {
  std::string out = protocol(u);
  if (u.has_host()) {
    out += "//";
    if (!u.username().empty() || !u.password().empty()) {
      out += u.username();
      if (!u.password().empty()) out += ":" + std::string(u.password());
      out += "@";
    }
    out += host(u);
  } else if (!u.has_opaque_path() && u.pathname().starts_with("//")) {
    out += "/.";
  }
  out += u.pathname();
  if (u.query()) out += "?" + std::string(*u.query());
  if (u.fragment()) out += "#" + std::string(*u.fragment());
  return out;
}

// Empty when parsing the href again gives the same URL; otherwise what differs.
inline std::string reparse_difference(const platform::url::Url& u) {
  const auto again = platform::url::parse(u.href());
  if (!again) return "the href does not parse again";
  if (again->href() != u.href()) return "parsing the href again gives " + again->href();
  if (again->scheme() != u.scheme() || again->username() != u.username() || again->password() != u.password() ||
      again->has_host() != u.has_host() || again->host() != u.host() || again->port() != u.port() ||
      again->pathname() != u.pathname() || again->has_opaque_path() != u.has_opaque_path() ||
      again->query() != u.query() || again->fragment() != u.fragment()) {
    return "parsing the href again gives other components";
  }
  return "";
}

}  // namespace url_checks
