#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/files.hpp"
#include "platform/core/program.hpp"
#include "platform/core/random.hpp"
#include "platform/core/xdg.hpp"
#include "tests/support/cpp/fixtures.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace platform;
using kewo::testing::ScopedEnv;
using kewo::testing::TempDir;

std::string slurp(const stdfs::path& p) { return kewo::testing::read_file(p); }
void put(const stdfs::path& p, const std::string& text) { kewo::testing::write_file(p, text); }

TEST(OsError, TextCarriesTheDescriptionAndTheNumber) {
  EXPECT_EQ(files::os_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(files::os_failure("Could not write", "/x", ENOENT),
            "Could not write /x: No such file or directory (os error 2)");
}

TEST(MakeDirs, MakesEveryMissingLevelAndAcceptsExistingOnes) {
  TempDir dir;
  const auto deep = dir / "a/b/c";
  ASSERT_TRUE(files::make_dirs(deep.string(), 0700));
  EXPECT_TRUE(stdfs::is_directory(deep));
  EXPECT_EQ(stdfs::status(deep).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
  EXPECT_TRUE(files::make_dirs(deep.string(), 0700)) << "existing folders are fine";
  EXPECT_TRUE(files::make_dirs(deep.string() + "/", 0700)) << "a trailing slash is fine";

  put(dir / "file", "x");
  auto through_file = files::make_dirs((dir / "file/sub").string(), 0700);
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error(),
            "Could not create the folder " + (dir / "file/sub").string() + ": Not a directory (os error 20)");
  auto is_file = files::make_dirs((dir / "file").string(), 0700);
  ASSERT_FALSE(is_file);
  EXPECT_NE(is_file.error().find("Not a directory"), std::string::npos);
}

TEST(WriteAtomically, ReplacesTheFileWithTheModeAndLeavesNothingBehind) {
  TempDir dir;
  const auto path = dir / "state.json";
  put(path, "old text that is longer than the new one");
  ASSERT_TRUE(files::write_atomically(path.string(), "new", 0640));
  EXPECT_EQ(slurp(path), "new");
  EXPECT_EQ(stdfs::status(path).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 1);
}

TEST(WriteAtomically, FailureKeepsTheOldFileAndNoTemporary) {
  if (::geteuid() == 0) {
    // Root writes into read-only folders; a folder that is a file stops it.
    TempDir dir;
    put(dir / "not-a-folder", "x");
    auto r = files::write_atomically((dir / "not-a-folder/f").string(), "data", 0600);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("Could not create a file in " + (dir / "not-a-folder").string()), std::string::npos);
    return;
  }
  TempDir dir;
  const auto path = dir / "f";
  put(path, "old");
  ::chmod(dir.path().c_str(), 0500);
  auto r = files::write_atomically(path.string(), "new", 0600);
  ::chmod(dir.path().c_str(), 0700);
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(path), "old");
}

