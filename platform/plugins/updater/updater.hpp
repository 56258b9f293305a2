// The updater: looks for a newer release at the configured endpoints,
// downloads it, verifies its minisign signature with the configured key and
// installs it. The caller restarts the program after a successful install.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "platform/core/result.hpp"
#include "platform/plugins/updater/http.hpp"
#include "platform/plugins/updater/manifest.hpp"
#include "platform/plugins/updater/minisign.hpp"
#include "platform/plugins/updater/semver.hpp"
#include "platform/plugins/updater/settings.hpp"

namespace platform::updater {

struct UpdaterOptions {
  std::string current_version;  // the running version
  PackageKind package_kind = PackageKind::unknown;
  std::string user_agent;  // none sent when empty
  HttpLimits limits;
};

// A newer release, as found by check().
struct Release {
  std::string version;  // dotted semantic version, without a leading "v"
  std::string notes;    // "" when the manifest has none
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;  // base64 of a minisign signature file
};

struct DownloadReports {
  ChunkReport on_chunk;               // each chunk's size, the announced length
  std::function<void()> on_finished;  // the download is complete (not yet verified)
};

enum class InstallOutcome { installed, no_update };

class Updater {
 public:
  // From the updater's configuration section; fails on missing or insecure
  // endpoints, a missing or malformed public key, or a running version that
  // is no semantic version.
  static Result<Updater> build(const nlohmann::json& section, UpdaterOptions options);
  static Result<Updater> build(Settings settings, UpdaterOptions options);

  // Nothing (no newer release) or the newer release for this system.
  Result<std::optional<Release>> check() const;

  // Downloads the release into memory, verifies it and installs it.
  // Nothing on disk changes unless the signature verified.
  Result<void> download_and_install(const Release& release, const DownloadReports& reports = {}) const;

  // check(), then download_and_install() of what it found. no_update when
  // nothing is newer (nothing is downloaded then).
  Result<InstallOutcome> install_latest(const DownloadReports& reports = {}) const;

  const Settings& settings() const { return settings_; }

 private:
  Updater() = default;
  Settings settings_;
  UpdaterOptions options_;
  Version current_;
  minisign::PublicKey key_;
};

}  // namespace platform::updater
