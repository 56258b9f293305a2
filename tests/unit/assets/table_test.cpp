// The generated test table against the folder it was made from, the lookup's
// refusals, broken entries and concurrent reads.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <set>
#include <thread>

#include "assets/kewo_empty_assets.hpp"
#include "assets/kewo_test_assets.hpp"
#include "tests/unit/assets/fixture.hpp"
#include "tests/unit/assets/runtime_table.hpp"

namespace {

using platform::assets::AssetTable;
using platform::assets::HashKind;
using platform::assets::ScriptHash;

// Turns the decompressed bytes into a string, so they compare directly with the fixture's
// contents.
std::string as_text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// Computed here with OpenSSL, independently of the generator.
std::string csp_sha256(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  // A digest of 32 bytes becomes 44 base64 characters, and EVP_EncodeBlock adds a NUL, so 45 of
  // the 64 bytes are used. The returned n leaves the NUL out.
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, d, sizeof d);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

TEST(FixtureTable, HoldsEveryFileByteForByteAndNothingElse) {
  const AssetTable& t = kewo_test_assets();
  const auto files = kewo::testing::fixture_files();
  ASSERT_FALSE(files.empty());
  // Equal counts, together with every file being found below, leave no room for an entry that the
  // folder does not have.
  EXPECT_EQ(t.entries.size(), files.size());
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    const auto got = t.get(key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(as_text(*got), bytes);
    // Brotli can make tiny or already compressed input slightly larger, so the stored stream may
    // exceed the file by up to 15 bytes.
    EXPECT_LT(t.find(key)->brotli.size(), bytes.size() + 16);
  }
}

TEST(FixtureTable, RefusesNearMisses) {
  const AssetTable& t = kewo_test_assets();
  const auto files = kewo::testing::fixture_files();
  // The explicit length 12 keeps the trailing NUL: the path itself has 11 characters, and a lookup
  // that stopped at the NUL would wrongly find it.
  std::set<std::string> misses = {"",
                                  "/",
                                  "index.html",
                                  "/index.htm",
                                  "/index.html/",
                                  "/INDEX.HTML",
                                  std::string("/index.html\0", 12),
                                  "//index.html"};
  for (const auto& [key, _] : files) {
    misses.insert(key.substr(0, key.size() - 1));
    misses.insert(key + "x");
    misses.insert(key.substr(1));
    for (std::size_t i = 0; i < key.size(); ++i) {
      std::string k = key;
      // Flipping the lowest bit turns a character into a close neighbour, such as 'b' (0x62) into
      // 'c' (0x63), at each position in turn.
      k[i] = static_cast<char>(k[i] ^ 0x01);
      misses.insert(k);
      // isalpha is undefined for negative values, hence the cast. Flipping 0x20 changes the case
      // of an ASCII letter, 'a' (0x61) to 'A' (0x41), so this checks that keys are case-sensitive.
      if (std::isalpha(static_cast<unsigned char>(key[i]))) {
        k = key;
        k[i] = static_cast<char>(k[i] ^ 0x20);
        misses.insert(k);
      }
    }
  }
  for (const auto& k : misses) {
    // A changed key may happen to be the key of another file, which the table rightly finds.
    if (files.count(k) != 0) continue;
    EXPECT_EQ(t.find(k), nullptr) << '"' << k << '"';
    EXPECT_FALSE(t.get(k).has_value()) << '"' << k << '"';
  }
}

TEST(FixtureTable, ListsOneScriptHashPerScriptFileSorted) {
  std::vector<std::string> want;
  for (const auto& [key, bytes] : kewo::testing::fixture_files())
    if (key.ends_with(".js")) want.push_back(csp_sha256(bytes));
  // Only the expected list is sorted. The table's list is compared in the order it has, so the
  // final check covers its order as well.
  std::sort(want.begin(), want.end());
  ASSERT_GE(want.size(), 3u);

  std::vector<std::string> got;
  for (const ScriptHash& h : kewo_test_assets().global_hashes) {
    EXPECT_EQ(h.kind, HashKind::script);
    // The length is 8 for the opening quote and "sha256-", 44 for the base64 digest and 1 for the
    // closing quote.
    EXPECT_EQ(h.source.size(), 53u);
    got.emplace_back(h.source);
  }
  EXPECT_EQ(got, want);
}

TEST(FixtureTable, PageTableHasEveryPageWithItsInlineScripts) {
  const AssetTable& t = kewo_test_assets();
  const std::vector<ScriptHash> global(t.global_hashes.begin(), t.global_hashes.end());
  std::size_t pages = 0;
  for (const auto& [key, bytes] : kewo::testing::fixture_files()) {
    if (!key.ends_with(".html")) continue;
    ++pages;
    SCOPED_TRACE(key);
    const auto* page = t.pages.find(key);
    ASSERT_NE(page, nullptr);
    auto want = global;
    // The hash covers the text between the script tags, without the tags themselves.
    const std::string inline_hash = csp_sha256("window.inlineRan = true;");
    if (key == "/inline.html") {
      // Makes sure that the fixture page still holds this exact script; a changed space would give
      // another hash.
      ASSERT_NE(bytes.find("<script>window.inlineRan = true;</script>"), std::string::npos);
      want.push_back({HashKind::script, inline_hash});
    } else {
      EXPECT_TRUE(page->hashes.empty());
    }
    // The comparison is ordered: the global hashes come first, then the page's own.
    EXPECT_EQ(t.script_hashes(key), want);
  }
  EXPECT_EQ(t.pages.size(), pages);
  // A path that is no page, whether unknown or the key of a script, gets the global hashes alone.
  EXPECT_EQ(t.script_hashes("/no-such-page.html"), global);
  EXPECT_EQ(t.script_hashes("/intro.js"), global);
}

TEST(EmptyTable, AnswersAbsent) {
  const AssetTable& t = kewo_empty_assets();
  EXPECT_EQ(t.entries.size(), 0u);
  for (const char* key : {"", "/", "/index.html", "/anything"}) {
    EXPECT_EQ(t.find(key), nullptr);
    EXPECT_FALSE(t.get(key).has_value());
    EXPECT_TRUE(t.script_hashes(key).empty());
  }
  EXPECT_FALSE(AssetTable{}.get("/index.html").has_value());
}

TEST(BrokenEntries, AreAbsentAndLeaveOthersIntact) {
  const std::string text = "body { color: red; }\n" + std::string(4000, 'x');
  auto good = kewo::assetgen::compress(text);
  ASSERT_TRUE(good.has_value());
  std::string flipped = *good;
  // XOR with a nonzero value is sure to change the byte, here in the middle of the stream.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5A);

  struct Case {
    const char* name;
    std::string stream;
    std::size_t size;
  };
  // The two size cases use an intact stream, so only the recorded size can give them away. The
  // empty stream is refused although its recorded size of 0 would fit, because even empty output
  // needs at least one byte of brotli.
  const std::vector<Case> cases = {
      {"truncated stream", good->substr(0, good->size() / 2), text.size()},
      {"flipped byte", flipped, text.size()},
      {"recorded size too small", *good, text.size() - 1},
      {"recorded size too large", *good, text.size() + 1},
      {"not brotli at all", "hello, world", 12},
      {"empty stream", "", 0},
  };
  kewo::testing::RuntimeTable rt;
  rt.add("/ok.css", text);
  // add_stored takes stream and size as given, where add would compress the text and record its
  // true size.
  for (const auto& c : cases) rt.add_stored(std::string("/") + c.name, c.stream, c.size);
  // The slots are computed here, so all entries must have been added before. The reference points
  // into rt, which has to outlive it.
  const AssetTable& t = rt.table();

  ASSERT_TRUE(t.get("/ok.css").has_value());
  EXPECT_EQ(as_text(*t.get("/ok.css")), text);
  for (const auto& c : cases) {
    // find still returns the entry, as it does not judge the stream; the damage shows when get
    // decompresses it.
    EXPECT_NE(t.find(std::string("/") + c.name), nullptr) << c.name;
    EXPECT_FALSE(t.get(std::string("/") + c.name).has_value()) << c.name;
  }
}

TEST(ConcurrentReads, EachGetsAWholeSeparateCopy) {
  const AssetTable& t = kewo_test_assets();
  const auto files = kewo::testing::fixture_files();
  const auto it = std::find_if(files.begin(), files.end(), [](const auto& f) {
    return f.first.starts_with("/assets/app-") && f.first.ends_with(".js");
  });
  ASSERT_NE(it, files.end());
  const std::string key = it->first, want = it->second;
  constexpr int kThreads = 8, kRounds = 300;
  // Each thread writes only to its own element of the two vectors, which have their full size
  // before the threads start, so no lock is needed.
  std::vector<int> mismatches(kThreads);
  std::vector<std::jthread> threads;
  std::vector<std::vector<std::uint8_t>> last(kThreads);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int r = 0; r < kRounds; ++r) {
        auto got = t.get(key);
        if (!got || as_text(*got) != want) ++mismatches[static_cast<std::size_t>(i)];
        // The copy from the last successful round is kept, so that one buffer of each thread is
        // alive at the same time for the address check.
        if (got) last[static_cast<std::size_t>(i)] = std::move(*got);
      }
    });
  // Destroying a jthread joins it, so every write is finished before the results are read below.
  threads.clear();
  std::set<const std::uint8_t*> buffers;
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(mismatches[static_cast<std::size_t>(i)], 0);
    EXPECT_EQ(as_text(last[static_cast<std::size_t>(i)]), want);
    buffers.insert(last[static_cast<std::size_t>(i)].data());
  }
  // Buffers that are alive together have different addresses unless they are shared, so eight
  // threads must give eight addresses.
  EXPECT_EQ(buffers.size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
