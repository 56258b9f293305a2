// The compact source of the permission manifests: for each module and
// plugin its command names, the default set being the first few of them.
// src/manifest/acl.cpp expands this into the manifest table.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kewo::manifest::tables {

// A record that names no command and only carries URL patterns as its
// allowed scope (each becomes the object {"url": pattern}).
struct UrlScopeRecord {
  std::string_view identifier;
  std::span<const std::string_view> urls;
  bool in_default;  // appended after the command members
};

struct ModuleSource {
  std::string_view key;                        // manifest key, e.g. "core:window"
  std::span<const std::string_view> commands;  // default-set members first, in set order
  std::size_t in_default;                      // how many leading commands form the default set
  const UrlScopeRecord* scope = nullptr;
};

// The shell's own 13 commands (manifest `__app-acl__`, no default set).
std::span<const std::string_view> shell_commands();

// The nine core modules and six plugins.
std::span<const ModuleSource> modules();

// The umbrella entry `core`: the module default sets, in its order.
std::span<const std::string_view> core_umbrella();

}  // namespace kewo::manifest::tables
