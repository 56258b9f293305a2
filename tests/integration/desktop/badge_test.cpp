/*
 * Checks what set_badge sends over the session bus, and that it prints nothing when there is no
 * launcher or no bus to hear it. A recording Service plays the launcher, and the tests poll its
 * log with wait_until, which also runs the main loop. The case without a bus needs a child
 * process, because this process has a bus address in its environment.
 */
#include "platform/launcher/badge.hpp"

#include <gtest/gtest.h>

#include "tests/integration/desktop/support.hpp"

namespace {

using namespace desktop_test;

// The entry's state as the launcher sees it: the Update signals folded in
// order (the first carries every property, later ones what changed).
nlohmann::json launcher_state(const Service& unity) {
  // Starts as an object, not null, because value() throws on null when no signal has been recorded
  // yet.
  nlohmann::json state = nlohmann::json::object();
  for (const auto& r : unity.records())
    if (r["app_uri"] == "application://Kewo.desktop") state.update(r["properties"]);
  return state;
}

TEST(Badge, WithoutLauncherNothingHappensAndNothingIsPrinted) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  platform::launcher::set_badge("Kewo.desktop", 3);
  platform::launcher::set_badge("Kewo.desktop", std::nullopt);
  // The condition is never true, so this runs the main loop for 300 ms and lets late warnings land
  // in the capture.
  wait_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Badge, WithoutSessionBusNothingIsPrinted) {
  TempDir dir;
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(),
                                  "XDG_RUNTIME_DIR=" + dir.path().string()};
  std::vector<char*> envp;
  // envp points into the strings of env, so env must stay unchanged until the spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string probe = KEWO_BADGE_PROBE;
  char* argv[] = {probe.data(), nullptr};
  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  ASSERT_TRUE(
      g_spawn_sync(nullptr, argv, envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, nullptr));
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr));
  EXPECT_STREQ(out, "");
  EXPECT_STREQ(err, "");
  g_free(out);
  g_free(err);
}

TEST(Badge, CountAndVisibilityReachTheLauncher) {
  TempDir dir;
  Service unity("unity_launcher.py", dir.path() / "unity.jsonl");

  platform::launcher::set_badge("Kewo.desktop", 150);
  ASSERT_TRUE(wait_until([&] {
    const auto s = launcher_state(unity);
    return s.value("count", -1) == 150 && s.value("count-visible", false);
  })) << launcher_state(unity).dump();

  platform::launcher::set_badge("Kewo.desktop", 4294967295LL);
  // The -1LL default makes value() return 64 bits; 4294967295 does not fit an int.
  ASSERT_TRUE(wait_until([&] { return launcher_state(unity).value("count", -1LL) == 4294967295LL; }))
      << launcher_state(unity).dump();

  platform::launcher::set_badge("Kewo.desktop", std::nullopt);
  // Defaulting to true keeps a missing property from passing as a cleared badge.
  ASSERT_TRUE(wait_until([&] { return !launcher_state(unity).value("count-visible", true); }))
      << launcher_state(unity).dump();

  for (const auto& r : unity.records()) {
    EXPECT_EQ(r["kind"], "signal");
    EXPECT_EQ(r["member"], "Update");
    EXPECT_EQ(r["app_uri"], "application://Kewo.desktop");
  }
}

}  // namespace
