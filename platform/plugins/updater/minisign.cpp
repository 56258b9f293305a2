/*
 * Decodes minisign keys and signatures into fixed-size structures and checks data against them
 * with libsodium. Both parsers peel two layers, first the base64 around the whole file and then
 * that of the single lines, and check each length before copying bytes. Parsing proves nothing
 * about authenticity: that takes verify(), which compares key ids, then checks the signature over
 * the data, then the one over the trusted comment.
 */
#include "platform/plugins/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace platform::updater::minisign {
namespace {

void ensure_sodium() {
  // Shared by all threads: the first caller initialises libsodium while others wait, and later
  // calls pass straight through.
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable random source or CPU support
  });
}

// Standard base64 with padding; `ignore` lists characters skipped anywhere.
Result<std::string> decode_base64(std::string_view in, const char* ignore) {
  // Four characters give three bytes, and the extra 3 covers the rounding down. A 56-character
  // line gets 14 * 3 + 3 = 45 bytes of room for its 42.
  std::string out(in.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given `end`, libsodium stops at the first character it cannot use without reporting an error,
  // so comparing `end` with the end of the input is what rejects trailing text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), in.data(), in.size(), ignore, &len,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != in.data() + in.size())
    return fail("not valid base64");
  out.resize(len);
  return out;
}

// The lines are views into `s`, so the decoded text must outlive them. A final newline adds no
// empty line.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this, npos + 1 would wrap to 0 and the loop would never end.
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The space belongs to the prefix, because the signed comment starts after it.
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  // The id is stored lowest byte first, so it is printed from the last byte back: 01 02 ... 08
  // gives "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) {
    s += hex[id[i] >> 4];
    s += hex[id[i] & 15];
  }
  return s;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  auto bad = [](const std::string& why) { return fail("The updater public key is invalid: " + why); };
  // Whitespace is skipped in this outer layer only, so the setting may be wrapped over lines; the
  // key line itself must be strict base64.
  auto file = decode_base64(text, " \t\r\n");
  if (!file) return bad("it is " + file.error());
  const auto lines = split_lines(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return bad("it is not a minisign public key (expected an untrusted comment line and a key line)");
  for (std::size_t i = 2; i < lines.size(); ++i)
    if (!lines[i].empty()) return bad("unexpected text after the key line");
  auto raw = decode_base64(lines[1], nullptr);
  if (!raw) return bad("the key line is " + raw.error());
  // 42 is 2 bytes of algorithm, 8 of key id and 32 of key. The exact size keeps the copies below
  // in bounds.
  if (raw->size() != 42) return bad("the key line has " + std::to_string(raw->size()) + " bytes instead of 42");
  if (raw->compare(0, 2, "Ed") != 0) return bad("unsupported signature algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto bad = [](const std::string& why) { return fail("The update signature is invalid: " + why); };
  auto file = decode_base64(text, " \t\r\n");
  if (!file) return bad("it is " + file.error());
  const auto lines = split_lines(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return bad(
        "it is not a minisign signature (expected an untrusted comment, a signature, a trusted comment and a "
        "global signature)");
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return bad("unexpected text after the global signature");
  auto raw = decode_base64(lines[1], nullptr);
  if (!raw) return bad("the signature line is " + raw.error());
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature.
  if (raw->size() != 74) return bad("the signature line has " + std::to_string(raw->size()) + " bytes instead of 74");
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0)
    return bad("unsupported signature algorithm");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3], nullptr);
  if (!global) return bad("the global signature is " + global.error());
  if (global->size() != 64)
    return bad("the global signature has " + std::to_string(global->size()) + " bytes instead of 64");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  ensure_sodium();
  if (sig.key_id != key.key_id) return fail("The signature was created with a different key than the one provided");
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int rc;
  if (sig.prehashed) {
    // The prehashed form signs the unkeyed 64-byte BLAKE2b digest, so the full length is needed; a
    // shorter digest would be a different hash.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.key.data());
  }
  if (rc != 0) return fail("The signature verification failed");
  // The second signature covers the raw 64 signature bytes followed by the comment, which ties the
  // comment to this very signature.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return fail("The signature's trusted comment failed verification");
  return sig.trusted_comment;
}

}  // namespace platform::updater::minisign
