// The perfect-hash index shared by the asset table generator and the lookup.
// Both link hash.cpp, so the build and the running program cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::assets {

// Seeded 64-bit hash of a key's bytes.
std::uint64_t key_hash(std::string_view key, std::uint64_t seed) noexcept;

// The bucket of a key hash among `buckets` (> 0) buckets.
std::size_t bucket_of(std::uint64_t hash, std::size_t buckets) noexcept;

// The slot of a key hash among `slots` (> 0) slots under its bucket's displacement.
std::size_t slot_of(std::uint64_t hash, std::uint32_t displacement, std::size_t slots) noexcept;

// A minimal perfect hash over a key set (compress, hash and displace):
// key i lives in slot `slot_of_key[i]`; there are as many slots as keys.
struct PerfectIndex {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::size_t> slot_of_key;
};

// Builds the index; fails on duplicate keys. Deterministic for a given key list.
platform::Result<PerfectIndex> build_perfect_index(std::span<const std::string_view> keys);

}  // namespace platform::assets
