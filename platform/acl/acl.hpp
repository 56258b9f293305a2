// Access control: permission records and manifests as data, the capability
// that grants them to windows, the access list resolved from both, and the
// per-call lookup the bridge makes against it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/acl/pattern.hpp"
#include "platform/core/result.hpp"

namespace platform::acl {

// The manifest key of the application's own commands, which are keyed by
// their bare names in the access list.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";
// Manifest keys of the framework's built-in modules start with this.
inline constexpr std::string_view kCorePrefix = "core:";
// The identifier under which a manifest's default set is named.
inline constexpr std::string_view kDefaultSet = "default";
// Records that list platforms hold only where this one is among them.
inline constexpr std::string_view kPlatform = "linux";

// One grant or refusal that a capability can name.
struct PermissionRecord {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;

  bool operator==(const PermissionRecord&) const = default;
};

// A named group of references: "id" (same manifest) or "key:id".
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;

  bool operator==(const PermissionSet&) const = default;
};

// The access-control data of one party (the application, a module, a plugin).
struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionRecord, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> sets;
  std::optional<nlohmann::json> global_scope_schema;

  bool operator==(const PermissionManifest&) const = default;
};

using ManifestTable = std::map<std::string, PermissionManifest, std::less<>>;

enum class ContextKind { local, remote };

// Which pages a grant covers: the application's own content, or remote
// pages whose URL matches the pattern.
struct ExecutionContext {
  ContextKind kind = ContextKind::local;
  UrlPattern url;  // remote only

  static ExecutionContext local() { return {}; }
  static ExecutionContext remote(std::string url_pattern) {
    return {ContextKind::remote, UrlPattern(std::move(url_pattern))};
  }
  bool operator==(const ExecutionContext&) const = default;
};

// A grant of permissions to windows.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  ContextKind origin = ContextKind::local;
  std::vector<std::string> remote_urls;  // URL patterns, remote only
  std::vector<std::string> permissions;  // references
};

// One resolved grant (or refusal) of one command.
struct GrantEntry {
  std::optional<std::uint64_t> scope;  // key into AccessList::command_scopes
  std::vector<Pattern> windows;
  std::vector<Pattern> webviews;
  ExecutionContext context;

  bool operator==(const GrantEntry&) const = default;
};

struct ScopeLists {
  std::vector<nlohmann::json> allowed;
  std::vector<nlohmann::json> denied;

  bool operator==(const ScopeLists&) const = default;
};

using CommandMap = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

// What the bridge consults on every page call.
struct AccessList {
  CommandMap allowed;
  CommandMap denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists, std::less<>> global_scopes;
  // When set, the application's own commands are checked for its own pages
  // too (remote pages are always checked).
  bool app_check = false;
};

// The calling page's origin, as the bridge classified it. A remote origin
// carries the page URL (serialized), which must outlive the lookup.
struct Origin {
  ContextKind kind = ContextKind::local;
  std::string_view url;

  static Origin local() { return {}; }
  static Origin remote(std::string_view page_url) { return {ContextKind::remote, page_url}; }
};

// The grant entries of one command that matched a call: a view into the
// access list, which must outlive it. Copying it never allocates unless
// the command has more than 64 entries.
class Grants {
 public:
  class iterator {
   public:
    using value_type = GrantEntry;
    using difference_type = std::ptrdiff_t;
    const GrantEntry& operator*() const { return (*owner_->entries_)[i_]; }
    const GrantEntry* operator->() const { return &**this; }
    iterator& operator++() {
      i_ = owner_->next(i_ + 1);
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++*this;
      return t;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    friend class Grants;
    iterator(const Grants* owner, std::size_t i) : owner_(owner), i_(i) {}
    const Grants* owner_ = nullptr;
    std::size_t i_ = 0;
  };

  iterator begin() const { return {this, next(0)}; }
  iterator end() const { return {this, entries_->size()}; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const GrantEntry& front() const { return *begin(); }
  // All stored entries of the command, matched or not.
  std::span<const GrantEntry> stored() const { return *entries_; }

 private:
  friend std::optional<Grants> resolve(const AccessList&, std::string_view, std::string_view, std::string_view,
                                       const Origin&);
  explicit Grants(const std::vector<GrantEntry>& entries);
  void keep(std::size_t i);
  bool kept(std::size_t i) const;
  std::size_t next(std::size_t i) const;

  const std::vector<GrantEntry>* entries_;
  std::uint64_t small_ = 0;
  std::vector<bool> large_;  // used only beyond 64 entries
  std::size_t count_ = 0;
};

// Whether a grant's execution context covers the page's origin: both local,
// or both remote with the URL matching. Local never matches remote.
bool context_matches(const ExecutionContext& context, const Origin& origin) noexcept;

// Looks a page call up. A deny entry whose context covers the origin wins
// over every grant. Otherwise the result is the allowed entries whose
// context covers the origin and whose web-view patterns match the web
// view's label or whose window patterns match the window's label, in
// stored order; nothing when none does. Command names compare byte for
// byte.
std::optional<Grants> resolve(const AccessList& list, std::string_view command, std::string_view window_label,
                              std::string_view webview_label, const Origin& origin);

// The access-list key of a manifest's command: the bare name for the
// application's own manifest, "plugin:<module>|<command>" otherwise, where
// the module of "core:<name>" is <name> and a plugin's is its key.
std::string command_key(std::string_view manifest_key, std::string_view command);

// Resolves capabilities against the manifest table. References are "id"
// (in the application's manifest), "key:id" or "key:default"; members of a
// set without a key refer to the set's own manifest. Sets expand
// recursively. A record with a scope and commands gets a scope number for
// its grants; a record with a scope and no commands adds it to its
// manifest's global scope. Records whose platform list leaves out this
// platform are skipped. Fails on an unknown reference or a set that
// contains itself.
Result<AccessList> resolve_capabilities(const ManifestTable& table, std::span<const Capability> capabilities);

}  // namespace platform::acl
