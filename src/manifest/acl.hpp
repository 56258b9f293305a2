// The application's access-control data: the manifest table of the shell,
// the framework's modules and the plugins, the one capability of the main
// window, and the access list resolved from them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/acl/acl.hpp"
#include "platform/core/result.hpp"

namespace kewo::manifest {

// Identifier of the main window's capability.
inline constexpr std::string_view kDefaultCapability = "default";
inline constexpr std::string_view kMainWindow = "main";

// Builds the seventeen manifests, in key order. Pure and deterministic.
platform::acl::ManifestTable build_manifest_table();

// The table, built on first use and shared afterwards (thread-safe).
const platform::acl::ManifestTable& manifest_table();

// The main window's capability: window "main", local pages only, the shell's
// thirteen allow permissions and the event module's listen and unlisten.
platform::acl::Capability default_capability();

// Resolves the capabilities named in `capabilities` against `table`. Fails
// on a name the application does not define, or when the table lacks a
// permission that a capability names.
platform::Result<platform::acl::AccessList> build_access_list(const platform::acl::ManifestTable& table,
                                                              std::span<const std::string> capabilities);
// The same for the default capability alone.
platform::Result<platform::acl::AccessList> build_access_list(const platform::acl::ManifestTable& table);

// The shell's thirteen command names, in byte order.
std::span<const std::string_view> shell_commands();

// Every command of the framework's modules and the plugins, in the
// module-command form the page sends ("plugin:window|set_title"), in
// manifest-key order. Besides "plugin:event|listen" and
// "plugin:event|unlisten" none of them is granted.
const std::vector<std::string>& module_commands();

}  // namespace kewo::manifest
