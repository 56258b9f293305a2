/*
 * Runs open_url against fake launchers, which are shell scripts written to a temporary folder that
 * FakePath puts on PATH. The scripts record their arguments and pid before they act, so a test can
 * tell which launcher ran, what it was given and whether it was reaped afterwards. The last test
 * inspects the children of the whole process, so it also covers launchers started by earlier
 * tests.
 */
#include "platform/plugins/opener/opener.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>

#include "tests/integration/desktop/support.hpp"

namespace {

using namespace desktop_test;
namespace fs = std::filesystem;

// Puts a folder of fake launchers first on PATH (or alone on it).
class FakePath {
 public:
  // With alone set, launchers installed on the machine cannot be found, but neither can commands
  // such as sleep, so those scripts must keep to shell builtins. An unset PATH is read as empty,
  // because a string cannot be built from null.
  FakePath(const fs::path& dir, bool alone)
      : env_("PATH", alone ? dir.string() : dir.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {}

 private:
  kewo::testing::ScopedEnv env_;
};

// A launcher that writes its arguments (NUL-separated) and pid, then acts.
std::string recording(const fs::path& record, const std::string& then) {
  // Both files are written before the script acts, so they exist even if it then fails or is
  // killed. For the arguments open, -- and x the record holds "open\0--\0x\0". The path stands in
  // single quotes and so must not contain one.
  return "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record.string() + "'\necho $$ > '" + record.string() +
         ".pid'\n" + then;
}

// A NUL ends an argument rather than separating two, so "open\0--\0" gives two entries and no
// empty third. Empty arguments are kept, and text after the last NUL is dropped.
std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

TEST(Opener, RunningLauncherIsSuccessAndIsNotWaitedFor) {
  TempDir dir;
  const fs::path rec = dir.path() / "xdg-open.args";
  // exec replaces the shell with sleep under the same pid, so the signal sent below reaches the
  // process that is really running.
  write_script(dir.path() / "xdg-open", recording(rec, "exec sleep 5"));
  FakePath path(dir.path(), false);

  // Text that a shell would act on must arrive as one plain argument.
  const std::string url = "HTTPS://Kewo.Example/a b?q=$(touch " + (dir.path() / "pwned").string() + ")&x=`id`;|";
  const auto start = std::chrono::steady_clock::now();
  const auto result = platform::opener::open_url(url);
  const double took = ms_since(start);
  std::printf("open_url with a launcher that keeps running returned after %.1f ms\n", took);
  ASSERT_TRUE(result.has_value()) << result.error();
  // open_url watches the launcher for a while to catch an early failure, so it must not return at
  // once. The bound of 240 ms checks that this watch took place.
  EXPECT_GE(took, 240.0);
  EXPECT_LT(took, 2000.0);  // far from the launcher's 5 s

  // There is no polling here: the script has had the time open_url spent watching it to write its
  // record.
  EXPECT_EQ(split_nul(read_file(rec)), std::vector<std::string>{url});
  EXPECT_FALSE(fs::exists(dir.path() / "pwned"));

  // Once the launcher ends it is reaped, not left as a zombie.
  const pid_t pid = std::stoi(read_file(fs::path(rec.string() + ".pid")));
  // Checked before the kill, so that the disappearance below is known to follow from the signal
  // and not from an earlier exit.
  ASSERT_TRUE(process_alive(pid));
  kill(pid, SIGTERM);
  // A zombie still has its /proc entry, so the entry vanishes only after the launcher has been
  // waited for.
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, std::chrono::seconds(5)))
      << "launcher " << pid << " was not reaped";
}

