#include <openssl/evp.h>
#include <openssl/sha.h>

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/assets/hash.hpp"
#include "platform/assets/table.hpp"
#include "tools/assetgen/assetgen.hpp"

namespace kewo::assetgen {
namespace {

// A C++ string literal of arbitrary bytes. Three-digit octal escapes never
// swallow a following digit, and short lines keep the file readable in diffs.
void append_literal(std::string& out, std::string_view bytes, std::size_t line_bytes = 96) {
  if (bytes.empty()) {
    out += "\"\"";
    return;
  }
  for (std::size_t start = 0; start < bytes.size(); start += line_bytes) {
    if (start != 0) out += "\n    ";
    out.push_back('"');
    for (const char ch : bytes.substr(start, line_bytes)) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(ch);
      } else if (c >= 0x20 && c < 0x7F && c != '?') {
        out.push_back(ch);
      } else {
        char esc[5];
        std::snprintf(esc, sizeof esc, "\\%03o", c);
        out += esc;
      }
    }
    out.push_back('"');
  }
}

std::string literal(std::string_view bytes) {
  std::string out;
  append_literal(out, bytes, std::string_view::npos);
  return out;
}

bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

template <class T>
void append_displacements(std::string& out, std::string_view name, const std::vector<T>& d) {
  if (d.empty()) return;
  out += "constexpr std::uint32_t " + std::string(name) + "[] = {";
  for (std::size_t i = 0; i < d.size(); ++i) {
    out += (i % 16 == 0) ? "\n    " : " ";
    out += std::to_string(d[i]) + ",";
  }
  out += "\n};\n";
}

std::string keyed(std::uint64_t seed, bool empty, std::string_view disp, std::string_view slots) {
  if (empty) return "{}";
  return "{" + std::to_string(seed) + "ull, " + std::string(disp) + ", " + std::string(slots) + "}";
}

}  // namespace

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

platform::Result<std::string> compress(std::string_view bytes) {
  // A window no larger than the file keeps the decoder's ring buffer small.
  int lgwin = BROTLI_MIN_WINDOW_BITS;
  while (lgwin < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << lgwin) - 16 < bytes.size()) ++lgwin;
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, lgwin, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return platform::fail("brotli compression failed");
  out.resize(size);
  return out;
}

platform::Result<std::string> generate(const std::vector<SourceFile>& files, std::string_view function) {
  if (!is_identifier(function)) return platform::fail("not a C++ function name: " + std::string(function));

  // Quality 11 is slow: compress files in parallel, each checked by decoding it back.
  std::vector<platform::Result<std::string>> packed(files.size(), platform::fail("not compressed"));
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
  {
    std::vector<std::jthread> pool;
    for (unsigned w = 0; w < workers; ++w)
      pool.emplace_back([&] {
        for (std::size_t i; (i = next++) < files.size();) {
          auto c = compress(files[i].bytes);
          if (c) {
            const platform::assets::Entry e{files[i].key, *c, files[i].bytes.size()};
            const auto back = platform::assets::decompress(e);
            const auto* raw = reinterpret_cast<const std::uint8_t*>(files[i].bytes.data());
            if (!back || !std::equal(back->begin(), back->end(), raw, raw + files[i].bytes.size()))
              c = platform::fail("brotli round trip failed");
          }
          packed[i] = std::move(c);
        }
      });
  }
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!packed[i]) return platform::fail(files[i].key + ": " + packed[i].error());

  std::vector<std::string_view> keys;
  keys.reserve(files.size());
  for (const auto& f : files) keys.push_back(f.key);
  auto index = platform::assets::build_perfect_index(keys);
  if (!index) return platform::fail(index.error());

  std::vector<std::string> global;
  std::vector<std::pair<std::string_view, std::vector<std::string>>> pages;
  for (const auto& f : files) {
    if (f.key.ends_with(".js")) global.push_back(sha256_source(f.bytes));
    if (f.key.ends_with(".html")) {
      std::vector<std::string> hashes;
      for (const auto& script : inline_scripts(f.bytes)) hashes.push_back(sha256_source(script));
      pages.emplace_back(f.key, std::move(hashes));
    }
  }
  std::sort(global.begin(), global.end());
  std::vector<std::string_view> page_keys;
  page_keys.reserve(pages.size());
  for (const auto& p : pages) page_keys.push_back(p.first);
  auto page_index = platform::assets::build_perfect_index(page_keys);
  if (!page_index) return platform::fail(page_index.error());

  std::string out;
  out += "// Generated by kewo_assetgen. Do not edit.\n";
  out += "#include <cstdint>\n\n#include \"platform/assets/table.hpp\"\n\n";
  out += "const platform::assets::AssetTable& " + std::string(function) + "();\n\n";
  out += "namespace {\n\nusing platform::assets::Entry;\nusing platform::assets::HashKind;\n";
  out += "using platform::assets::PageHashes;\nusing platform::assets::ScriptHash;\n\n";

  std::vector<std::size_t> in_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) in_slot[index->slot_of_key[i]] = i;
  for (std::size_t s = 0; s < files.size(); ++s) {
    const std::size_t i = in_slot[s];
    out += "// " + literal(files[i].key) + ", " + std::to_string(files[i].bytes.size()) + " bytes\n";
    out += "constexpr char file" + std::to_string(s) + "[] =\n    ";
    append_literal(out, *packed[i]);
    out += ";\n";
  }
  if (!files.empty()) {
    out += "\nconstexpr Entry entries[] = {\n";
    for (std::size_t s = 0; s < files.size(); ++s) {
      const std::size_t i = in_slot[s];
      out += "    {" + literal(files[i].key) + ", {file" + std::to_string(s) + ", " +
             std::to_string(packed[i]->size()) + "}, " + std::to_string(files[i].bytes.size()) + "},\n";
    }
    out += "};\n";
  }
  append_displacements(out, "entry_displacements", index->displacements);

  if (!global.empty()) {
    out += "\nconstexpr ScriptHash global_hashes[] = {\n";
    for (const auto& h : global) out += "    {HashKind::script, " + literal(h) + "},\n";
    out += "};\n";
  }

  std::vector<std::size_t> page_in_slot(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) page_in_slot[page_index->slot_of_key[i]] = i;
  for (std::size_t s = 0; s < pages.size(); ++s) {
    const auto& hashes = pages[page_in_slot[s]].second;
    if (hashes.empty()) continue;
    out += "constexpr ScriptHash page" + std::to_string(s) + "[] = {\n";
    for (const auto& h : hashes) out += "    {HashKind::script, " + literal(h) + "},\n";
    out += "};\n";
  }
  if (!pages.empty()) {
    out += "\nconstexpr PageHashes pages[] = {\n";
    for (std::size_t s = 0; s < pages.size(); ++s) {
      const auto& [key, hashes] = pages[page_in_slot[s]];
      out += "    {" + literal(key) + ", " + (hashes.empty() ? std::string("{}") : "page" + std::to_string(s)) + "},\n";
    }
    out += "};\n";
  }
  append_displacements(out, "page_displacements", page_index->displacements);

  out += "\nconstexpr platform::assets::AssetTable table{\n";
  out += "    " + keyed(index->seed, files.empty(), "entry_displacements", "entries") + ",\n";
  out += "    " + std::string(global.empty() ? "{}" : "global_hashes") + ",\n";
  out += "    " + keyed(page_index->seed, pages.empty(), "page_displacements", "pages") + ",\n";
  out += "};\n\n}  // namespace\n\n";
  out += "const platform::assets::AssetTable& " + std::string(function) + "() { return table; }\n";
  return out;
}

}  // namespace kewo::assetgen
