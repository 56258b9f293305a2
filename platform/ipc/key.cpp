/*
 * Makes random keys as Z85 text, compares two keys, and decides whether an address is the
 * application's own content; the functions share no state.
 */
#include "platform/ipc/key.hpp"

#include <cstring>

#include "platform/core/random.hpp"
#include "platform/url/url.hpp"

namespace platform::ipc {

std::string z85_encode(std::span<const std::uint8_t> data) {
  static constexpr char kDigits[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  out.reserve(data.size() / 4 * 5);
  // A tail of one to three bytes is dropped silently; 16 bytes make four groups.
  for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
    std::uint32_t v = (std::uint32_t{data[i]} << 24) | (std::uint32_t{data[i + 1]} << 16) |
                      (std::uint32_t{data[i + 2]} << 8) | std::uint32_t{data[i + 3]};
    char group[5];
    // Remainders give the last digit first, so the group fills from the back. 85^5 exceeds 2^32,
    // so five digits hold every value.
    for (int k = 4; k >= 0; --k) {
      group[k] = kDigits[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::string> make_invoke_key() {
  std::uint8_t bytes[16];
  if (auto got = random_bytes(bytes); !got) return fail(std::move(got.error()));
  std::string key = z85_encode(bytes);
  // A plain memset of an array about to go out of scope may be optimised away.
  explicit_bzero(bytes, sizeof bytes);
  return key;
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // No early exit, so the time does not show where the first difference lies.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool is_local_origin(std::string_view origin, std::string_view content_scheme) {
  auto parsed = url::parse(origin);
  if (!parsed) return false;
  const auto scheme = parsed->scheme();
  const auto host = parsed->host();
  if (scheme == content_scheme) return host == "localhost";
  if (scheme == "http" || scheme == "https") return host == std::string(content_scheme) + ".localhost";
  return false;
}

}  // namespace platform::ipc
