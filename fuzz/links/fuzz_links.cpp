// Input: arbitrary bytes, tried as a link and as a deep-link event payload.
// An accepted link must be valid, trimmed input of at most 512 bytes; it
// must parse again to itself and meet the acceptance rule; a link short
// enough to be input again must be accepted unchanged. Anything else aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/text.hpp"
#include "platform/url/url.hpp"
#include "src/links.hpp"

namespace {

[[noreturn]] void die(const char* what, std::string_view link) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(link.size()), link.data());
  std::abort();
}

void check_accepted(const kewo::LinkRules& rules, const std::string& link) {
  const auto url = platform::url::parse(link);
  if (!url) die("accepted link does not parse", link);
  if (url->href() != link) die("accepted link is not its own serialization", link);
  if (!url->username().empty() || !url->password().empty()) die("accepted link has credentials", link);
  if (url->scheme() != kewo::LINK_SCHEME) {
    if (url->scheme() != "https") die("accepted link of another scheme", link);
    if (url->port()) die("accepted https link with a port", link);
    if (!url->has_host() || !rules.is_allowed_host(url->host())) die("accepted https link to another host", link);
  }
  if (link.size() <= kewo::MAX_LINK_LENGTH && rules.parse_link(link) != link)
    die("accepted link is not accepted unchanged", link);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const kewo::LinkRules rules;

  if (auto link = rules.parse_link(input)) {
    if (!platform::text::is_valid_utf8(input)) die("accepted input that is not UTF-8", input);
    const std::string_view trimmed = platform::text::trim_white_space(input);
    if (trimmed.empty() || trimmed.size() > kewo::MAX_LINK_LENGTH) die("accepted input of a wrong length", input);
    check_accepted(rules, *link);
  }

  kewo::PendingLinks pending;
  int shows = 0;
  int emits = 0;
  kewo::LinkSink sink{pending, [&] { ++shows; },
                      [&]() -> platform::Result<void> {
                        ++emits;
                        return platform::fail("no window");
                      }};
  kewo::links::on_deep_link_urls(rules, input, sink);
  const auto queued = pending.take();
  if (queued.size() > kewo::MAX_PENDING_LINKS) die("too many links queued", input);
  if (shows != (queued.empty() ? 0 : 1) || emits != shows) die("show and emit do not follow the merge", input);
  for (const auto& link : queued) check_accepted(rules, link);
  return 0;
}
