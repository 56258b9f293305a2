#include "platform/assets/table.hpp"

#include <brotli/decode.h>

namespace platform::assets {

std::optional<std::vector<std::uint8_t>> decompress(const Entry& entry) {
  std::vector<std::uint8_t> out(entry.size);
  std::uint8_t none = 0;
  std::size_t written = out.size();
  const auto result =
      BrotliDecoderDecompress(entry.brotli.size(), reinterpret_cast<const std::uint8_t*>(entry.brotli.data()), &written,
                              out.empty() ? &none : out.data());
  // The buffer is exactly the recorded size: a longer stream fails for want of
  // room, a shorter one is caught here.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != out.size()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const Entry* e = find(key);
  if (e == nullptr) return std::nullopt;
  return decompress(*e);
}

std::vector<ScriptHash> AssetTable::script_hashes(std::string_view page_key) const {
  std::vector<ScriptHash> out(global_hashes.begin(), global_hashes.end());
  if (const PageHashes* page = pages.find(page_key)) out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  return out;
}

}  // namespace platform::assets
