/*
 * Assembles the record the framework starts from, out of build settings, fixed texts and the
 * results of the other manifest builders. The order matters in two places: the package name copies
 * the product name, and the access list is resolved from the manifest table and the capabilities,
 * so both must be filled in before it. A failure there stops the program instead of returning an
 * incomplete context.
 */
#include "src/manifest/context.hpp"

#include "platform/app/app.hpp"
#include "platform/scripts/page_scripts.hpp"
#include "src/manifest/acl.hpp"
#include "src/manifest/build_settings.hpp"
#include "src/manifest/csp.hpp"
#include "src/manifest/icons/icons.hpp"
#include "src/manifest/identity.hpp"

namespace kewo {

platform::Context build_app_context(const platform::assets::AssetTable* assets) {
  platform::Context c;
  c.identity = manifest::identity();
  c.product_name = "Kewo";
  c.identifier = build::kAppId;

  c.security.csp = manifest::content_security_policy(build::kApiHost, build::kMediaHost);
  c.security.capabilities = {std::string(manifest::kDefaultCapability)};
  c.security.freeze_prototype = false;

  // The port is the one kDevServerPort holds for the navigation rule.
  c.dev_url = "http://localhost:5173/";
  c.frontend_dist = "../../web/dist-desktop";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

  c.plugins["deep-link"] = {{"desktop", {{"schemes", {"kewo"}}}}};
  c.plugins["updater"] = {
      {"endpoints", {std::string("https://") + build::kSiteHost + "/desktop/latest.json"}},
      {"pubkey", build::kUpdaterPubkey},
      {"windows", {{"installMode", "passive"}}},
  };

  c.package.name = c.product_name;
  c.package.version = build::kVersion;
  c.package.authors = "";
  c.package.description = "Kewo 桌面端，以 webview 框架封装 Web 客户端，见设计说明";
  c.package.package_name = build::kPackageName;
  c.package_kind = build::kPackageKind;

  c.manifests = std::make_shared<const platform::acl::ManifestTable>(manifest::build_manifest_table());
  auto access = manifest::build_access_list(*c.manifests, c.security.capabilities);
  // The next line dereferences access, so this relies on stop not returning.
  if (!access) platform::stop("Kewo: the access list cannot be built: " + access.error());
  c.access_list = std::make_shared<const platform::acl::AccessList>(std::move(*access));

  // Copies exactly 4096 bytes: 32 rows of 32 pixels at 4 bytes each.
  c.window_icon_rgba.assign(kewo_window_icon_rgba, kewo_window_icon_rgba + KEWO_WINDOW_ICON_RGBA_SIZE);
  c.window_icon_size = KEWO_WINDOW_ICON_SIZE;
  c.assets = assets;

  // The bridge's events and the framework's namespaces, then one script per
  // plugin; the framework's command call goes ahead of them.
  namespace s = platform::scripts;
  // The bridge and the namespaces share the first entry, joined by a line break so that the last
  // line of one cannot run into the first of the other.
  c.page_scripts = {std::string(s::bridge) + "\n" + std::string(s::namespaces),
                    std::string(s::autostart),
                    std::string(s::deep_link),
                    std::string(s::notification),
                    std::string(s::opener),
                    std::string(s::updater),
                    std::string(s::window_state)};
  return c;
}

}  // namespace kewo
