#include "platform/core/xdg.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform::xdg {

std::optional<std::string> home() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::string> base_dir(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return std::string(v);
  auto h = home();
  if (!h) return std::nullopt;
  return *h + "/" + fallback;
}

}  // namespace platform::xdg
