// The system's random source.
#pragma once

#include <cstddef>
#include <span>

#include "platform/core/result.hpp"

namespace platform {

// Fills `out` from getrandom(2), waiting until the pool is ready.
Result<void> random_bytes(std::span<unsigned char> out);

}  // namespace platform
