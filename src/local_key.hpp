// Custody of the web client's local database key: the bodies of the
// keychain_get, keychain_set and keychain_delete commands.
//
// The key lives in the Secret Service keyring. A plain key file left in the
// application's data directory is moved into the keyring by keychain_get.
// All three bodies block on the session bus (and on an unlock prompt, if the
// keyring is locked): run them on worker threads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/secret/secret_service.hpp"

namespace kewo {

// What the bodies need from the process, passed in so tests can point it
// anywhere. The caller reads the two variables (unset stays nullopt).
struct LocalKeyEnv {
  std::string app_id;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;

  // Reads XDG_DATA_HOME from this process's environment, and the home
  // folder as platform::xdg::home() finds it.
  static LocalKeyEnv from_process(std::string app_id);
};

// A larger key file is malformed, and is not read.
inline constexpr std::size_t kMaxKeyFileSize = 64 * 1024;

// "<data home>/<app id>/local-db-key", or "unknown path".
platform::Result<std::string> local_key_path(const LocalKeyEnv& env);

// 43 standard base64 characters followed by "=". Does not trim.
bool is_valid_local_key(std::string_view text);

// Success also when there is nothing at `path`.
platform::Result<void> remove_file_if_exists(const std::string& path);

// Service = the application identifier, user name "local-db-key".
platform::Result<platform::secret::Entry> local_key_entry(const LocalKeyEnv& env);

// "local key: malformed"
std::string malformed_key_error();

// The key text, or nullopt when none is stored.
platform::Result<std::optional<std::string>> keychain_get(const LocalKeyEnv& env);
platform::Result<void> keychain_set(const LocalKeyEnv& env, std::string_view key);
platform::Result<void> keychain_delete(const LocalKeyEnv& env);

}  // namespace kewo
