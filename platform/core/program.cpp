/*
 * Finds the file that starts this program: the APPIMAGE variable when it holds an absolute path,
 * else the target of /proc/self/exe.
 */
#include "platform/core/program.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/core/files.hpp"

namespace platform {

Result<std::string> executable_path() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail(files::os_failure("Could not read", "/proc/self/exe", errno));
    // readlink cuts a long target without an error, so a full buffer counts as cut and is doubled,
    // from 256 up to 65536 bytes.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= (1u << 16)) return fail(files::os_failure("Could not read", "/proc/self/exe", ENAMETOOLONG));
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> program_file_path() {
  if (const char* app = std::getenv("APPIMAGE"); app && app[0] == '/') return std::string(app);
  return executable_path();
}

}  // namespace platform