TEST(Opener, LauncherOutcomes) {
  const std::string url = "https://kewo.example/x";
  // Launchers are tried in the order xdg-open, gio, kde-open5, kde-open, and the first to exit
  // with 0 ends the search. In the signal case xdg-open is killed, gio exits with 1 and kde-open5
  // with 0, so the call succeeds. Cases that count on a launcher being absent run with the folder
  // alone on PATH.
  struct Case {
    const char* what;
    std::map<std::string, std::string> launchers;  // name -> script body; "gio" records
    bool alone_on_path;
    std::optional<std::string> error;                  // nullopt: success
    std::optional<std::vector<std::string>> gio_args;  // what gio must have received
  } cases[] = {
      {"xdg-open exits 0", {{"xdg-open", "exit 0"}}, false, std::nullopt, std::nullopt},
      {"xdg-open fails, gio is next",
       {{"xdg-open", "exit 3"}, {"gio", "exit 0"}},
       false,
       std::nullopt,
       std::vector<std::string>{"open", "--", url}},
      {"every launcher fails",
       {{"xdg-open", "exit 3"}, {"gio", "exit 4"}},
       true,
       "Failed to open URL: no launcher succeeded (xdg-open: exit status 3; gio: exit status 4; "
       "kde-open5: not found; kde-open: not found)",
       std::vector<std::string>{"open", "--", url}},
      {"a launcher killed by a signal has failed",
       {{"xdg-open", "kill -9 $$"}, {"gio", "exit 1"}, {"kde-open5", "exit 0"}},
       true,
       std::nullopt,
       std::vector<std::string>{"open", "--", url}},
      {"no launcher at all",
       {},
       true,
       "Failed to open URL: no launcher succeeded (xdg-open: not found; gio: not found; kde-open5: not found; "
       "kde-open: not found)",
       std::nullopt},
      {"failure after a slow start is still seen",
       {{"xdg-open", "sleep 0.1; exit 2"}, {"gio", "exit 0"}},
       false,
       std::nullopt,
       std::vector<std::string>{"open", "--", url}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path gio_rec = dir.path() / "gio.args";
    for (const auto& [name, body] : c.launchers)
      write_script(dir.path() / name, name == "gio" ? recording(gio_rec, body) : body);
    FakePath path(dir.path(), c.alone_on_path);
    const auto result = platform::opener::open_url(url);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value()) << result.error();
    }
    if (c.gio_args)
      EXPECT_EQ(split_nul(read_file(gio_rec)), *c.gio_args);
    else
      EXPECT_FALSE(fs::exists(gio_rec));
  }
}

TEST(Opener, TextThatIsNotAnAbsoluteUrlIsRefusedUnstarted) {
  TempDir dir;
  const fs::path rec = dir.path() / "xdg-open.args";
  // This launcher would succeed, so an error below must come from the check of the text and not
  // from a failed start.
  write_script(dir.path() / "xdg-open", recording(rec, "exit 0"));
  FakePath path(dir.path(), false);
  const std::pair<std::string, std::string> cases[] = {
      {"--help", "Failed to open URL: not an absolute URL"},
      {"-x https://kewo.example/", "Failed to open URL: not an absolute URL"},
      {" https://kewo.example/../../etc/passwd", "Failed to open URL: not an absolute URL"},
      {"../x", "Failed to open URL: not an absolute URL"},
      {"https", "Failed to open URL: not an absolute URL"},
      {"", "Failed to open URL: not an absolute URL"},
      {std::string("https://kewo.example/\0--help", 28), "Failed to open URL: the URL contains a NUL byte"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto result = platform::opener::open_url(text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), error);
  }
  // One check after the loop is enough, since a launcher started by any of the cases would have
  // left the file.
  EXPECT_FALSE(fs::exists(rec));
}

TEST(Opener, LeavesNoZombies) {
  // Runs after the others in this file: every launcher they started has been
  // waited for, or is reaped once it ends.
  TempDir dir;
  // The first launcher fails and the second succeeds, so each call starts two children and five
  // calls start ten.
  write_script(dir.path() / "xdg-open", "exit 5");
  write_script(dir.path() / "gio", "exit 0");
  FakePath path(dir.path(), false);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(platform::opener::open_url("https://kewo.example/").has_value());
  EXPECT_TRUE(wait_until([] { return zombie_children().empty(); }, std::chrono::seconds(3)))
      << zombie_children().size() << " zombie children";
}

}  // namespace
