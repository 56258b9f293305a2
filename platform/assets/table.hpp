// The embedded web client: brotli-compressed files by path, with the script
// hashes that the content security policy lists. Generated at build time
// (tools/assetgen) as constant data; read concurrently without locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/assets/hash.hpp"

namespace platform::assets {

// One file: its path from the web root ("/index.html"), its brotli stream and
// the exact size it decompresses to.
struct Entry {
  std::string_view key;
  std::string_view brotli;
  std::size_t size = 0;
};

enum class HashKind : std::uint8_t { script, style };

// A policy source such as "'sha256-...='".
struct ScriptHash {
  HashKind kind = HashKind::script;
  std::string_view source;
  friend bool operator==(const ScriptHash&, const ScriptHash&) = default;
};

// The hashes of one page's inline scripts.
struct PageHashes {
  std::string_view key;
  std::span<const ScriptHash> hashes;
};

// A static perfect-hash table: one hash, one slot, one key comparison.
template <class T>
struct KeyedTable {
  std::uint64_t seed = 0;
  std::span<const std::uint32_t> displacements;
  std::span<const T> slots;

  const T* find(std::string_view key) const noexcept {
    if (slots.empty() || displacements.empty()) return nullptr;
    const std::uint64_t h = key_hash(key, seed);
    const T& slot = slots[slot_of(h, displacements[bucket_of(h, displacements.size())], slots.size())];
    return slot.key == key ? &slot : nullptr;
  }
  std::size_t size() const noexcept { return slots.size(); }
};

struct AssetTable {
  KeyedTable<Entry> entries;
  // One script entry per embedded .js file, sorted by source text.
  std::span<const ScriptHash> global_hashes;
  // Every .html page, with its inline scripts' hashes (often none).
  KeyedTable<PageHashes> pages;

  // The stored entry for a key, or null. No allocation.
  const Entry* find(std::string_view key) const noexcept { return entries.find(key); }

  // The decompressed bytes of a file, in a new buffer on every call; absent
  // when the key is unknown or its stored bytes do not decompress to the
  // recorded size.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // The global list followed by the page's own list; an unknown page adds nothing.
  std::vector<ScriptHash> script_hashes(std::string_view page_key) const;
};

// Decompresses one stored entry exactly; absent on any decoder error.
std::optional<std::vector<std::uint8_t>> decompress(const Entry& entry);

}  // namespace platform::assets
