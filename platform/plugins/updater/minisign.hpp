// Minisign public keys and signatures, verified with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform::updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over BLAKE2b-512 of the data; "Ed": over the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// `text` is the base64 of a public-key file (an untrusted comment line,
// then the base64 key line).
Result<PublicKey> parse_public_key(std::string_view text);

// `text` is the base64 of a signature file (untrusted comment, signature
// line, "trusted comment: " line, global signature line).
Result<Signature> parse_signature(std::string_view text);

// Checks the key id, the signature over `data` and the global signature
// over the trusted comment. Returns the trusted comment, which is only
// trustworthy after this succeeded.
Result<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data);

// The key id as minisign prints it (hex of the little-endian number).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace platform::updater::minisign
