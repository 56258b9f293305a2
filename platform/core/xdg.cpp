/*
 * Finds per-user directories from the environment first and from the home directory second.
 * base_dir consults home() only when its variable is missing or not absolute, and leaves the
 * joining to resolve_base_dir. Results are copies, and no path is checked for existence.
 */
#include "platform/core/xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform::xdg {

std::optional<std::string> home() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  // The reentrant form: this runs on worker threads too.
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small: it doubles until it reaches 1 MiB. Any other failure
  // leaves `found` null.
  while (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (!found || !pw.pw_dir || !*pw.pw_dir) return std::nullopt;
  // Copied because pw_dir points into `buf`, which ends with this call.
  return std::string(pw.pw_dir);
}

std::optional<std::string> resolve_base_dir(const std::optional<std::string>& value,
                                            const std::optional<std::string>& home, const char* fallback) {
  if (value && !value->empty() && value->front() == '/') return *value;
  if (!home || home->empty()) return std::nullopt;
  std::string dir = *home;
  // "/home/u" and "/home/u/" both give "/home/u/.cache".
  if (dir.back() != '/') dir += '/';
  return dir + fallback;
}

std::optional<std::string> runtime_dir() {
  if (const char* v = std::getenv("XDG_RUNTIME_DIR"); v && v[0] == '/') return std::string(v);
  return std::nullopt;
}

std::optional<std::string> base_dir(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return std::string(v);
  return resolve_base_dir(std::nullopt, home(), fallback);
}

}  // namespace platform::xdg
