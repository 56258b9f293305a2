/*
 * Turns a request URL into a complete response from the asset table. The URL is reduced to a path,
 * the path is widened to a list of table keys, and the first key that yields a file decides the
 * answer. A file found under an .html key is also rewritten: placeholders become fresh nonces, and
 * the same nonces go into the policy header, so body and header belong together.
 */
#include "platform/content/serve.hpp"

#include <algorithm>

#include "platform/content/content_type.hpp"
#include "platform/core/random.hpp"
#include "platform/core/text.hpp"

namespace platform::content {
namespace {

__extension__ using u128 = unsigned __int128;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" with two hex digits is a byte; any other "%" stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    int hi = -1, lo = -1;
    // The bounds test comes first, so a "%" in the last two places is copied as it is. "%2F" gives
    // 2 * 16 + 15 = 47, a "/". The scan goes on behind the digits, so "%252F" gives "%2F" and is
    // not decoded twice.
    if (s[i] == '%' && i + 2 < s.size() && (hi = hex_value(s[i + 1])) >= 0 && (lo = hex_value(s[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool extends_scripts(const Policy& policy) {
  const bool present = std::any_of(policy.directives.begin(), policy.directives.end(),
                                   [](const auto& d) { return d.first == "script-src"; });
  const bool exempt = std::find(policy.exempt.begin(), policy.exempt.end(), "script-src") != policy.exempt.end();
  return present && !exempt;
}

Response failure(std::string_view own_origin, std::string text) {
  Response r;
  r.status = 500;
  r.headers = {{"Access-Control-Allow-Origin", std::string(own_origin)}, {"Content-Type", "text/plain"}};
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace

const std::string* Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return &v;
  return nullptr;
}

std::string request_path(std::string_view own_origin, std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (url.starts_with(own_origin)) path = url.substr(own_origin.size());
  // Dropped before decoding, so a trailing "%2F" survives as "/". The origin followed by
  // "/docs/a%20b/?q=1" ends up as "docs/a b".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = platform::text::to_valid_utf8(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::vector<std::string> fallback_keys(std::string_view path) {
  const std::string p = "/" + std::string(path);
  // "about" tries "/about", "/about.html" and "/about/index.html"; the last key lets the root page
  // answer paths that match nothing else.
  return {p, p + ".html", p + "/index.html", "/index.html"};
}

platform::Result<std::string> make_nonce() {
  unsigned char bytes[16];
  if (auto got = platform::random_bytes(bytes); !got) return platform::fail(std::move(got.error()));
  u128 v = 0;
  // The first byte ends up highest: fourteen zero bytes, then 1 and 2, give 1 * 256 + 2 = 258. The
  // digits come out lowest first, "852", hence the reverse; the do-while turns zero into "0", not
  // an empty text.
  for (const unsigned char b : bytes) v = (v << 8) | b;
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

Response serve(const assets::AssetTable& table, const Policy& policy, std::string_view own_origin, std::string_view url,
               std::string_view nonce_placeholder) {
  const std::string path = request_path(own_origin, url);

  std::optional<std::vector<std::uint8_t>> file;
  std::string served;
  for (auto& key : fallback_keys(path)) {
    // A stored file that does not decompress counts as absent: try the next key.
    if ((file = table.get(key))) {
      served = std::move(key);
      break;
    }
  }
  if (!file) return failure(own_origin, "asset not found: /" + path);

  Response r;
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(own_origin));
  r.headers.emplace_back("Content-Type", std::string(content_type(path, *file)));

  // Judged by the key that was found, not the path asked for: "about" served from "/about.html"
  // gets a policy too.
  if (served.ends_with(".html")) {
    std::string_view raw(reinterpret_cast<const char*>(file->data()), file->size());
    std::string text = platform::text::is_valid_utf8(raw) ? std::string(raw) : platform::text::to_valid_utf8(raw);

    std::vector<std::string> nonces;
    // Without an extendable `script-src` the header could not list a nonce, so the placeholders
    // stay. An empty placeholder would match at every position and the loop would never end.
    if (extends_scripts(policy) && !nonce_placeholder.empty()) {
      for (std::size_t at = text.find(nonce_placeholder); at != std::string::npos;
           at = text.find(nonce_placeholder, at)) {
        auto nonce = make_nonce();
        if (!nonce) return failure(own_origin, nonce.error());
        text.replace(at, nonce_placeholder.size(), *nonce);
        // The search resumes behind the inserted nonce. Its length is needed before the move
        // below.
        at += nonce->size();
        nonces.push_back(std::move(*nonce));
      }
    }
    r.headers.emplace_back("Content-Security-Policy", policy_header(policy, table.script_hashes(served), nonces));
    file->assign(text.begin(), text.end());
  }
  r.body = std::move(*file);
  return r;
}

}  // namespace platform::content
