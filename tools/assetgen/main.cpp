// kewo_assetgen --dir <web folder> --function <name> --output <file.cpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/assetgen/assetgen.hpp"

namespace {

// Exit status 2 marks a bad command line, while fail() below gives 1 for a run that went wrong.
int usage() {
  std::fprintf(stderr, "usage: kewo_assetgen --dir <web folder> --function <c++ name> --output <file.cpp>\n");
  return 2;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "kewo_assetgen: error: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, function, output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each option needs a value, so an option in last place is refused here and argv[++i] below
    // stays in range. With "--dir web --function", argc is 4 and the check stops at i = 3.
    if (i + 1 >= argc) return usage();
    if (arg == "--dir")
      dir = argv[++i];
    else if (arg == "--function")
      function = argv[++i];
    else if (arg == "--output")
      output = argv[++i];
    else
      return usage();
  }
  if (dir.empty() || function.empty() || output.empty()) return usage();

  std::vector<std::string> notes;
  auto files = kewo::assetgen::scan_folder(dir, notes);
  // Notes are printed before the result is checked, so skipped entries show even when the scan
  // fails.
  for (const auto& n : notes) std::printf("kewo_assetgen: %s: %s\n", dir.c_str(), n.c_str());
  if (!files) return fail(files.error());
  auto source = kewo::assetgen::generate(*files, function);
  if (!source) return fail(source.error());

  // An unchanged table keeps its old time stamp, so nothing recompiles.
  {
    std::ifstream old(output, std::ios::binary);
    if (old && std::string((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>()) == *source)
      return 0;
  }
  // Writing beside the target and renaming at the end means a failed write leaves the previous
  // output intact.
  const std::string temp = output + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(source->data(), static_cast<std::streamsize>(source->size()));
    // Closing flushes the buffer, so the check that follows also catches errors from the last
    // bytes.
    out.close();
    if (!out) return fail("cannot write " + temp);
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) return fail("cannot replace " + output);
  return 0;
}
