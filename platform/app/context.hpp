// The constant record through which an application describes itself to the
// framework. Built once at start-up, read-only afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/acl/acl.hpp"
#include "platform/content/policy.hpp"
#include "platform/core/identity.hpp"

namespace platform {

struct PackageInfo {
  std::string name;
  std::string version;  // dotted semantic version text
  std::string authors;
  std::string description;
  std::string package_name;
};

struct SecuritySettings {
  // The directive map and the directives the page server must not extend.
  content::Policy csp;
  // Capability names; the access list carries what they resolve to.
  std::vector<std::string> capabilities;
  // Adds a script that freezes Object.prototype before the page-script table.
  bool freeze_prototype = false;
};

struct Context {
  // How the framework names the application to pages, desktop and log.
  Identity identity;
  std::string product_name;
  std::string identifier;
  PackageInfo package;
  SecuritySettings security;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> icons;
  std::vector<std::uint8_t> window_icon_rgba;  // 32 x 32
  int window_icon_size = 32;
  nlohmann::json plugins = nlohmann::json::object();
  const assets::AssetTable* assets = nullptr;
  std::shared_ptr<const acl::ManifestTable> manifests;
  std::shared_ptr<const acl::AccessList> access_list;
  std::vector<std::string> page_scripts;
  std::string package_kind = "unknown";
};

}  // namespace platform
