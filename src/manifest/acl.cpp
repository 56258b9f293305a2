/*
 * Turns the constant tables of commands into permission manifests, then resolves the main window's
 * capability against them. The manifests define what could be granted, and default_capability
 * picks what is. Both sides build permission names with identifier(), so a shell command added to
 * the table gains its records and its grant together.
 */
#include "src/manifest/acl.hpp"

#include <algorithm>
#include <array>

#include "src/manifest/acl_tables.hpp"

namespace kewo::manifest {
namespace {

using platform::acl::PermissionManifest;
using platform::acl::PermissionRecord;
using platform::acl::PermissionSet;

// "allow-" or "deny-" and the command with underscores turned into hyphens;
// the record itself keeps the command's own name.
std::string identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  id.reserve(prefix.size() + command.size());
  // For example, "allow-" and "set_title" give "allow-set-title". Commands differing only in '_'
  // and '-' would get the same identifier.
  for (char c : command) id.push_back(c == '_' ? '-' : c);
  return id;
}

void add_command_records(PermissionManifest& m, std::string_view command) {
  PermissionRecord allow{.identifier = identifier("allow-", command), .allowed_commands = {std::string(command)}};
  PermissionRecord deny{.identifier = identifier("deny-", command), .denied_commands = {std::string(command)}};
  m.permissions.emplace(allow.identifier, std::move(allow));
  m.permissions.emplace(deny.identifier, std::move(deny));
}

PermissionSet default_set() { return PermissionSet{.identifier = std::string(platform::acl::kDefaultSet)}; }

PermissionManifest module_manifest(const tables::ModuleSource& src) {
  PermissionManifest m;
  m.default_set = default_set();
  // The first in_default commands form the default set, so their order in the table matters and
  // in_default must not exceed their number. With in_default 2 and five commands, the set has two
  // members but the manifest gets ten command records.
  for (std::size_t i = 0; i < src.in_default; ++i) {
    m.default_set->members.push_back(identifier("allow-", src.commands[i]));
  }
  for (std::string_view c : src.commands) add_command_records(m, c);
  if (src.scope) {
    std::vector<nlohmann::json> urls;
    // Each URL becomes an object such as {"url": "..."}, not a bare string.
    for (std::string_view u : src.scope->urls) urls.push_back(nlohmann::json{{"url", u}});
    PermissionRecord r{.identifier = std::string(src.scope->identifier), .allowed_scope = std::move(urls)};
    m.permissions.emplace(r.identifier, std::move(r));
    // The scope record exists either way; this flag decides only whether the default set includes
    // it.
    if (src.scope->in_default) m.default_set->members.emplace_back(src.scope->identifier);
  }
  return m;
}

}  // namespace

platform::acl::ManifestTable build_manifest_table() {
  platform::acl::ManifestTable table;

  // Has no default set: the shell's commands are granted one by one in default_capability.
  PermissionManifest app;
  for (std::string_view c : tables::shell_commands()) add_command_records(app, c);
  table.emplace(platform::acl::kAppManifestKey, std::move(app));

  // Holds no permission records of its own, only a default set made of references taken from the
  // umbrella table.
  PermissionManifest core;
  core.default_set = default_set();
  for (std::string_view ref : tables::core_umbrella()) core.default_set->members.emplace_back(ref);
  table.emplace("core", std::move(core));

  for (const tables::ModuleSource& src : tables::modules()) table.emplace(src.key, module_manifest(src));
  return table;
}

const platform::acl::ManifestTable& manifest_table() {
  static const platform::acl::ManifestTable table = build_manifest_table();
  return table;
}

platform::acl::Capability default_capability() {
  platform::acl::Capability cap{
      .identifier = std::string(kDefaultCapability),
      .windows = {std::string(kMainWindow)},
      .origin = platform::acl::ContextKind::local,
  };
  for (std::string_view c : tables::shell_commands()) cap.permissions.push_back(identifier("allow-", c));
  // These two carry the prefix of the manifest that defines them, unlike the shell's own
  // permissions above. Renaming or removing either record in the tables makes build_access_list
  // fail.
  cap.permissions.emplace_back("core:event:allow-listen");
  cap.permissions.emplace_back("core:event:allow-unlisten");
  return cap;
}

platform::Result<platform::acl::AccessList> build_access_list(const platform::acl::ManifestTable& table,
                                                              std::span<const std::string> capabilities) {
  std::vector<platform::acl::Capability> caps;
  for (const std::string& name : capabilities) {
    // The first unknown name ends the call before anything is resolved, so no partial access list
    // is returned. An empty span passes the loop and resolves no capabilities.
    if (name != kDefaultCapability) return platform::fail("unknown capability `" + name + "`");
    caps.push_back(default_capability());
  }
  return platform::acl::resolve_capabilities(table, caps);
}

platform::Result<platform::acl::AccessList> build_access_list(const platform::acl::ManifestTable& table) {
  // A named array keeps the string alive while the span overload reads it.
  const std::array names{std::string(kDefaultCapability)};
  return build_access_list(table, names);
}

std::span<const std::string_view> shell_commands() { return tables::shell_commands(); }

const std::vector<std::string>& module_commands() {
  // The lambda runs once, on the first call, and later calls share its vector. Listing a command
  // here grants nothing; grants come from default_capability.
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (const tables::ModuleSource& src : tables::modules()) {
      for (std::string_view c : src.commands) out.push_back(platform::acl::command_key(src.key, c));
    }
    return out;
  }();
  return all;
}

}  // namespace kewo::manifest
