/*
 * Walks a folder tree and loads its files into memory as a list of key and content, sorted by key.
 * Hidden entries are left out and reported through the caller's notes, while an entry that cannot
 * be used ends the scan with an error and no list.
 */
#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/core/text.hpp"
#include "tools/assetgen/assetgen.hpp"

namespace fs = std::filesystem;

namespace kewo::assetgen {
namespace {

platform::Result<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return platform::fail("cannot open " + p.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return platform::fail("cannot read " + p.string());
  return bytes;
}

}  // namespace

platform::Result<std::vector<SourceFile>> scan_folder(const fs::path& root, std::vector<std::string>& notes) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return platform::fail("web folder " + root.string() + " is not a folder");

  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return platform::fail("cannot list " + root.string() + ": " + ec.message());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return platform::fail("cannot list " + root.string() + ": " + ec.message());
    const fs::directory_entry& entry = *it;
    const fs::path rel = entry.path().lexically_relative(root);
    // Keys are rooted at the scanned folder with forward slashes: for root "web", the file
    // "web/js/app.js" becomes "/js/app.js".
    const std::string key = "/" + rel.generic_string();
    const bool dir = entry.is_directory(ec);

    if (entry.path().filename().string().starts_with(".")) {
      notes.push_back("skipping hidden " + std::string(dir ? "folder " : "file ") + key);
      // Without this the iterator would still descend, and files inside a hidden folder would be
      // added.
      if (dir) it.disable_recursion_pending();
      continue;
    }
    if (!platform::text::is_valid_utf8(key))
      return platform::fail("file name is not valid UTF-8: " + entry.path().string());
    if (dir) {
      // is_directory follows links, so a linked folder gets here too. The iterator would not enter
      // it, and its files would be missing without a word.
      if (entry.is_symlink(ec))
        return platform::fail(entry.path().string() + " links to a folder; links to folders are not followed");
      continue;
    }
    // This test also follows links: a link to a regular file is read like the file itself.
    if (!entry.is_regular_file(ec)) return platform::fail(entry.path().string() + " is not a regular file");
    auto bytes = read_file(entry.path());
    if (!bytes) return platform::fail(bytes.error());
    files.push_back({key, std::move(*bytes)});
  }

  // Directory order is unspecified; sorting gives the same list for the same files on each run.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  const bool has_start_page =
      std::any_of(files.begin(), files.end(), [](const SourceFile& f) { return f.key == "/index.html"; });
  // An empty folder passes and yields an empty list.
  if (!files.empty() && !has_start_page)
    return platform::fail("web folder " + root.string() + " has no index.html; the start page is required");
  return files;
}

}  // namespace kewo::assetgen