TEST(WriteNewFile, RefusesAnExistingFileOrLink) {
  TempDir dir;
  const auto path = dir / "new";
  ASSERT_TRUE(files::write_new_file(path.string(), "data", 0600));
  EXPECT_EQ(slurp(path), "data");
  auto again = files::write_new_file(path.string(), "other", 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Could not create " + path.string() + ": File exists (os error 17)");
  EXPECT_EQ(slurp(path), "data");
  stdfs::create_symlink(dir / "target", dir / "link");
  EXPECT_FALSE(files::write_new_file((dir / "link").string(), "x", 0600));
  EXPECT_FALSE(stdfs::exists(dir / "target"));
}

// Each kind of file a bounded read meets, and what it answers. None may
// block or read without end.
TEST(ReadRegularFile, AcceptsOnlyRegularFilesWithinTheCap) {
  TempDir dir;
  put(dir / "small", "hello");
  put(dir / "exact", std::string(64, 'x'));
  put(dir / "over", std::string(65, 'x'));
  put(dir / "empty", "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  stdfs::create_symlink("/dev/zero", dir / "zero");
  stdfs::create_symlink(dir / "small", dir / "link-to-small");
  stdfs::create_directory(dir / "folder");

  struct Case {
    const char* name;
    bool ok;
    std::string text;
    files::ReadError::Kind kind;
    int err;
  } cases[] = {
      {"small", true, "hello", {}, 0},
      {"exact", true, std::string(64, 'x'), {}, 0},
      {"empty", true, "", {}, 0},
      {"link-to-small", true, "hello", {}, 0},
      {"over", false, "", files::ReadError::too_large, EFBIG},
      {"fifo", false, "", files::ReadError::not_regular, EINVAL},
      {"zero", false, "", files::ReadError::not_regular, EINVAL},
      {"folder", false, "", files::ReadError::not_regular, EISDIR},
      {"missing", false, "", files::ReadError::missing, ENOENT},
  };
  for (const auto& c : cases) {
    auto got = files::read_regular_file((dir / c.name).string(), 64);
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*got, c.text) << c.name;
    } else {
      EXPECT_EQ(got.error().kind, c.kind) << c.name;
      EXPECT_EQ(got.error().err, c.err) << c.name;
    }
  }
  EXPECT_EQ(files::read_regular_file((dir / "folder").string(), 64).error().text(), "Is a directory (os error 21)");
}

TEST(ReadRegularFile, AFileThatGrowsPastTheCapIsTooLarge) {
  TempDir dir;
  const auto path = dir / "growing";
  put(path, "abc");
  auto file = files::RegularFile::open(path.string());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 3u);
  put(path, std::string(100, 'y'));  // same inode, now larger
  char buffer[10];
  auto got = file->read_all(buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, files::ReadError::too_large);
}

TEST(RandomBytes, FillsTheWholeBuffer) {
  unsigned char a[64] = {}, b[64] = {};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 64), std::string(reinterpret_cast<char*>(b), 64));
  // The last bytes are written too, not only the first.
  int zero_tail = 0;
  for (int i = 48; i < 64; ++i) zero_tail += a[i] == 0 && b[i] == 0;
  EXPECT_LT(zero_tail, 4);
}

TEST(ProgramPath, IsThisExecutableUnlessAnAppImageRuns) {
  auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(stdfs::path(*exe).filename(), "core_files_test");
  {
    ScopedEnv appimage("APPIMAGE", "/opt/Kewo.AppImage");
    EXPECT_EQ(program_file_path().value(), "/opt/Kewo.AppImage");
  }
  for (const char* ignored : {"", "relative/Kewo.AppImage"}) {
    ScopedEnv appimage("APPIMAGE", ignored);
    EXPECT_EQ(program_file_path().value(), *exe) << ignored;
  }
}

TEST(Xdg, BaseDirectoryFromTheVariableOrTheHome) {
  using O = std::optional<std::string>;
  struct Case {
    O value, home;
    O want;
  } cases[] = {
      {"/data", "/home/u", "/data"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative", "/home/u", "/home/u/.local/share"},
      {std::nullopt, "/home/u/", "/home/u/.local/share"},
      {std::nullopt, "/", "/.local/share"},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
      {"/data", std::nullopt, "/data"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(xdg::resolve_base_dir(c.value, c.home, ".local/share"), c.want) << c.value.value_or("<unset>");
}

TEST(Xdg, RuntimeDirOnlyWhenAbsolute) {
  {
    ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/7");
    EXPECT_EQ(xdg::runtime_dir(), "/run/user/7");
  }
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("run/user/7")}) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(xdg::runtime_dir(), std::nullopt) << value.value_or("<unset>");
  }
}

TEST(Xdg, HomeFallsBackToTheUserDatabase) {
  ScopedEnv home("HOME", std::nullopt);
  auto found = xdg::home();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, ::getpwuid(::getuid())->pw_dir);
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(xdg::data_home(), *found + (found->back() == '/' ? "" : "/") + ".local/share");
}

}  // namespace
