// Build-time generator of the embedded asset table: reads a web client folder
// and writes C++ source holding the brotli-compressed files, the perfect-hash
// indexes and the script-hash lists.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace kewo::assetgen {

struct SourceFile {
  std::string key;  // path from the web root with a leading "/"
  std::string bytes;
};

// Every file under `root`, sorted by key. Names starting with "." (files and
// folders) are left out, each with a line in `notes`. A folder with files but
// no index.html, a link to a folder and anything that is not a regular file
// are errors.
platform::Result<std::vector<SourceFile>> scan_folder(const std::filesystem::path& root,
                                                      std::vector<std::string>& notes);

// The text of every script element without a src attribute, as the browser
// hashes it for the content security policy: decoded as UTF-8 with
// replacement, newlines normalised to LF, NUL as U+FFFD.
std::vector<std::string> inline_scripts(std::string_view html);

// "'sha256-" + base64 (with padding) of SHA-256(bytes) + "'".
std::string sha256_source(std::string_view bytes);

// Brotli at quality 11 with a window just large enough for the file.
platform::Result<std::string> compress(std::string_view bytes);

// The C++ source defining `const platform::assets::AssetTable& <function>()`.
platform::Result<std::string> generate(const std::vector<SourceFile>& files, std::string_view function);

}  // namespace kewo::assetgen
