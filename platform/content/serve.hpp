// The page server of the content scheme, as a pure function of the request
// URL: which file answers it, with which type and policy. The WebKit scheme
// handler only carries the result over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/assets/table.hpp"
#include "platform/content/policy.hpp"

namespace platform::content {

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::vector<std::uint8_t> body;

  // The first header of that name (exact, as we write them), or null.
  const std::string* header(std::string_view name) const;
};

// The path of a request URL relative to the web root, before the fallback
// keys: cut at "?" or "#", strip `own_origin` (any other URL gives the empty
// path), drop one trailing "/", percent-decode (ill-formed UTF-8 becomes
// U+FFFD), empty -> "index.html", else one leading "/" dropped.
std::string request_path(std::string_view own_origin, std::string_view url);

// The keys tried for a request path, in order; the first one found is served.
std::vector<std::string> fallback_keys(std::string_view path);

// A script nonce: 16 bytes of the system's random source as an unsigned
// 128-bit number in decimal.
platform::Result<std::string> make_nonce();

// Answers one request of the content scheme from the asset table. Status 200
// with the whole file, or 500 text/plain when nothing answers it. Pages may
// carry `nonce_placeholder` (as in `<script nonce="...">`): every occurrence
// is replaced by a fresh nonce that the page's `script-src` lists.
Response serve(const assets::AssetTable& table, const Policy& policy, std::string_view own_origin, std::string_view url,
               std::string_view nonce_placeholder);

}  // namespace platform::content
