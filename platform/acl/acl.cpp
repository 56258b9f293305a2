/*
 * Turns capabilities and permission manifests into an access list, and answers page calls from
 * that list. One Resolver takes the capabilities in turn, expands their references down to single
 * records and files the commands under the strings command_key builds; resolve must be given a
 * command in that same form. A lookup goes through the refusals first, then marks the matching
 * allowed entries in a Grants. Since Grants holds a pointer to the stored vector plus the marked
 * indexes, the access list must stay unchanged while one is in use.
 */
#include "platform/acl/acl.hpp"

#include <algorithm>
#include <utility>

namespace platform::acl {

// ---- lookup ---------------------------------------------------------------

Grants::Grants(const std::vector<GrantEntry>& entries) : entries_(&entries) {
  // Indexes 0 to 63 fit in the bits of small_; from 65 entries on, large_ is filled instead, and
  // its being non-empty tells keep and kept which of the two to use.
  if (entries.size() > 64) large_.assign(entries.size(), false);
}

// Call at most once per index: count_ grows even if the index was already marked.
void Grants::keep(std::size_t i) {
  if (large_.empty()) {
    small_ |= std::uint64_t{1} << i;
  } else {
    large_[i] = true;
  }
  ++count_;
}

bool Grants::kept(std::size_t i) const { return large_.empty() ? ((small_ >> i) & 1U) != 0 : large_[i]; }

// Returns i itself if it is marked, and the entry count when no marked index is left, which is
// where end() stands. With 1 and 3 marked out of 4, next(0) is 1, next(2) is 3 and next(4) is 4.
std::size_t Grants::next(std::size_t i) const {
  while (i < entries_->size() && !kept(i)) ++i;
  return i;
}

bool context_matches(const ExecutionContext& context, const Origin& origin) noexcept {
  if (context.kind != origin.kind) return false;
  return context.kind == ContextKind::local || context.url.matches(origin.url);
}

namespace {

// False for an empty list, so a grant that names neither windows nor web views matches no call.
bool any_matches(const std::vector<Pattern>& patterns, std::string_view label) noexcept {
  return std::any_of(patterns.begin(), patterns.end(), [&](const Pattern& p) { return p.matches(label); });
}

}  // namespace

std::optional<Grants> resolve(const AccessList& list, std::string_view command, std::string_view window_label,
                              std::string_view webview_label, const Origin& origin) {
  if (const auto d = list.denied.find(command); d != list.denied.end()) {
    // Only the context is compared here: a refusal applies whatever the window and web-view labels
    // are.
    for (const GrantEntry& e : d->second) {
      if (context_matches(e.context, origin)) return std::nullopt;
    }
  }
  const auto a = list.allowed.find(command);
  if (a == list.allowed.end()) return std::nullopt;
  Grants grants(a->second);
  for (std::size_t i = 0; i < a->second.size(); ++i) {
    const GrantEntry& e = a->second[i];
    if (context_matches(e.context, origin) &&
        (any_matches(e.webviews, webview_label) || any_matches(e.windows, window_label))) {
      grants.keep(i);
    }
  }
  // Guarantees that a returned Grants has at least one entry, so the caller may use front().
  if (grants.empty()) return std::nullopt;
  return grants;
}

// ---- capability resolution ------------------------------------------------

std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == kAppManifestKey) return std::string(command);
  std::string_view module = manifest_key;
  // "core:event" with "listen" becomes "plugin:event|listen"; a key without the prefix is used
  // whole.
  if (module.starts_with(kCorePrefix)) module.remove_prefix(kCorePrefix.size());
  std::string key;
  key.reserve(8 + module.size() + command.size());
  key.append("plugin:").append(module).append("|").append(command);
  return key;
}

namespace {

// Both views point into the reference text or the home key, which must outlive them.
struct Reference {
  std::string_view manifest;
  std::string_view id;
};

// "id" belongs to `home`; "key:id" splits at the last colon, since manifest
// keys ("core:event") hold colons and identifiers never do.
Reference parse_reference(std::string_view ref, std::string_view home) {
  const std::size_t colon = ref.rfind(':');
  if (colon == std::string_view::npos) return {home, ref};
  return {ref.substr(0, colon), ref.substr(colon + 1)};
}

// A missing platform list means the record holds everywhere; a present but empty one means
// nowhere.
bool holds_here(const PermissionRecord& r) {
  return !r.platforms || std::find(r.platforms->begin(), r.platforms->end(), kPlatform) != r.platforms->end();
}

// Shared by all capabilities of one resolution, so entries, global scopes and scope numbers
// accumulate across add calls. After a failed add, list_ may be partly filled and open_sets_ not
// unwound, so the resolver must then be dropped.
class Resolver {
 public:
  explicit Resolver(const ManifestTable& table) : table_(table) { list_.app_check = table.contains(kAppManifestKey); }

  Result<void> add(const Capability& cap) {
    cap_ = &cap;
    for (const std::string& ref : cap.permissions) {
      if (auto r = expand(ref, kAppManifestKey); !r) return r;
    }
    return {};
  }

