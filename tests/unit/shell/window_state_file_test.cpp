/*
 * Checks how window states are written to and read from a JSON file, using real files in a
 * temporary folder. States go through serializing, saving and loading, and must come back equal.
 * Loading reports no errors: input it cannot use yields an empty map, and one damaged record does
 * not cost the others. Saving must swap in a new file instead of rewriting the old one.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/plugins/window_state/state_file.hpp"
#include "tests/support/cpp/fixtures.hpp"

namespace {

using platform::plugins::WindowStateRecord;
using platform::plugins::WindowStates;

using kewo::testing::TempDir;

using kewo::testing::read_file;

TEST(WindowStateFile, WrittenInTheFixedFormAndReadBack) {
  WindowStates states;
  // Position and previous position differ, one coordinate is negative and the flags are mixed, so
  // swapped fields or a lost sign would show.
  states["main"] = WindowStateRecord{1300, 850, 40, -20, 10, 5, true, false, false, true};
  const std::string text = platform::plugins::serialize_window_states(states);
  EXPECT_EQ(text,
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1300,\n"
            "    \"height\": 850,\n"
            "    \"x\": 40,\n"
            "    \"y\": -20,\n"
            "    \"prev_x\": 10,\n"
            "    \"prev_y\": 5,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": false,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": true\n"
            "  }\n"
            "}");
  TempDir temp("kewo-ws");
  const std::string dir = temp.str();
  // Neither folder exists yet, so saving has to create both.
  const std::string path = dir + "/nested/folder/.window-state.json";
  ASSERT_TRUE(platform::plugins::save_window_states(path, states));
  EXPECT_EQ(read_file(path), text);
  EXPECT_EQ(platform::plugins::load_window_states(path), states);
}

TEST(WindowStateFile, DamagedFilesMeanDefaults) {
  TempDir temp("kewo-ws");
  const std::string dir = temp.str();
  const std::string path = dir + "/.window-state.json";
  // Covers empty and cut-off text, valid JSON of the wrong shape, a record that is no object, and
  // a width that is a string or negative.
  for (const char* bad : {"", "{", "[1,2]", "null", "{\"main\": 5}", "{\"main\": {\"width\": \"wide\"}}",
                          "{\"main\": {\"width\": -1, \"height\": 2, \"x\": 0, \"y\": 0}}"}) {
    // The temporary stream truncates the file, and closes it at the end of this statement, so the
    // load below sees the complete new content.
    std::ofstream(path) << bad;
    EXPECT_TRUE(platform::plugins::load_window_states(path).empty()) << bad;
  }
  EXPECT_TRUE(platform::plugins::load_window_states(dir + "/missing.json").empty());
  // What is no regular file, or too large, is never waited on or read.
  const std::string good = R"({"main": {"width": 1100, "height": 700, "x": 1, "y": 2}})";
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends, so
  // a loader that simply opened and read would hang here.
  const std::string fifo = dir + "/fifo", zero = dir + "/zero", folder = dir + "/folder", big = dir + "/big",
                    at_cap = dir + "/at-cap";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The padding brings the file to one byte over the limit, while the next file lands exactly on
  // it and must still load. Trailing spaces are valid JSON, so size alone decides.
  std::ofstream(big) << good << std::string(platform::plugins::kMaxStateFileSize + 1 - good.size(), ' ');
  std::ofstream(at_cap) << good << std::string(platform::plugins::kMaxStateFileSize - good.size(), ' ');
  for (const auto& p : {fifo, zero, folder, big}) EXPECT_TRUE(platform::plugins::load_window_states(p).empty()) << p;
  EXPECT_EQ(platform::plugins::load_window_states(at_cap).size(), 1u);
  // A good record survives a damaged neighbour.
  std::ofstream(path) << R"({"other": 7, "main": {"width": 1100, "height": 700, "x": 1, "y": 2}})";
  auto states = platform::plugins::load_window_states(path);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states["main"].width, 1100u);
  // The record has no prev_x; it comes back as 1, the value of x.
  EXPECT_EQ(states["main"].prev_x, 1);
}

TEST(WindowStateFile, ReplacedAtomically) {
  TempDir temp("kewo-ws");
  const std::string dir = temp.str();
  const std::string path = dir + "/.window-state.json";
  WindowStates first{{"main", WindowStateRecord{1280, 820}}};
  ASSERT_TRUE(platform::plugins::save_window_states(path, first));
  // The inode number tells the two cases apart: writing into the existing file would keep it,
  // while renaming a new file over it changes it.
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  WindowStates second{{"main", WindowStateRecord{1500, 900}}};
  ASSERT_TRUE(platform::plugins::save_window_states(path, second));
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A new file took the old one's place; no temporary file is left.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(platform::plugins::load_window_states(path), second);
  // Names starting with a dot count only when longer than two characters, which skips "." and ".."
  // but keeps .window-state.json. If the folder cannot be opened the count stays 0 and the check
  // fails.
  int entries = 0;
  if (auto* d = opendir(dir.c_str())) {
    while (auto* e = readdir(d)) entries += e->d_name[0] != '.' || std::string(e->d_name).size() > 2;
    closedir(d);
  }
  EXPECT_EQ(entries, 1);
}

}  // namespace
