/*
 * Runs enable, disable and is_enabled against the real file system, in a temporary home folder
 * that each test gets for itself. SetUp points HOME at that folder, the calls work out the entry's
 * path from it, and the tests then read the resulting file or the error text. HOME and
 * XDG_CONFIG_HOME belong to the whole process, so the fixture holds a ScopedEnv for each. Two
 * tests depend on the machine, on chattr or on being root, and skip themselves where that is not
 * given.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/plugins/autostart/autostart.hpp"
#include "tests/support/cpp/fixtures.hpp"

namespace fs = std::filesystem;

namespace platform::autostart {
namespace {

using kewo::testing::read_file;

// True only if the shell reports exit status 0, so a missing command counts as a failure just like
// a refused one.
bool run_quiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

class AutostartFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    home_ = root_ / "home";
    fs::create_directory(home_);
    ::setenv("HOME", home_.c_str(), 1);
  }
  // Before the folder goes: an immutable folder refuses even root.
  void TearDown() override { run_quiet("chattr -R -i " + root_.string()); }
  fs::path entry() const { return home_ / ".config/autostart/Kewo.desktop"; }

  // Declared first and therefore destroyed last, after TearDown has lifted any immutable flag.
  kewo::testing::TempDir dir_{"kewo-autostart"};
  kewo::testing::ScopedEnv saved_home_{"HOME"};
  kewo::testing::ScopedEnv saved_config_{"XDG_CONFIG_HOME"};
  fs::path root_, home_;
  // Constructed before SetUp changes HOME, so the tests rely on the home folder being looked up at
  // each call. The space in the path makes the Exec line need quotes.
  Autostart kewo_{"Kewo", "/opt/Kewo Apps/kewo", {"--hidden"}};
};

TEST_F(AutostartFiles, EnableCreatesFoldersAndWritesTheEntry) {
  // Neither .config nor autostart exists yet, so enable has to create both levels.
  ASSERT_FALSE(fs::exists(home_ / ".config"));
  ASSERT_TRUE(kewo_.enable()) << kewo_.enable().error();
  // The whole text is compared, including that the last line ends without a line feed.
  EXPECT_EQ(read_file(entry()),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Kewo\nComment=Kewo startup script\n"
            "Exec=\"/opt/Kewo Apps/kewo\" --hidden\nStartupNotify=false\nTerminal=false");
  EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  auto on = kewo_.is_enabled();
  ASSERT_TRUE(on);
  EXPECT_TRUE(*on);
  // Only the entry: no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(AutostartFiles, TheEntryStaysInTheHomeFolderWhateverXdgConfigHomeSays) {
  // An absolute folder, an empty value and a relative path: none of them may move the entry.
  for (const std::string& config : {(root_ / "config").string(), std::string(), std::string("relative")}) {
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ASSERT_TRUE(kewo_.enable()) << config;
    EXPECT_TRUE(fs::is_regular_file(entry())) << config;
    EXPECT_FALSE(fs::exists(root_ / "config")) << config;
    // Removes the entry, so that the next round cannot pass on the file left by this one.
    ASSERT_TRUE(kewo_.disable());
  }
}

TEST_F(AutostartFiles, EnableTwiceRewritesTheSameFile) {
  ASSERT_TRUE(kewo_.enable());
  // The same entry name with another program path leads to the same file, whose text must be
  // replaced and not extended.
  Autostart moved{"Kewo", "/usr/bin/kewo", {"--hidden"}};
  ASSERT_TRUE(moved.enable());
  EXPECT_NE(read_file(entry()).find("\nExec=/usr/bin/kewo --hidden\n"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(entry().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(AutostartFiles, DisableRemovesAndAbsentIsFine) {
  ASSERT_TRUE(kewo_.enable());
  ASSERT_TRUE(kewo_.disable());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(*kewo_.is_enabled());
  EXPECT_TRUE(kewo_.disable()) << "disable again";
  fs::remove_all(home_ / ".config");
  EXPECT_TRUE(kewo_.disable()) << "disable without the folder";
  EXPECT_FALSE(*kewo_.is_enabled());
}

TEST_F(AutostartFiles, FileSystemFailuresCarryTheSystemMessage) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& home);
    // A pointer to a const member function lets one loop run enable and disable alike.
    Result<void> (Autostart::*op)() const;
    const char* message;
  };
  // In the two folder cases the child named inner makes Kewo.desktop a folder with content, which
  // can be neither replaced by a file nor removed as one.
  const Case cases[] = {
      {"autostart is a file",
       [](const fs::path& h) {
         fs::create_directories(h / ".config");
         std::ofstream(h / ".config/autostart") << "x";
       },
       &Autostart::enable, "Not a directory"},
      {"entry is a folder",
       [](const fs::path& h) { fs::create_directories(h / ".config/autostart/Kewo.desktop/inner"); },
       &Autostart::enable, "Is a directory"},
      {"entry is a folder on disable",
       [](const fs::path& h) { fs::create_directories(h / ".config/autostart/Kewo.desktop/inner"); },
       &Autostart::disable, "Is a directory"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case prepared, since each one needs its own obstacle at the same
    // path.
    fs::remove_all(home_ / ".config");
    c.prepare(home_);
    auto r = (kewo_.*c.op)();
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.message), std::string::npos) << c.name << ": " << r.error();
  }
}

TEST_F(AutostartFiles, FailedRewriteKeepsThePreviousEntryWhole) {
  ASSERT_TRUE(kewo_.enable());
  const std::string before = read_file(entry());
  // Root ignores permissions; an immutable folder refuses even root.
  if (!run_quiet("chattr +i '" + entry().parent_path().string() + "'")) GTEST_SKIP() << "chattr +i unsupported here";
  Autostart other{"Kewo", "/usr/bin/other", {}};
  auto r = other.enable();
  // The flag is lifted before the first ASSERT, which could otherwise leave the test with the
  // folder still locked.
  run_quiet("chattr -i '" + entry().parent_path().string() + "'");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Operation not permitted"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(entry()), before);
}

TEST_F(AutostartFiles, EmptyHomeFallsBackToThePasswdEntry) {
  ::setenv("HOME", "", 1);
  struct passwd* pw = ::getpwuid(::getuid());
  if (!pw) GTEST_SKIP() << "this user has no passwd entry";
  // Asks for the path alone, because enable would write into the real home folder of the user
  // running the tests.
  auto path = kewo_.entry_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, std::string(pw->pw_dir) + "/.config/autostart/Kewo.desktop");
}

// A child without HOME whose uid has no passwd entry.
TEST_F(AutostartFiles, NoHomeDirectoryIsAnError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to take a uid without passwd entry";
  uid_t uid = 54321;
  while (::getpwuid(uid)) ++uid;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The test continues in a child, because giving up root and removing HOME could not simply be
  // undone in the test process.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    ::unsetenv("HOME");
    // Status 2 tells a failed change of user apart from a finished run, and the parent's status
    // check catches it.
    if (::setresuid(uid, uid, uid) != 0) ::_exit(2);
    std::string out;
    // The child cannot report through gtest, so it joins the three results with "|" and sends them
    // through the pipe. It leaves by _exit, which skips the fixture's cleanup that belongs to the
    // parent.
    auto e = kewo_.enable();
    out += e ? "ok" : e.error();
    out += "|";
    auto d = kewo_.disable();
    out += d ? "ok" : d.error();
    out += "|";
    auto q = kewo_.is_enabled();
    out += q ? "ok" : q.error();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reads until end of file, which comes only because the parent has closed its own write end
  // before.
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got, "Failed to find home directory|Failed to find home directory|Failed to find home directory");
}

TEST_F(AutostartFiles, EntryNameThatIsNoFileNameIsRefused) {
  for (const char* name : {"", ".", "..", "a/b"}) {
    Autostart bad{name, "/usr/bin/kewo", {}};
    auto r = bad.enable();
    ASSERT_FALSE(r) << name;
    EXPECT_NE(r.error().find("Invalid autostart entry name"), std::string::npos);
  }
  // The name is refused before any folder is created.
  EXPECT_FALSE(fs::exists(home_ / ".config"));
}

}  // namespace
}  // namespace platform::autostart
