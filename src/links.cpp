/*
 * Filters incoming text down to accepted links and holds them until they are taken. Each source
 * runs its candidates through LinkRules::parse_link and passes the survivors to
 * merge_pending_links, which updates PendingLinks first and calls the sink's callbacks after. The
 * queue's mutex guards its vector, and the rules do not change after construction, so calls from
 * several threads can share both.
 */
#include "src/links.hpp"

#include <iterator>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "platform/core/text.hpp"
#include "platform/url/url.hpp"

namespace kewo {

LinkRules::LinkRules(std::string_view site_host)
    : allowed_hosts_{std::string(site_host), "www." + std::string(site_host), "app." + std::string(site_host)} {}

bool LinkRules::is_allowed_host(std::string_view host) const {
  for (const auto& allowed : allowed_hosts_) {
    if (host == allowed) return true;
  }
  return false;
}

std::optional<std::string> LinkRules::parse_link(std::string_view text) const {
  // The parser would turn broken bytes into U+FFFD: a different link from
  // the one the sender meant.
  if (!platform::text::is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = platform::text::trim_white_space(text);
  // The limit applies after trimming, so surrounding white space does not count: 512 bytes of link
  // plus a newline still pass.
  if (trimmed.empty() || trimmed.size() > MAX_LINK_LENGTH) return std::nullopt;
  auto url = platform::url::parse(trimmed);
  if (!url) return std::nullopt;
  if (!url->username().empty() || !url->password().empty()) return std::nullopt;
  const std::string_view scheme = url->scheme();
  // Returns before the port and host checks, so a link of this scheme may name any host or port,
  // or none.
  if (scheme == LINK_SCHEME) return url->href();
  if (scheme != "https") return std::nullopt;
  // Parsing has dropped the default port, so any port left is another one.
  if (url->port()) return std::nullopt;
  if (!url->has_host() || url->host().empty()) return std::nullopt;
  if (!is_allowed_host(url->host())) return std::nullopt;
  return url->href();
}

std::vector<std::string> LinkRules::links_from_args(const std::vector<std::string>& args) const {
  std::vector<std::string> out;
  // Starts at 1 to skip the program path; an empty or one-element list gives no links.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (auto link = parse_link(args[i])) out.push_back(std::move(*link));
  }
  return out;
}

std::vector<std::string> PendingLinks::merge(const std::vector<std::string>& links) noexcept {
  std::vector<std::string> dropped;
  std::lock_guard lock(mutex_);
  // Reserve before taking views: short strings live inside the vector's
  // elements, which must not move while the set points at them.
  links_.reserve(links_.size() + links.size());
  // Holds views into links_, so the set must not be consulted once entries are moved out or erased
  // below.
  std::unordered_set<std::string_view> present(links_.begin(), links_.end());
  for (const auto& link : links) {
    if (present.contains(link)) continue;
    links_.push_back(link);
    // Views the stored copy and also catches a repeat within the same batch.
    present.insert(links_.back());
  }
  if (links_.size() > MAX_PENDING_LINKS) {
    // With 14 queued and 5 new links the size is 19 and excess is 3, so the three oldest are moved
    // to `dropped` and 16 stay. A batch of more than 16 new links loses its own first ones too.
    const auto excess = static_cast<std::ptrdiff_t>(links_.size() - MAX_PENDING_LINKS);
    dropped.assign(std::make_move_iterator(links_.begin()), std::make_move_iterator(links_.begin() + excess));
    links_.erase(links_.begin(), links_.begin() + excess);
  }
  return dropped;
}

std::vector<std::string> PendingLinks::take() noexcept {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  // Swapping under the lock means a concurrent merge lands either wholly in this result or wholly
  // in the emptied list.
  out.swap(links_);
  return out;
}

std::vector<std::string> PendingLinks::snapshot() const {
  std::lock_guard lock(mutex_);
  return links_;
}

namespace links {

void merge_pending_links(const LinkSink& sink, const std::vector<std::string>& links) {
  if (links.empty()) return;
  // merge releases the mutex before returning, so the callbacks below may call take or snapshot
  // without deadlock.
  sink.pending.merge(links);
  if (sink.show_main_window) sink.show_main_window();
  if (sink.emit_links_event) (void)sink.emit_links_event();
}

void on_deep_link_urls(const LinkRules& rules, std::string_view payload_json, const LinkSink& sink) {
  // With exceptions off, malformed JSON comes back as a discarded value, which the next line turns
  // into a silent return.
  const auto payload = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded() || !payload.is_array()) return;
  std::vector<std::string> urls;
  urls.reserve(payload.size());
  for (const auto& element : payload) {
    if (!element.is_string()) return;
    auto url = platform::url::parse(element.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(url->href());
  }
  std::vector<std::string> accepted;
  for (const auto& url : urls) {
    if (auto link = rules.parse_link(url)) accepted.push_back(std::move(*link));
  }
  merge_pending_links(sink, accepted);
}

void on_second_instance(const LinkRules& rules, const std::vector<std::string>& args, std::string_view /*cwd*/,
                        const DeepLinkHandoff& deep_link_handoff, const LinkSink& sink) {
  if (deep_link_handoff) deep_link_handoff(args);
  merge_pending_links(sink, rules.links_from_args(args));
  // A second launch always brings the window forward, links or not.
  if (sink.show_main_window) sink.show_main_window();
}

void take_in_links_at_start(const LinkRules& rules, const CurrentLinks& current_links,
                            const std::vector<std::string>& args, const LinkSink& sink) {
  // The first test passes over a plugin error, the second an answer without URLs; either way the
  // arguments below are still taken in.
  if (current_links && *current_links) {
    std::vector<std::string> accepted;
    for (const auto& url : **current_links) {
      if (auto link = rules.parse_link(url)) accepted.push_back(std::move(*link));
    }
    merge_pending_links(sink, accepted);
  }
  merge_pending_links(sink, rules.links_from_args(args));
}

}  // namespace links
}  // namespace kewo
