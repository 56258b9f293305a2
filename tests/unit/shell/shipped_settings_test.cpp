// The application context as this build ships it, against the settings the
// build was configured with (handed in by CMake through the environment).
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/plugins/updater/manifest.hpp"
#include "platform/plugins/updater/minisign.hpp"
#include "platform/plugins/updater/updater.hpp"
#include "src/manifest/context.hpp"

namespace {

namespace up = platform::updater;

// ASSERT cannot be used in a function that returns a value, so a missing variable is recorded as a
// failure and an empty string returned, which spares std::string a null pointer.
std::string setting(const char* name) {
  const char* v = std::getenv(name);
  EXPECT_NE(v, nullptr) << name << " is not set";
  return v ? v : "";
}

TEST(ShippedContext, IdentityFollowsTheBuildSettings) {
  const auto c = kewo::build_app_context(nullptr);
  EXPECT_EQ(c.identifier, setting("KEWO_APP_ID"));
  EXPECT_EQ(c.package.package_name, setting("KEWO_PACKAGE_NAME"));
  EXPECT_EQ(c.package_kind, setting("KEWO_PACKAGE_KIND"));
  EXPECT_TRUE(up::parse_package_kind(c.package_kind)) << c.package_kind;
  std::string connect;
  // The added space lets the last source in the list be found by a search that ends in a space.
  for (const auto& [name, sources] : c.security.csp.directives)
    if (name == "connect-src") connect = sources + " ";
  for (const char* host : {"KEWO_API_HOST", "KEWO_MEDIA_HOST"}) {
    // Spaces on both sides make this match a whole source, so a longer host that merely starts the
    // same way does not count. The wss search leaves its end open.
    EXPECT_NE(connect.find(" https://" + setting(host) + " "), std::string::npos) << connect;
    EXPECT_NE(connect.find(" wss://" + setting(host)), std::string::npos) << connect;
  }
}

// Takes the updater section through the same steps as a real start: parse the key, parse the
// package kind, build the updater, expand the endpoint. Each result is asserted before the next
// step uses it.
TEST(ShippedContext, TheUpdaterSectionBuildsAnUpdater) {
  const auto c = kewo::build_app_context(nullptr);
  // A reference into c, which must therefore outlive it. at() throws when the section is missing,
  // and that fails the test.
  const nlohmann::json& section = c.plugins.at("updater");
  const std::string endpoint = "https://" + setting("KEWO_SITE_HOST") + "/desktop/latest.json";
  // Comparing the whole array also rules out a second endpoint.
  EXPECT_EQ(section.at("endpoints"), nlohmann::json::array({endpoint}));
  EXPECT_EQ(section.at("windows").at("installMode"), "passive");
  EXPECT_EQ(section.at("pubkey"), setting("KEWO_UPDATER_PUBKEY"));
  EXPECT_EQ(section.at("pubkey").get<std::string>().size(), 152u);

  auto key = up::minisign::parse_public_key(section.at("pubkey").get<std::string>());
  ASSERT_TRUE(key) << key.error();
  auto kind = up::parse_package_kind(c.package_kind);
  ASSERT_TRUE(kind);
  auto updater = up::Updater::build(section, up::UpdaterOptions{c.package.version, *kind, "", {}});
  ASSERT_TRUE(updater) << updater.error();
  ASSERT_EQ(updater->settings().endpoints.size(), 1u);
  // No placeholders: the address asked is the configured one.
  EXPECT_EQ(
      up::expand_endpoint(updater->settings().endpoints[0], {c.package.version, "linux", "x86_64", c.package_kind}),
      endpoint);
}

}  // namespace
