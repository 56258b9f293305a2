#include "platform/plugins/notification/notifier.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/integration/desktop/support.hpp"

namespace {

using namespace desktop_test;
using platform::notification::Notifier;

TEST(ProgramName, FromExeLink) {
  struct Case {
    const char* link;
    const char* name;
  } cases[] = {
      {"/usr/bin/kewo-desktop", "kewo-desktop"},
      {"/opt/Kewo/kewo (deleted)", "kewo"},
      {"/tmp/odd name/kewo desktop", "kewo desktop"},
      {"kewo", "kewo"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(platform::notification::program_name_from_exe_link(c.link), c.name);
  }
  EXPECT_EQ(platform::notification::program_file_name(), "desktop_integration_test");
}

TEST(Notifier, NotifyReachesTheServer) {
  TempDir dir;
  Service server("notifications.py", dir.path() / "calls.jsonl");
  Notifier notifier;
  const std::string emoji_title = "\xF0\x9F\x91\x8D Ana";
  ASSERT_TRUE(notifier.notify("New message", "Hello there").has_value());
  ASSERT_TRUE(notifier.notify(emoji_title, "").has_value());
  ASSERT_TRUE(wait_until([&] { return server.records().size() >= 2; }));

  const auto calls = server.records();
  ASSERT_EQ(calls.size(), 2u);
  const std::string app = "desktop_integration_test";
  for (const auto& call : calls) {
    EXPECT_EQ(call["method"], "Notify");
    EXPECT_EQ(call["app_name"], app);
    EXPECT_EQ(call["app_icon"], app);
    EXPECT_EQ(call["replaces_id"], 0);
    EXPECT_EQ(call["actions"], nlohmann::json::array());
    EXPECT_EQ(call["hints"], nlohmann::json::object());
    EXPECT_EQ(call["expire_timeout"], -1);
  }
  EXPECT_EQ(calls[0]["summary"], "New message");
  EXPECT_EQ(calls[0]["body"], "Hello there");
  EXPECT_EQ(calls[1]["summary"], emoji_title);
  EXPECT_EQ(calls[1]["body"], "");
}

TEST(Notifier, GivenNameAndIllFormedText) {
  TempDir dir;
  Service server("notifications.py", dir.path() / "calls.jsonl");
  Notifier notifier("kewo-desktop");
  // Ill-formed UTF-8 cannot travel as a D-Bus string; it arrives repaired
  // instead of taking the sender down.
  ASSERT_TRUE(notifier.notify("bad \xFF title", "body \xC3").has_value());
  ASSERT_TRUE(wait_until([&] { return !server.records().empty(); }));
  const auto call = server.records().at(0);
  EXPECT_EQ(call["app_name"], "kewo-desktop");
  EXPECT_EQ(call["app_icon"], "kewo-desktop");
  EXPECT_EQ(call["summary"], "bad \xEF\xBF\xBD title");
  EXPECT_EQ(call["body"], "body \xEF\xBF\xBD");
}

TEST(Notifier, NoServiceIsNotAnError) {
  // No notification server on this bus: the send fails there, unseen.
  const auto start = std::chrono::steady_clock::now();
  {
    Notifier notifier;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(notifier.notify("t", "b").has_value());
    const auto returned = std::chrono::steady_clock::now() - start;
    std::printf("notify x3 without a server returned after %.2f ms\n",
                std::chrono::duration<double, std::milli>(returned).count());
  }
  // Shutdown is bounded too: it never waits for replies.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(Notifier, ShutdownDeliversWhatWasSent) {
  TempDir dir;
  Service server("notifications.py", dir.path() / "calls.jsonl");
  {
    Notifier notifier;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(notifier.notify("n" + std::to_string(i), "").has_value());
  }
  ASSERT_TRUE(wait_until([&] { return server.records().size() >= 20; }));
  const auto calls = server.records();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(calls[i]["summary"], "n" + std::to_string(i));
}

}  // namespace
