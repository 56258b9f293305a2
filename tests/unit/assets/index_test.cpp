// The perfect-hash index: every key of a set gets its own slot and is found
// again through the lookup; anything else is refused.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "platform/assets/hash.hpp"
#include "platform/assets/table.hpp"

namespace {

using platform::assets::KeyedTable;

struct Item {
  std::string_view key;
};

// The keys share a long prefix and the same ending and differ in the decimal number alone, as in
// /assets/chunk-7.js, so no key occurs twice.
std::vector<std::string> generated_keys(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back("/assets/chunk-" + std::to_string(i) + ".js");
  return out;
}

// The keys must be distinct, since the builder refuses a repeated key. An ASSERT that fails leaves
// this helper alone, so the caller's loop still goes on to its next set.
void expect_perfect(const std::vector<std::string>& keys) {
  // The views point into the strings of keys, which must stay alive and unchanged while the index
  // and table are used.
  const std::vector<std::string_view> views(keys.begin(), keys.end());
  auto index = platform::assets::build_perfect_index(views);
  ASSERT_TRUE(index.has_value()) << index.error();
  ASSERT_EQ(index->slot_of_key.size(), keys.size());
  // As many different slot numbers as keys means that no two keys share a slot.
  EXPECT_EQ(std::set<std::size_t>(index->slot_of_key.begin(), index->slot_of_key.end()).size(), keys.size());

  std::vector<Item> slots(keys.size());
  // slot_of_key[i] is the place of the i-th input key, so this moves the items from input order to
  // the order that find expects.
  for (std::size_t i = 0; i < keys.size(); ++i) slots[index->slot_of_key[i]] = {keys[i]};
  const KeyedTable<Item> table{index->seed, index->displacements, slots};
  for (const auto& k : keys) {
    const Item* hit = table.find(k);
    ASSERT_NE(hit, nullptr) << k;
    EXPECT_EQ(hit->key, k);
  }
  const std::set<std::string> set(keys.begin(), keys.end());
  for (const auto& k : keys) {
    // Each miss is one byte away from a key: one added at the end, one added in front, or the
    // first one dropped. The empty key has no first byte and substr(1) would throw on it, so "?"
    // stands in.
    for (const std::string& miss : {k + "!", "!" + k, k.empty() ? std::string("?") : k.substr(1)}) {
      // A changed key can be another key of the set: "/" without its first byte is "", which the
      // second set holds.
      if (set.count(miss) == 0) {
        EXPECT_EQ(table.find(miss), nullptr) << miss;
      }
    }
  }
}

TEST(PerfectIndex, PlacesEveryKeyOfVariousSets) {
  // The fixed seed gives the same keys on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  std::vector<std::string> random_bytes;
  for (int i = 0; i < 500; ++i) {
    std::string k(1 + rng() % 40, '\0');
    for (auto& c : k) c = static_cast<char>(rng());
    random_bytes.push_back(k);
  }
  // Short keys may repeat, as about a dozen of the 500 have a single byte. unique drops
  // neighbouring equals only, hence the sort before it.
  std::sort(random_bytes.begin(), random_bytes.end());
  random_bytes.erase(std::unique(random_bytes.begin(), random_bytes.end()), random_bytes.end());

  const std::vector<std::pair<const char*, std::vector<std::string>>> sets = {
      {"one key", {"/index.html"}},
      {"empty key among others", {"", "/", "/a"}},
      {"differ in the last byte", {"/assets/a.js", "/assets/b.js", "/assets/c.js", "/assets/d.js"}},
      {"embedded NUL", {std::string("/a\0b", 4), std::string("/a\0c", 4), "/a"}},
      {"one prefix of another", {"/legal", "/legal/", "/legal/terms", "/legal/terms.html"}},
      {"long keys", {std::string(5000, 'a'), std::string(5000, 'a') + "b", std::string(4999, 'a')}},
      {"a hundred", generated_keys(100)},
      {"twenty thousand", generated_keys(20000)},
      {"random bytes", random_bytes},
  };
  for (const auto& [name, keys] : sets) {
    SCOPED_TRACE(name);
    expect_perfect(keys);
  }
}

TEST(PerfectIndex, EmptySetAndDuplicates) {
  auto empty = platform::assets::build_perfect_index({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->displacements.empty());
  // A table without slots must answer null, also for the empty key, rather than compute a slot out
  // of none.
  const KeyedTable<Item> none{};
  EXPECT_EQ(none.find(""), nullptr);
  EXPECT_EQ(none.find("/index.html"), nullptr);

  const std::vector<std::string_view> dup = {"/a", "/b", "/a"};
  auto r = platform::assets::build_perfect_index(dup);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "duplicate key \"/a\"");
}

TEST(PerfectIndex, IsDeterministic) {
  const auto keys = generated_keys(300);
  const std::vector<std::string_view> views(keys.begin(), keys.end());
  auto a = platform::assets::build_perfect_index(views), b = platform::assets::build_perfect_index(views);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->seed, b->seed);
  EXPECT_EQ(a->displacements, b->displacements);
  EXPECT_EQ(a->slot_of_key, b->slot_of_key);
}

TEST(KeyHash, DependsOnEveryByteLengthAndSeed) {
  // Keys that differ in one byte, in length only (trailing NULs) or in seed hash apart.
  const std::string base = "/assets/ChatView-LzchAzsu.js";
  std::set<std::uint64_t> seen;
  seen.insert(platform::assets::key_hash(base, 1));
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string k = base;
    // Adding one changes the byte whatever its value, so each k differs from base in exactly one
    // place.
    k[i] = static_cast<char>(k[i] + 1);
    seen.insert(platform::assets::key_hash(k, 1));
  }
  for (std::size_t n = 0; n < 17; ++n) seen.insert(platform::assets::key_hash(std::string(n, '\0'), 1));
  seen.insert(platform::assets::key_hash(base, 2));
  // The set keeps equal hashes once, so the full count shows that none collided: 1 + 28 + 17 + 1 =
  // 47.
  EXPECT_EQ(seen.size(), 1 + base.size() + 17 + 1);
}

}  // namespace
