// Deep links: which links the shell accepts, the queue the web client takes
// them from, and the three ways links arrive (at start, from the deep-link
// plugin's event, from a second launch). Pure: no GTK, no D-Bus.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace kewo {

inline constexpr std::size_t MAX_PENDING_LINKS = 16;
// Bytes of the trimmed input; the queued serialization may be longer, since
// parsing percent-encodes.
inline constexpr std::size_t MAX_LINK_LENGTH = 512;
inline constexpr std::string_view DEFAULT_SITE_HOST = "kewo.example";
inline constexpr std::string_view LINK_SCHEME = "kewo";

// What a link may be. The site host is a setting of the build.
class LinkRules {
 public:
  explicit LinkRules(std::string_view site_host = DEFAULT_SITE_HOST);

  // The site host, "www." + it and "app." + it, in that order.
  const std::array<std::string, 3>& allowed_hosts() const { return allowed_hosts_; }

  // Byte-for-byte equality with one of the allowed hosts.
  bool is_allowed_host(std::string_view host) const;

  // The accepted link (the URL's serialization), or nothing: any `kewo`
  // link, or an `https` link to an allowed host on the default port; never
  // one with a user name or password.
  std::optional<std::string> parse_link(std::string_view text) const;

  // parse_link of every argument after the first (the program path), in
  // order; refused and non-UTF-8 arguments are skipped.
  std::vector<std::string> links_from_args(const std::vector<std::string>& args) const;

 private:
  std::array<std::string, 3> allowed_hosts_;
};

// The links waiting for the web client: arrival order, no duplicates, at
// most MAX_PENDING_LINKS (the oldest go). Shared across threads.
class PendingLinks {
 public:
  // Appends each link not queued yet, in order, then trims to the newest
  // MAX_PENDING_LINKS. Returns the links pushed out as oldest. Ends the
  // process if it cannot allocate, so no half-done merge is ever seen.
  std::vector<std::string> merge(const std::vector<std::string>& links) noexcept;

  // Moves every entry out, oldest first, and leaves the list empty.
  std::vector<std::string> take() noexcept;

  // A copy of the entries, oldest first.
  std::vector<std::string> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> links_;
};

// What a merge does after the unlock: bring the main window forward, then
// tell the page (whose failure nobody hears of).
struct LinkSink {
  PendingLinks& pending;
  std::function<void()> show_main_window;
  std::function<platform::Result<void>()> emit_links_event;
};

// Hands a second launch's whole argument list to the deep-link plugin.
using DeepLinkHandoff = std::function<void(const std::vector<std::string>& args)>;

// The deep-link plugin's answer about its current links: none, the URLs
// (serialized), or an error.
using CurrentLinks = platform::Result<std::optional<std::vector<std::string>>>;

// The bodies of the three sources. They sit in their own namespace so that
// the shell's glue can keep the same names for its App-taking wrappers.
namespace links {

// Merges accepted links; when `links` is non-empty, shows the window and
// sends the event even if every link was queued already.
void merge_pending_links(const LinkSink& sink, const std::vector<std::string>& links);

// The listener of the deep-link plugin's "deep-link://new-url" event. The
// payload must be a JSON array of URL strings, or the event is ignored whole.
void on_deep_link_urls(const LinkRules& rules, std::string_view payload_json, const LinkSink& sink);

// Hands a second launch's arguments to the deep-link plugin (when there is
// one), queues the accepted links among them and always shows the window.
// The working directory is not used.
void on_second_instance(const LinkRules& rules, const std::vector<std::string>& args, std::string_view cwd,
                        const DeepLinkHandoff& deep_link_handoff, const LinkSink& sink);

// Links present at start: the plugin's current links, then the process
// arguments, each batch merged on its own.
void take_in_links_at_start(const LinkRules& rules, const CurrentLinks& current_links,
                            const std::vector<std::string>& args, const LinkSink& sink);

}  // namespace links
}  // namespace kewo
