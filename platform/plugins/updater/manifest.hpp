// The release manifest served by an update endpoint, the choice of the
// download for this system, and the endpoint address template.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/plugins/updater/semver.hpp"

namespace platform::updater {

// How this program was delivered; fixed when it is packaged.
enum class PackageKind { unknown, appimage, deb, rpm };

std::string_view to_string(PackageKind kind);
Result<PackageKind> parse_package_kind(std::string_view text);

struct Download {
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

struct ReleaseManifest {
  Version version;
  std::string notes;                    // "" when the manifest has none
  std::optional<std::string> pub_date;  // RFC 3339 when present
  std::optional<std::map<std::string, Download>> platforms;
  std::optional<Download> download;  // the top-level pair
};

// Parses the body of an endpoint's answer.
Result<ReleaseManifest> parse_release_manifest(std::string_view body);

// Platform names looked for, in order: "linux-x86_64-<kind>" (not for
// unknown), then "linux-x86_64".
std::vector<std::string> platform_names(PackageKind kind);

// The first platform present, or the top-level pair when the manifest has
// no `platforms`; an error naming the platforms looked for otherwise.
Result<Download> select_download(const ReleaseManifest& manifest, PackageKind kind);

// RFC 3339 date-time, e.g. "2024-05-01T12:00:00Z", "2024-05-01T12:00:00.5+02:00".
bool is_rfc3339(std::string_view text);

struct EndpointVariables {
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string bundle_type;  // the package kind
};

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}},
// with each brace written plainly or percent-encoded (%7B, %7D).
std::string expand_endpoint(std::string_view url, const EndpointVariables& vars);

}  // namespace platform::updater
