// The scripts every page gets, in order: the framework's command call (the
// one holding the invoke key), prototype freezing only when the security
// settings ask, the context's seven-script table, then the plugins' scripts;
// the page globals filled in everywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app/script_assembly.hpp"
#include "platform/scripts/page_scripts.hpp"
#include "src/manifest/context.hpp"

namespace {

// The script carries @GLOBAL@ so that the tests can see the filling-in reach plugin scripts too,
// not just the built-in ones.
const std::vector<std::string> kPluginScripts{"(function () { window[\"@GLOBAL@\"].mine = 1; })();"};

// With freezing off, the key may appear in script 0 alone, and no script may keep a placeholder.
// The last script is compared whole, which proves both its place and its filled-in global.
TEST(ScriptAssembly, KeyOnlyInTheFirstScriptThenTheTableThenThePlugins) {
  const platform::Context c = kewo::build_app_context(nullptr);
  ASSERT_EQ(c.page_scripts.size(), 7u);
  ASSERT_FALSE(c.security.freeze_prototype);
  const auto out = platform::assemble_page_scripts(c, "k3y-of-this-launch", "__entry__", kPluginScripts);
  // One command script, seven from the table and one from the plugins make nine. This must be an
  // ASSERT, since the lines below index into the result.
  ASSERT_EQ(out.size(), 1u + 7u + 1u);
  EXPECT_NE(out[0].find("const KEY = \"k3y-of-this-launch\";"), std::string::npos);
  EXPECT_NE(out[0].find("window[\"__entry__\"]"), std::string::npos);
  EXPECT_NE(out[0].find("define(window, \"__KEWO__\""), std::string::npos);
  for (std::size_t i = 0; i < out.size(); ++i) {
    SCOPED_TRACE(i);
    for (const char* placeholder : {"@GLOBAL@", "@EVENT_GLOBAL@", "@INVOKE_KEY@", "@NATIVE_ENTRY@"}) {
      EXPECT_EQ(out[i].find(placeholder), std::string::npos) << placeholder;
    }
    if (i > 0) {
      EXPECT_EQ(out[i].find("k3y-of-this-launch"), std::string::npos);
    }
    EXPECT_EQ(out[i].find("Object.freeze(Object.prototype)"), std::string::npos);
  }
  EXPECT_NE(out[1].find("define(window, \"__KEWO_EVENT__\""), std::string::npos);
  EXPECT_EQ(out.back(), "(function () { window[\"__KEWO__\"].mine = 1; })();");
}

// Freezing shifts the table by one: its first script, which defines the event global, moves from
// index 1 to index 2, and the total grows from nine to ten.
TEST(ScriptAssembly, FreezingComesRightAfterTheCommandCallWhenAsked) {
  platform::Context c = kewo::build_app_context(nullptr);
  c.security.freeze_prototype = true;
  const auto out = platform::assemble_page_scripts(c, "key", "__entry__", kPluginScripts);
  ASSERT_EQ(out.size(), 2u + 7u + 1u);
  EXPECT_NE(out[0].find("const KEY = \"key\";"), std::string::npos);
  // Equality with the constant shows that the freeze script passes through assembly unchanged.
  EXPECT_EQ(out[1], platform::scripts::freeze);
  EXPECT_NE(out[2].find("define(window, \"__KEWO_EVENT__\""), std::string::npos);
}

TEST(ScriptAssembly, TheGlobalsComeFromTheIdentity) {
  platform::Context c = kewo::build_app_context(nullptr);
  // A default-made identity takes the place of the application's own, and the globals then become
  // __APP__ and __APP_EVENT__.
  c.identity = platform::Identity{};
  const auto out = platform::assemble_page_scripts(c, "key", "__entry__", kPluginScripts);
  EXPECT_NE(out[0].find("define(window, \"__APP__\""), std::string::npos);
  EXPECT_NE(out[1].find("define(window, \"__APP_EVENT__\""), std::string::npos);
  // The prefix without its closing underscores catches both __KEWO__ and __KEWO_EVENT__, so a name
  // written into a script by hand instead of through a placeholder fails here.
  for (const auto& s : out) EXPECT_EQ(s.find("__KEWO"), std::string::npos);
}

}  // namespace
