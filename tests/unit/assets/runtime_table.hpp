// An asset table built while a test runs, for shapes the fixture folder
// cannot have (broken entries, pages with nonce placeholders, no start page).
// Files are compressed and hashed by the generator's own functions.
#pragma once

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/assets/hash.hpp"
#include "platform/assets/table.hpp"
#include "tools/assetgen/assetgen.hpp"

namespace kewo::testing {

class RuntimeTable {
 public:
  // A file stored as the generator would store it.
  RuntimeTable& add(std::string key, std::string bytes) {
    auto stream = kewo::assetgen::compress(bytes);
    if (!stream) throw std::runtime_error(stream.error());
    if (key.ends_with(".js"))
      global_.push_back({platform::assets::HashKind::script, keep(kewo::assetgen::sha256_source(bytes))});
    if (key.ends_with(".html")) {
      auto& hashes = page_hashes_.emplace_back();
      for (const auto& s : kewo::assetgen::inline_scripts(bytes))
        hashes.push_back({platform::assets::HashKind::script, keep(kewo::assetgen::sha256_source(s))});
      pages_.push_back({keep(key), {}});
    }
    return add_stored(std::move(key), std::move(*stream), bytes.size());
  }

  // A file whose stored stream and recorded size are given as they are.
  RuntimeTable& add_stored(std::string key, std::string stream, std::size_t size) {
    files_.push_back({keep(key), keep(std::move(stream)), size});
    return *this;
  }

  // Replaces the stored stream of a key that was added.
  RuntimeTable& replace_stored(std::string_view key, std::string stream, std::optional<std::size_t> size = {}) {
    for (auto& f : files_)
      if (f.key == key) {
        f.brotli = keep(std::move(stream));
        if (size) f.size = *size;
        return *this;
      }
    throw std::runtime_error("no such key");
  }

  std::string_view stored(std::string_view key) const {
    for (const auto& f : files_)
      if (f.key == key) return f.brotli;
    throw std::runtime_error("no such key");
  }

  const platform::assets::AssetTable& table() {
    std::sort(global_.begin(), global_.end(), [](const auto& a, const auto& b) { return a.source < b.source; });
    entries_ = place(files_, entry_seed_, entry_disp_);
    for (std::size_t i = 0; i < pages_.size(); ++i) pages_[i].hashes = page_hashes_[i];
    page_slots_ = place(pages_, page_seed_, page_disp_);
    table_ = {{entry_seed_, entry_disp_, entries_}, global_, {page_seed_, page_disp_, page_slots_}};
    return table_;
  }

 private:
  template <class T>
  static std::vector<T> place(const std::vector<T>& items, std::uint64_t& seed, std::vector<std::uint32_t>& disp) {
    std::vector<std::string_view> keys;
    for (const auto& i : items) keys.push_back(i.key);
    auto index = platform::assets::build_perfect_index(keys);
    if (!index) throw std::runtime_error(index.error());
    std::vector<T> slots(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) slots[index->slot_of_key[i]] = items[i];
    seed = index->seed;
    disp = index->displacements;
    return slots;
  }

  std::string_view keep(std::string s) { return strings_.emplace_back(std::move(s)); }

  std::deque<std::string> strings_;
  std::vector<platform::assets::Entry> files_, entries_;
  std::vector<platform::assets::ScriptHash> global_;
  std::deque<std::vector<platform::assets::ScriptHash>> page_hashes_;
  std::vector<platform::assets::PageHashes> pages_, page_slots_;
  std::vector<std::uint32_t> entry_disp_, page_disp_;
  std::uint64_t entry_seed_ = 0, page_seed_ = 0;
  platform::assets::AssetTable table_;
};

}  // namespace kewo::testing
