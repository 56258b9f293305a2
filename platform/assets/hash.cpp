/*
 * Hashes string keys and searches for a seed and per-bucket displacements that send n keys to n
 * distinct slots. A key is hashed once: bucket_of picks its bucket from that hash, and slot_of
 * mixes the same hash with the bucket's displacement to pick the slot. The builder runs the same
 * functions as a lookup, so changing a constant, the mixing or the tail loading invalidates every
 * table generated before.
 */
#include "platform/assets/hash.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <string>

namespace platform::assets {
namespace {

constexpr std::uint64_t k0 = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t k1 = 0xBF58476D1CE4E5B9ull;
constexpr std::uint64_t k2 = 0x94D049BB133111EBull;
constexpr std::uint64_t k3 = 0xD6E8FEB86659FD93ull;

__extension__ using u128 = unsigned __int128;

// Folded 128-bit product: every input bit reaches every output bit.
inline std::uint64_t fold_mul(std::uint64_t a, std::uint64_t b) noexcept {
  const u128 p = static_cast<u128>(a) * b;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

// Maps x uniformly onto [0, n) without a division.
inline std::size_t reduce(std::uint64_t x, std::size_t n) noexcept {
  // The high half of x * n is floor(x * n / 2^64), which is below n for every x: with n = 4, x =
  // 2^63 gives 2.
  return static_cast<std::size_t>((static_cast<u128>(x) * n) >> 64);
}

// Little-endian on every host, so a table generated on one machine is read
// the same way on another.
inline std::uint64_t load64(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline std::uint64_t load_tail(const char* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  // The cast through unsigned char keeps a byte of 0x80 or more from sign-extending over its
  // neighbours. Bytes 0x61 0x62 give 0x6261, and n = 0 gives 0.
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

}  // namespace

std::uint64_t key_hash(std::string_view key, std::uint64_t seed) noexcept {
  const std::uint64_t len = key.size();
  // The length is mixed in because the tail is padded with zeros, which alone would not tell "a"
  // from "a" followed by a zero byte.
  std::uint64_t h = fold_mul(seed ^ k0, k1) ^ (len * k2);
  const char* p = key.data();
  std::size_t left = key.size();
  for (; left >= 8; left -= 8, p += 8) h = fold_mul(h ^ load64(p), k3);
  h = fold_mul(h ^ load_tail(p, left), k0 ^ len);
  return fold_mul(h ^ k1, k2);
}

std::size_t bucket_of(std::uint64_t hash, std::size_t buckets) noexcept { return reduce(hash, buckets); }

std::size_t slot_of(std::uint64_t hash, std::uint32_t displacement, std::size_t slots) noexcept {
  // The 64-bit sum keeps the largest displacement from wrapping to 0 when 1 is added.
  return reduce(fold_mul(hash + (static_cast<std::uint64_t>(displacement) + 1) * k0, k3), slots);
}

platform::Result<PerfectIndex> build_perfect_index(std::span<const std::string_view> keys) {
  const std::size_t n = keys.size();
  if (n == 0) return PerfectIndex{};
  if (n > UINT32_MAX) return platform::fail("too many keys for one table");

  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  // Equal keys hash alike under every seed, so no attempt below could separate them.
  if (auto d = std::adjacent_find(sorted.begin(), sorted.end()); d != sorted.end())
    return platform::fail("duplicate key \"" + std::string(*d) + "\"");

  // Rounds up to about four keys per bucket: 9 keys get 3 buckets.
  const std::size_t nb = (n + 3) / 4;
  // With one free slot left a key needs about n tries; 64 n fails with odds of e^-64.
  const std::uint64_t limit = std::min<std::uint64_t>(64ull * n + 1024, UINT32_MAX);

  std::vector<std::uint64_t> hashes(n);
  std::vector<std::vector<std::size_t>> members(nb);
  std::vector<std::size_t> order(nb);
  std::vector<bool> taken(n);
  std::vector<std::size_t> trial;

  for (std::uint64_t attempt = 0; attempt < 64; ++attempt) {
    PerfectIndex out;
    out.seed = fold_mul(attempt + 1, k2);
    out.displacements.assign(nb, 0);
    out.slot_of_key.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) hashes[i] = key_hash(keys[i], out.seed);

    // Two keys with one full hash can never be told apart: try another seed.
    std::vector<std::uint64_t> hs = hashes;
    std::sort(hs.begin(), hs.end());
    if (std::adjacent_find(hs.begin(), hs.end()) != hs.end()) continue;

    for (auto& m : members) m.clear();
    for (std::size_t i = 0; i < n; ++i) members[bucket_of(hashes[i], nb)].push_back(i);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The fullest buckets go first, while many slots are still free. A stable sort keeps equal
    // sizes in index order, so the result is reproducible.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });
    std::fill(taken.begin(), taken.end(), false);

    bool placed_all = true;
    for (const std::size_t b : order) {
      const auto& m = members[b];
      // Sizes only fall from here, so the remaining buckets are empty too and keep displacement 0.
      if (m.empty()) break;
      bool placed = false;
      for (std::uint64_t d = 0; d < limit && !placed; ++d) {
        trial.clear();
        bool ok = true;
        for (const std::size_t i : m) {
          const std::size_t s = slot_of(hashes[i], static_cast<std::uint32_t>(d), n);
          // taken changes only once a whole bucket fits, so clashes within the bucket have to be
          // looked for in trial.
          if (taken[s] || std::find(trial.begin(), trial.end(), s) != trial.end()) {
            ok = false;
            break;
          }
          trial.push_back(s);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < m.size(); ++k) {
          taken[trial[k]] = true;
          out.slot_of_key[m[k]] = trial[k];
        }
        out.displacements[b] = static_cast<std::uint32_t>(d);
        placed = true;
      }
      // One bucket that fits nowhere drops the whole attempt, and the next seed starts from
      // cleared state.
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (placed_all) return out;
  }
  return platform::fail("cannot build a perfect hash over " + std::to_string(n) + " keys");
}

}  // namespace platform::assets
