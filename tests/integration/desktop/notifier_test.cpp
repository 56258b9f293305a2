/*
 * Runs Notifier against a fake notification server that logs the calls it receives, and checks the
 * program name and markup helpers directly. A successful notify() does not mean that a server got
 * the message, so the tests poll notify_calls with wait_until before they compare fields. The
 * server's capability list, given as script arguments, decides whether the body arrives escaped.
 */
#include "platform/plugins/notification/notifier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
  // Linux adds " (deleted)" to the exe link of a removed binary, so "/opt/Kewo/kewo (deleted)"
  // must give "kewo". Other spaces belong to the name, as in "kewo desktop".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(platform::notification::program_name_from_exe_link(c.link), c.name);
  }
  // This is the file name of the test binary itself; renaming the binary breaks this check and the
  // app name expected in NotifyReachesTheServer.
  EXPECT_EQ(platform::notification::program_file_name(), "desktop_integration_test");
}

// The Notify calls a server recorded (it also records GetCapabilities).
std::vector<nlohmann::json> notify_calls(const Service& server) {
  std::vector<nlohmann::json> out;
  // records() returns a fresh vector that lives as long as the loop, so its elements can be moved
  // out.
  for (auto& r : server.records())
    if (r["method"] == "Notify") out.push_back(std::move(r));
  return out;
}

TEST(Notifier, NotifyReachesTheServer) {
  // Destruction runs in reverse order: the notifier shuts down first, then the server process is
  // stopped, and the folder with its log goes last.
  TempDir dir;
  Service server("notifications.py", dir.path() / "calls.jsonl");
  Notifier notifier;
  const std::string emoji_title = "\xF0\x9F\x91\x8D Ana";
  ASSERT_TRUE(notifier.notify("New message", "Hello there").has_value());
  ASSERT_TRUE(notifier.notify(emoji_title, "").has_value());
  // Waiting for at least two lets a surplus call end the wait too; the exact count is checked
  // afterwards.
  ASSERT_TRUE(wait_until([&] { return notify_calls(server).size() >= 2; }));

  const auto calls = notify_calls(server);
  ASSERT_EQ(calls.size(), 2u);
  const std::string app = "desktop_integration_test";
  for (const auto& call : calls) {
    EXPECT_EQ(call["method"], "Notify");
    EXPECT_EQ(call["app_name"], app);
    EXPECT_EQ(call["app_icon"], app);
    // Zero replaces no earlier notification, and the -1 below leaves the expiry time to the
    // server.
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
  ASSERT_TRUE(wait_until([&] { return !notify_calls(server).empty(); }));
  const auto call = notify_calls(server).at(0);
  EXPECT_EQ(call["app_name"], "kewo-desktop");
  EXPECT_EQ(call["app_icon"], "kewo-desktop");
  // A bad byte turns into U+FFFD, the bytes EF BF BD. FF never occurs in UTF-8, and C3 in the body
  // is a lead byte with nothing after it.
  EXPECT_EQ(call["summary"], "bad \xEF\xBF\xBD title");
  EXPECT_EQ(call["body"], "body \xEF\xBF\xBD");
}

TEST(Notifier, NoServiceIsNotAnError) {
  // No notification server on this bus: the send fails there, unseen.
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner block destroys the notifier before the last time check, so the three seconds cover
    // both the sends and the shutdown.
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
    // The notifier is destroyed straight after the twentieth send, so messages still on their way
    // must survive its shutdown.
    Notifier notifier;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(notifier.notify("n" + std::to_string(i), "").has_value());
  }
  ASSERT_TRUE(wait_until([&] { return notify_calls(server).size() >= 20; }));
  const auto calls = notify_calls(server);
  // Comparing by index checks the order as well: call 0 must be "n0" and call 19 "n19".
  for (int i = 0; i < 20; ++i) EXPECT_EQ(calls[i]["summary"], "n" + std::to_string(i));
}

TEST(Notifier, EscapesTheBodyOnlyForAServerThatReadsMarkup) {
  const std::string body = "<a href=\"https://evil.example\">x</a> <img src=\"file:///etc/passwd\"/> &amp; 1 < 2 > 0";
  const std::string escaped =
      "&lt;a href=\"https://evil.example\"&gt;x&lt;/a&gt; &lt;img src=\"file:///etc/passwd\"/&gt; &amp;amp; 1 &lt; 2 "
      "&gt; 0";
  // Escaping depends on the exact capability "body-markup". The last case has "body-markup-x",
  // which must not match as a prefix, so its body stays as written.
  struct Case {
    std::vector<std::string> capabilities;
    std::string body;
  } cases[] = {
      {{"body", "body-markup", "actions"}, escaped},
      {{"body-markup"}, escaped},
      {{"body", "body-hyperlinks", "body-images"}, body},
      {{"body", "body-markup-x"}, body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(nlohmann::json(c.capabilities).dump());
    TempDir dir;
    Service server("notifications.py", dir.path() / "calls.jsonl", c.capabilities);
    Notifier notifier;
    ASSERT_TRUE(notifier.notify("<b>Ana</b> & co", body).has_value());
    // A second message on the same notifier checks that the choice also holds after the first one.
    ASSERT_TRUE(notifier.notify("second", "<i>").has_value());
    ASSERT_TRUE(wait_until([&] { return notify_calls(server).size() >= 2; }));
    const auto calls = notify_calls(server);
    // The summary is never markup.
    EXPECT_EQ(calls[0]["summary"], "<b>Ana</b> & co");
    EXPECT_EQ(calls[0]["body"], c.body);
    // c.body == body serves as the flag for a server that does not read markup, since the escaped
    // text always differs from the plain one.
    EXPECT_EQ(calls[1]["body"], c.body == body ? "<i>" : "&lt;i&gt;");
  }
}

TEST(Notifier, AsksANewServerAgain) {
  TempDir dir;
  // One notifier outlives the first server, so capabilities remembered from that server would be
  // wrong for the second.
  Notifier notifier;
  {
    // Leaving this block stops the first server and waits for its process to end before the second
    // one starts.
    Service plain("notifications.py", dir.path() / "plain.jsonl", {"body"});
    ASSERT_TRUE(notifier.notify("t", "<b>").has_value());
    ASSERT_TRUE(wait_until([&] { return !notify_calls(plain).empty(); }));
    EXPECT_EQ(notify_calls(plain).at(0)["body"], "<b>");
  }
  Service markup("notifications.py", dir.path() / "markup.jsonl", {"body", "body-markup"});
  // Let the change of owner reach the sender before the next message.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(notifier.notify("t", "<b>").has_value());
  ASSERT_TRUE(wait_until([&] { return !notify_calls(markup).empty(); }));
  EXPECT_EQ(notify_calls(markup).at(0)["body"], "&lt;b&gt;");
}

TEST(EscapeMarkup, OnlyTheThreeSpecialCharacters) {
  using platform::notification::escape_markup;
  EXPECT_EQ(escape_markup(""), "");
  EXPECT_EQ(escape_markup("a&b<c>d\"e'f \xF0\x9F\x91\x8D"), "a&amp;b&lt;c&gt;d\"e'f \xF0\x9F\x91\x8D");
  // Text that is already escaped is escaped again, so a caller must apply this once only.
  EXPECT_EQ(escape_markup("&amp;"), "&amp;amp;");
}

}  // namespace
