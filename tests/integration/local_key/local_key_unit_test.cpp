// The parts of key custody that need no keyring.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/local_key.hpp"

namespace kewo {
namespace {

// 32 bytes in base64, with both "/" and "+" in the text, so the standard alphabet is exercised.
const std::string kKey = "q83vEjRWeJq8/ev+ASNFZ4mrze8BI0VniavN7wEjRWc=";

// The valid form is 43 characters of the standard alphabet and then one "=". Those 43 carry 258
// bits for a 256-bit key, so two low bits are spare; "B" sets one of them and still passes. The
// "\xc3\xa9" case swaps two bytes for two, keeping the length at 44.
TEST(LocalKeyText, Form) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {kKey, true},
      {std::string(43, 'A') + "=", true},
      {std::string(43, '/') + "=", true},
      {std::string(43, '+') + "=", true},
      // Low bits of the last character are not checked.
      {std::string(42, 'A') + "B=", true},
      {std::string(43, 'A'), false},
      {std::string(44, 'A'), false},
      {std::string(42, 'A') + "==", false},
      {std::string(43, 'A') + "==", false},
      {std::string(44, 'A') + "=", false},
      {std::string(42, 'A') + "=", false},
      {"=" + std::string(42, 'A') + "=", false},
      {std::string(42, 'A') + "-=", false},
      {std::string(42, 'A') + "_=", false},
      {std::string(42, 'A') + " =", false},
      {" " + kKey.substr(1), false},
      {kKey.substr(0, 20) + "\xc3\xa9" + kKey.substr(22), false},
      {std::string(42, 'A') + std::string(1, '\0') + "=", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_local_key(c.text), c.valid) << '"' << c.text << '"';
  }
}

// XDG_DATA_HOME counts only as an absolute path; when unset, empty or relative, .local/share under
// the home folder is used. A trailing slash does not double the separator.
TEST(LocalKeyPath, DataHome) {
  using O = std::optional<std::string>;
  const struct {
    O xdg;
    O home;
    std::string path;
  } cases[] = {
      {"/xdg", "/home/u", "/xdg/app.id/local-db-key"},
      {"/xdg/", "/home/u", "/xdg/app.id/local-db-key"},
      {std::nullopt, "/home/u", "/home/u/.local/share/app.id/local-db-key"},
      {"", "/home/u", "/home/u/.local/share/app.id/local-db-key"},
      {"relative/xdg", "/home/u", "/home/u/.local/share/app.id/local-db-key"},
      {std::nullopt, "/", "/.local/share/app.id/local-db-key"},
      {std::nullopt, "/home/u/", "/home/u/.local/share/app.id/local-db-key"},
      {"/xdg", std::nullopt, "/xdg/app.id/local-db-key"},
  };
  for (const auto& c : cases) {
    auto p = local_key_path({"app.id", c.xdg, c.home});
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, c.path);
  }
  // No usable folder in either value: an empty home is treated like an unset one, and a relative
  // data home does not help.
  for (const auto& [xdg, home] : {std::pair<O, O>{std::nullopt, std::nullopt}, {"", ""}, {"rel", std::nullopt}}) {
    auto p = local_key_path({"app.id", xdg, home});
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "unknown path");
  }
}

TEST(LocalKeyFile, RemoveIfExists) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("kewo-local-key-unit-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "full");
  std::ofstream(dir / "file") << "x";
  std::ofstream(dir / "full" / "inside") << "x";

  EXPECT_TRUE(remove_file_if_exists((dir / "file").string()));
  EXPECT_FALSE(std::filesystem::exists(dir / "file"));
  // A missing file already is the wanted end state, so it counts as success.
  EXPECT_TRUE(remove_file_if_exists((dir / "missing").string()));

  // A path that runs through a plain file is an error, not a missing file.
  auto not_dir = remove_file_if_exists((dir / "full" / "inside" / "below").string());
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error(), "Not a directory (os error 20)");
  // Folders are refused, and nothing inside them is removed.
  auto is_dir = remove_file_if_exists((dir / "full").string());
  ASSERT_FALSE(is_dir);
  EXPECT_EQ(is_dir.error(), "Is a directory (os error 21)");
  std::filesystem::remove_all(dir);
}

TEST(LocalKeyEntry, NamesAndLabel) {
  auto e = local_key_entry({"example.kewo.desktop", std::nullopt, std::nullopt});
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->service, "example.kewo.desktop");
  EXPECT_EQ(e->user, "local-db-key");
  EXPECT_EQ(e->target, "default");
  const std::string label = platform::secret::item_label(*e);
  EXPECT_EQ(label.rfind("local-db-key@example.kewo.desktop:default (kewo-desktop-secret-service ", 0), 0u) << label;
  EXPECT_EQ(label.back(), ')');
  EXPECT_EQ(malformed_key_error(), "local key: malformed");

  // An empty service name and one that is not UTF-8 yield no entry at all.
  for (const char* service : {"", "bad\xff"}) {
    EXPECT_FALSE(local_key_entry({service, std::nullopt, std::nullopt}));
  }
}

}  // namespace
}  // namespace kewo
