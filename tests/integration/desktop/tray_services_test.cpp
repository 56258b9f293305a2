// Checks the StatusNotifier test services that the tray tests rely on,
// against a real application indicator.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/integration/desktop/support.hpp"

namespace {

using namespace desktop_test;
namespace fs = std::filesystem;

// Runs a command, returning its standard output and exit status.
std::pair<std::string, int> run(const std::vector<std::string>& args) {
  // The pointers in argv borrow the strings in args, so args must stay unchanged until the spawn
  // returns. GLib takes a mutable, null-terminated array, hence the cast and the closing nullptr.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // Blocks until the child ends. Standard error is not captured and goes where the test's own
  // goes. If the child cannot be started, the reason takes the place of the output and the status
  // is -1.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, &error)) {
    std::string why = error->message;
    g_error_free(error);
    return {why, -1};
  }
  std::string text = out ? out : "";
  g_free(out);
  return {text, g_spawn_check_wait_status(status, nullptr) ? 0 : WEXITSTATUS(status)};
}

TEST(TrayServices, WatcherRecordsTheIndicatorAndSniMenuDrivesItsMenu) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  TempDir dir;
  Service watcher("status_notifier_watcher.py", dir.path() / "watcher.jsonl");

  const fs::path clicks = dir.path() / "clicks.txt";
  const std::string fixture = (source_dir() / "tests/integration/desktop/indicator_fixture.py").string();
  std::vector<std::string> args = {"/usr/bin/python3", fixture, clicks.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid indicator = 0;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the child itself, and the waitpid in Stop
  // would have no child to wait for.
  ASSERT_TRUE(
      g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &indicator, nullptr));
  // Declared after watcher and dir, so it is destroyed first: the indicator is gone before its
  // watcher stops and its folder is removed, also when an assertion ends the test early.
  struct Stop {
    GPid pid;
    ~Stop() {
      kill(pid, SIGTERM);
      int st;
      waitpid(pid, &st, 0);
    }
  } stop{indicator};

  ASSERT_TRUE(wait_until([&] {
    for (const auto& r : watcher.records())
      if (r["method"] == "RegisterStatusNotifierItem") return true;
    return false;
  }));
  // If several registrations were recorded, the last one is used.
  nlohmann::json reg;
  for (const auto& r : watcher.records())
    if (r["method"] == "RegisterStatusNotifierItem") reg = r;
  EXPECT_EQ(reg["service"], reg["sender"]);
  const std::string service = reg["service"], item_path = reg["path"];
  const std::string sni = (source_dir() / "tests/support/services/sni_menu.py").string();

  const auto [layout, layout_status] = run({"/usr/bin/python3", sni, "layout", service, item_path});
  ASSERT_EQ(layout_status, 0) << layout;
  const auto items = nlohmann::json::parse(layout);
  ASSERT_EQ(items.size(), 3u) << layout;
  EXPECT_EQ(items[0]["label"], "Open Kewo");
  EXPECT_EQ(items[1]["type"], "separator");
  EXPECT_EQ(items[2]["label"], "Quit Kewo");

  EXPECT_EQ(run({"/usr/bin/python3", sni, "click", service, item_path, "Quit Kewo"}).second, 0);
  EXPECT_EQ(run({"/usr/bin/python3", sni, "click", service, item_path, "Open Kewo"}).second, 0);
  // No menu entry has this label, so the helper must exit with 1; the comparison below expects no
  // line for it.
  EXPECT_EQ(run({"/usr/bin/python3", sni, "click", service, item_path, "Nothing"}).second, 1);
  ASSERT_TRUE(wait_until([&] { return read_file(clicks) == "Quit Kewo\nOpen Kewo\n"; })) << read_file(clicks);
}

}  // namespace