  AccessList take() { return std::move(list_); }

 private:
  Result<void> expand(std::string_view ref, std::string_view home) {
    const Reference at = parse_reference(ref, home);
    const auto m = table_.find(at.manifest);
    if (m == table_.end()) {
      return fail("capability `" + cap_->identifier + "` names unknown permission manifest `" +
                  std::string(at.manifest) + "` in `" + std::string(ref) + "`");
    }
    const std::string& key = m->first;
    const PermissionManifest& manifest = m->second;
    const PermissionSet* set = nullptr;
    // The order decides name clashes: "default" always means the default set, and a permission
    // hides a set of the same name.
    if (at.id == kDefaultSet) {
      if (!manifest.default_set) {
        return fail("capability `" + cap_->identifier + "`: manifest `" + key + "` has no default set");
      }
      set = &*manifest.default_set;
    } else if (const auto p = manifest.permissions.find(at.id); p != manifest.permissions.end()) {
      grant(key, p->second);
      return {};
    } else if (const auto s = manifest.sets.find(at.id); s != manifest.sets.end()) {
      set = &s->second;
    } else {
      return fail("capability `" + cap_->identifier + "`: no permission `" + std::string(at.id) + "` in manifest `" +
                  key + "`");
    }
    // open_sets_ holds just the sets on the current path, not those already finished. A set
    // reached through two different parents is therefore expanded twice, while one that leads back
    // to itself fails instead of recursing forever.
    std::string full = key + ":" + std::string(at.id);
    if (std::find(open_sets_.begin(), open_sets_.end(), full) != open_sets_.end()) {
      return fail("capability `" + cap_->identifier + "`: permission set `" + full + "` contains itself");
    }
    open_sets_.push_back(std::move(full));
    for (const std::string& member : set->members) {
      if (auto r = expand(member, key); !r) return r;
    }
    open_sets_.pop_back();
    return {};
  }

  void grant(const std::string& key, const PermissionRecord& record) {
    if (!holds_here(record)) return;
    // A scope list that is present but empty still makes the record scoped.
    const bool scoped = record.allowed_scope || record.denied_scope;
    const bool commands = !record.allowed_commands.empty() || !record.denied_commands.empty();
    ScopeLists lists;
    if (scoped) {
      if (record.allowed_scope) lists.allowed = *record.allowed_scope;
      if (record.denied_scope) lists.denied = *record.denied_scope;
    }
    if (scoped && !commands) {
      ScopeLists& global = list_.global_scopes[key];
      global.allowed.insert(global.allowed.end(), lists.allowed.begin(), lists.allowed.end());
      global.denied.insert(global.denied.end(), lists.denied.begin(), lists.denied.end());
      return;
    }
    std::optional<std::uint64_t> scope;
    if (scoped) {
      // One number serves all commands of this record, but each grant of the record draws a new
      // one.
      scope = next_scope_++;
      list_.command_scopes.emplace(*scope, std::move(lists));
    }
    for (const std::string& c : record.allowed_commands) add_entries(list_.allowed, command_key(key, c), scope);
    for (const std::string& c : record.denied_commands) add_entries(list_.denied, command_key(key, c), scope);
  }

  void add_entries(CommandMap& map, std::string command, std::optional<std::uint64_t> scope) {
    // Returning before map[...] avoids creating a command key with no entries.
    if (cap_->origin == ContextKind::remote && cap_->remote_urls.empty()) return;
    std::vector<GrantEntry>& entries = map[std::move(command)];
    const auto add_one = [&](ExecutionContext context) {
      GrantEntry e{scope, patterns(cap_->windows), patterns(cap_->webviews), std::move(context)};
      // Drops exact repeats, such as an unscoped record reached through two sets. Repeats of a
      // scoped record differ in their scope number, so both stay.
      if (std::find(entries.begin(), entries.end(), e) == entries.end()) entries.push_back(std::move(e));
    };
    if (cap_->origin == ContextKind::local) {
      add_one(ExecutionContext::local());
    } else {
      for (const std::string& url : cap_->remote_urls) add_one(ExecutionContext::remote(url));
    }
  }

  static std::vector<Pattern> patterns(const std::vector<std::string>& texts) {
    std::vector<Pattern> out;
    out.reserve(texts.size());
    for (const std::string& t : texts) out.emplace_back(t);
    return out;
  }

  const ManifestTable& table_;
  const Capability* cap_ = nullptr;
  AccessList list_;
  std::vector<std::string> open_sets_;
  std::uint64_t next_scope_ = 0;
};

}  // namespace

Result<AccessList> resolve_capabilities(const ManifestTable& table, std::span<const Capability> capabilities) {
  Resolver resolver(table);
  for (const Capability& cap : capabilities) {
    // The first error ends the resolution, and the partly built list is discarded with the
    // resolver.
    if (auto r = resolver.add(cap); !r) return fail(std::move(r).error());
  }
  return resolver.take();
}

}  // namespace platform::acl
