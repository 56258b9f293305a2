// The per-launch invoke key and origin classification of page calls.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform::ipc {

// Z85 (ZeroMQ RFC 32) of data whose length is a multiple of four.
std::string z85_encode(std::span<const std::uint8_t> data);

// 16 bytes of the system's random source, Z85-encoded: 20 characters.
Result<std::string> make_invoke_key();

// Constant-time comparison, so a wrong key tells nothing about the right one.
bool keys_equal(std::string_view a, std::string_view b);

// Whether an origin (or page URL) is the application's own content: the
// content scheme on host "localhost", or http/https on the scheme's
// ".localhost" host.
bool is_local_origin(std::string_view origin, std::string_view content_scheme);

}  // namespace platform::ipc
