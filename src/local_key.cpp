#include "src/local_key.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/text.hpp"

namespace kewo {
namespace {

using platform::fail;
using platform::Result;
using platform::secret::SecretString;

constexpr std::string_view kUserName = "local-db-key";
constexpr std::string_view kFileName = "local-db-key";

std::string os_error_text(int err) {
  char buf[256];
  const char* desc = strerror_r(err, buf, sizeof buf);
  return std::string(desc) + " (os error " + std::to_string(err) + ")";
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// The file's text; nullopt when there is no file.
Result<std::optional<SecretString>> read_key_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::optional<SecretString>();
    return fail(os_error_text(err));
  }
  SecretString text;
  std::size_t used = 0;
  for (;;) {
    if (text.size() - used < 256) text.resize(used + 4096);
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(os_error_text(err));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(used);
  if (!platform::text::is_valid_utf8(text.view())) return fail("stream did not contain valid UTF-8");
  return std::optional<SecretString>(std::move(text));
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

LocalKeyEnv LocalKeyEnv::from_process(std::string app_id) {
  LocalKeyEnv env{std::move(app_id), std::nullopt, std::nullopt};
  if (const char* v = std::getenv("XDG_DATA_HOME")) env.xdg_data_home = v;
  if (const char* v = std::getenv("HOME")) env.home = v;
  return env;
}

Result<std::string> local_key_path(const LocalKeyEnv& env) {
  std::string data_home;
  if (env.xdg_data_home && !env.xdg_data_home->empty() && env.xdg_data_home->front() == '/') {
    data_home = *env.xdg_data_home;
  } else if (env.home && !env.home->empty()) {
    data_home = join(*env.home, ".local/share");
  } else {
    return fail("unknown path");
  }
  return join(join(data_home, env.app_id), kFileName);
}

bool is_valid_local_key(std::string_view text) {
  if (text.size() != 44 || text[43] != '=') return false;
  for (std::size_t i = 0; i < 43; ++i) {
    if (!is_base64_char(text[i])) return false;
  }
  return true;
}

Result<void> remove_file_if_exists(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const int err = errno;
  if (err == ENOENT) return {};
  return fail(os_error_text(err));
}

Result<platform::secret::Entry> local_key_entry(const LocalKeyEnv& env) {
  return platform::secret::make_entry(env.app_id, kUserName);
}

std::string malformed_key_error() { return "local key: malformed"; }

Result<std::optional<std::string>> keychain_get(const LocalKeyEnv& env) {
  auto path = local_key_path(env);
  if (!path) return fail(path.error());
  auto file = read_key_file(*path);
  if (!file) return fail(file.error());

  if (!*file) {
    auto entry = local_key_entry(env);
    if (!entry) return fail(entry.error());
    auto stored = platform::secret::get_secret(*entry);
    if (!stored) return fail(stored.error());
    if (!*stored) return std::optional<std::string>();
    // A bad item is reported, never repaired: it may be another program's.
    if (!is_valid_local_key((*stored)->view())) return fail(malformed_key_error());
    return std::optional<std::string>(std::string((*stored)->view()));
  }

  // While a key file exists it wins over whatever the keyring holds.
  const std::string_view key = platform::text::trim_white_space((*file)->view());
  if (!is_valid_local_key(key)) return fail(malformed_key_error());
  auto entry = local_key_entry(env);
  if (!entry) return fail(entry.error());
  if (auto stored = platform::secret::set_secret(*entry, key); !stored) return fail(stored.error());
  // The keyring holds the key now; if removal fails, the next call moves the
  // same text again.
  if (auto removed = remove_file_if_exists(*path); !removed) return fail(removed.error());
  return std::optional<std::string>(std::string(key));
}

Result<void> keychain_set(const LocalKeyEnv& env, std::string_view key) {
  auto path = local_key_path(env);
  if (!path) return fail(path.error());
  if (!is_valid_local_key(key)) return fail(malformed_key_error());
  auto entry = local_key_entry(env);
  if (!entry) return fail(entry.error());
  if (auto stored = platform::secret::set_secret(*entry, key); !stored) return fail(stored.error());
  // A leftover key file would otherwise be moved over this key by the next
  // keychain_get. Removed only once the keyring holds the new key.
  if (auto removed = remove_file_if_exists(*path); !removed) return fail(removed.error());
  return {};
}

Result<void> keychain_delete(const LocalKeyEnv& env) {
  auto path = local_key_path(env);
  if (!path) return fail(path.error());
  if (auto removed = remove_file_if_exists(*path); !removed) return fail(removed.error());
  auto entry = local_key_entry(env);
  if (!entry) return fail(entry.error());
  auto deleted = platform::secret::delete_entry(*entry);
  if (!deleted) return fail(deleted.error());
  return {};
}

}  // namespace kewo
