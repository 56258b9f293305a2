// The test web folder as it lies on disk, to compare the embedded table with.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/support/cpp/fixtures.hpp"

namespace kewo::testing {

inline std::filesystem::path fixture_dir() {
  const char* src = std::getenv("KEWO_SOURCE_DIR");
  return std::filesystem::path(src ? src : ".") / "tests" / "web-fixture";
}

inline std::string read_bytes(const std::filesystem::path& p) { return read_file(p); }

// Key ("/legal/terms.html") to file bytes, for every file of the folder.
inline std::map<std::string, std::string> fixture_files() {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(fixture_dir()))
    if (e.is_regular_file())
      out["/" + e.path().lexically_relative(fixture_dir()).generic_string()] = read_bytes(e.path());
  return out;
}

}  // namespace kewo::testing
