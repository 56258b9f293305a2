/*
 * Fills a buffer from getrandom, asking again for the rest after a short or interrupted call; on
 * failure the buffer may be partly filled.
 */
#include "platform/core/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/core/files.hpp"

namespace platform {

Result<void> random_bytes(std::span<unsigned char> out) {
  std::size_t have = 0;
  while (have < out.size()) {
    const ssize_t n = ::getrandom(out.data() + have, out.size() - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot read the system's random source: " + files::os_error_text(errno));
    }
    have += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace platform
