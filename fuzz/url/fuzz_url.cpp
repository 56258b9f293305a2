// Input: a URL, or a base, a NUL byte and a URL. Every URL that parses must
// have components that tile its href, and parsing the href again must give
// the same URL; anything else aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/url/url.hpp"
#include "tests/unit/url/url_checks.hpp"

namespace {

void check(const std::optional<platform::url::Url>& u) {
  if (!u) return;
  if (url_checks::reassemble(*u) != u->href()) {
    std::fprintf(stderr, "components do not tile the href %s\n", u->href().c_str());
    std::abort();
  }
  if (const std::string d = url_checks::reparse_difference(*u); !d.empty()) {
    std::fprintf(stderr, "not idempotent: %s: %s\n", u->href().c_str(), d.c_str());
    std::abort();
  }
  (void)u->origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = all.find('\0');
  if (nul == std::string_view::npos) {
    check(platform::url::parse(all));
  } else {
    const auto base = platform::url::parse(all.substr(0, nul));
    check(base);
    const std::string_view input = all.substr(nul + 1);
    check(platform::url::parse(input, base ? &*base : nullptr));
    check(platform::url::parse(input));
  }
  (void)platform::url::percent_decode(all);
  (void)platform::url::percent_encode(all, platform::url::EncodeSet::FormUrlencoded);
  return 0;
}
