#include "src/local_key.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/core/files.hpp"
#include "platform/core/text.hpp"
#include "platform/core/xdg.hpp"
#include "src/manifest/build_settings.hpp"
#include "src/manifest/identity.hpp"

namespace kewo {
namespace {

using platform::fail;
using platform::Result;
using platform::secret::SecretString;

constexpr std::string_view kUserName = "local-db-key";
constexpr std::string_view kFileName = "local-db-key";

using platform::files::os_error_text;
using platform::files::ReadError;
using platform::files::RegularFile;

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// The file's text; nullopt when there is no file. Never waits on a FIFO or
// a device, and never reads more than kMaxKeyFileSize.
Result<std::optional<SecretString>> read_key_file(const std::string& path) {
  auto file = RegularFile::open(path);
  if (!file) {
    if (file.error().kind == ReadError::missing) return std::optional<SecretString>();
    return fail(file.error().text());
  }
  if (file->size() > kMaxKeyFileSize) return fail(malformed_key_error());
  // Room for the whole cap, so the secret is never copied by a reallocation.
  SecretString text;
  text.resize(kMaxKeyFileSize);
  auto used = file->read_all({text.data(), text.size()});
  if (!used) {
    if (used.error().kind == ReadError::too_large) return fail(malformed_key_error());
    return fail(used.error().text());
  }
  text.resize(*used);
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
  // HOME, else the user database: the same home the rest of the program uses.
  env.home = platform::xdg::home();
  return env;
}

Result<std::string> local_key_path(const LocalKeyEnv& env) {
  auto data_home = platform::xdg::resolve_base_dir(env.xdg_data_home, env.home, ".local/share");
  if (!data_home) return fail("unknown path");
  return join(join(*data_home, env.app_id), kFileName);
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
  auto entry = platform::secret::make_entry(env.app_id, kUserName);
  if (entry) {
    entry->client_name = manifest::identity().secret_client;
    entry->client_version = build::kVersion;
  }
  return entry;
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
