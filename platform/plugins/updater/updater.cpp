/*
 * Drives an update from configuration to installed file. build() validates the settings, the
 * running version and the key, and returns an Updater whose other methods are const. check() asks
 * the endpoints in order for a manifest and yields a Release; download_and_install() takes that
 * Release, fetches it, verifies it and hands the bytes to the installer for the package kind.
 * install_latest() chains the two.
 */
#include "platform/plugins/updater/updater.hpp"

#include <nlohmann/json.hpp>

#include "platform/plugins/updater/install.hpp"
#include "platform/plugins/updater/verify.hpp"

namespace platform::updater {

Result<Updater> Updater::build(const nlohmann::json& section, UpdaterOptions options) {
  auto settings = parse_settings(section);
  if (!settings) return fail(settings.error());
  return build(std::move(*settings), std::move(options));
}

Result<Updater> Updater::build(Settings settings, UpdaterOptions options) {
  // Repeats the tests of parse_settings(), because callers may pass Settings they filled in
  // themselves.
  if (settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  for (const auto& e : settings.endpoints)
    if (!is_https_url(e)) return fail("The configured updater endpoint must use a secure protocol like `https`.");
  auto current = parse_version(options.current_version);
  if (!current) return fail("The running version is invalid: " + current.error());
  auto key = minisign::parse_public_key(settings.pubkey);
  if (!key) return fail(key.error());
  Updater u;
  u.settings_ = std::move(settings);
  u.options_ = std::move(options);
  u.current_ = std::move(*current);
  u.key_ = *key;
  return u;
}

Result<std::optional<Release>> Updater::check() const {
  const EndpointVariables vars{current_.to_string(), "linux", "x86_64", std::string(to_string(options_.package_kind))};
  std::optional<std::string> failure;
  std::optional<ReleaseManifest> manifest;
  for (const auto& endpoint : settings_.endpoints) {
    HttpRequest req;
    req.url = expand_endpoint(endpoint, vars);
    req.accept = "application/json";
    req.user_agent = options_.user_agent;
    req.max_bytes = options_.limits.manifest_max_bytes;
    req.timeout_s = options_.limits.manifest_timeout_s;
    auto resp = http_get(req, options_.limits);
    if (!resp) {
      failure = resp.error();
      continue;
    }
    // 204 means there is no newer release, which ends the search without asking later endpoints.
    // The test must come before the 2xx range, which would let 204 through to the manifest parser.
    if (resp->status == 204) return std::optional<Release>();
    // Such a status moves on without setting `failure`, so the final message is that of the latest
    // request or parse error, or the general one if there was none.
    if (resp->status < 200 || resp->status > 299) continue;
    auto parsed = parse_release_manifest(resp->body.view());
    if (!parsed) {
      failure = parsed.error();
      continue;
    }
    // The first manifest that parses decides, even if it turns out not to be newer.
    manifest = std::move(*parsed);
    break;
  }
  if (!manifest) return fail(failure.value_or("Could not fetch a valid release JSON from the remote"));
  // Precedence ignores build metadata, so 1.2.3+b2 is no update for 1.2.3+b1.
  if (!(manifest->version > current_)) return std::optional<Release>();
  auto download = select_download(*manifest, options_.package_kind);
  if (!download) return fail(download.error());
  return std::optional<Release>(Release{manifest->version.to_string(), manifest->notes, manifest->pub_date,
                                        std::move(download->url), std::move(download->signature)});
}

Result<void> Updater::download_and_install(const Release& release, const DownloadReports& reports) const {
  // Refuse what cannot be installed before fetching anything.
  std::string appimage;
  switch (options_.package_kind) {
    case PackageKind::unknown:
      return fail(
          "Cannot install the update: this build was not packaged as an AppImage, deb or rpm package, so "
          "it cannot replace itself");
    case PackageKind::appimage: {
      auto target = running_appimage();
      if (!target) return fail(target.error());
      appimage = std::move(*target);
      break;
    }
    case PackageKind::deb:
    case PackageKind::rpm:
      break;
  }
  auto announced = parse_version(release.version);
  if (!announced) return fail("The release version is invalid: " + announced.error());
  // Only the format is tested here, which saves a useless download; verify_release() parses the
  // text again and checks it against the data.
  if (auto sig = minisign::parse_signature(release.signature); !sig) return fail(sig.error());

  HttpRequest req;
  req.url = release.download_url;
  req.accept = "application/octet-stream";
  req.user_agent = options_.user_agent;
  req.max_bytes = options_.limits.download_max_bytes;
  req.on_chunk = reports.on_chunk;
  auto resp = http_get(req, options_.limits);
  if (!resp) return fail(resp.error());
  if (resp->status < 200 || resp->status > 299)
    return fail("Download request failed with status: " + std::to_string(resp->status));
  if (reports.on_finished) reports.on_finished();

  // Both install branches below use the bytes this step accepted, so it must stay ahead of them.
  if (auto ok = verify_release(resp->body.view(), release.signature, key_, *announced); !ok) return ok;

  if (options_.package_kind == PackageKind::appimage)
    return replace_appimage(appimage, resp->body.view(), options_.limits.download_max_bytes);
  return install_package(options_.package_kind, resp->body.view());
}

Result<InstallOutcome> Updater::install_latest(const DownloadReports& reports) const {
  auto found = check();
  if (!found) return fail(found.error());
  // The outer Result tells failure, the inner optional tells whether a release was found, hence
  // the double dereference below.
  if (!*found) return InstallOutcome::no_update;
  if (auto done = download_and_install(**found, reports); !done) return fail(done.error());
  return InstallOutcome::installed;
}

}  // namespace platform::updater
