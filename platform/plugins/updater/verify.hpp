// Whether a download is the release that the endpoint announced, signed by
// the configured key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/plugins/updater/minisign.hpp"
#include "platform/plugins/updater/semver.hpp"

namespace platform::updater {

// The version named by a trusted comment: the value of its "version:" field
// among blank-separated fields ("timestamp:1 file:app.AppImage version:1.0.2").
// Nothing when there is no such field; an error when it names two versions.
Result<std::optional<std::string>> signed_version(std::string_view trusted_comment);

// Verifies `data` with the minisign signature text against `key`; when the
// verified trusted comment names a version, it must be `announced`.
Result<void> verify_release(std::string_view data, std::string_view signature_text, const minisign::PublicKey& key,
                            const Version& announced);

}  // namespace platform::updater
