// Putting a verified update in place. Called only with data whose signature
// has been verified.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/plugins/updater/manifest.hpp"

namespace platform::updater {

// The running AppImage file, as the AppImage runtime names it (APPIMAGE),
// with symbolic links resolved; an error when there is none.
Result<std::string> running_appimage();

// Replaces the file at `path` by `data` with the old file's mode: the new
// file is written into a temporary folder beside it (same file system) and
// renamed over the old one in one step, so the path always holds either the
// complete old file or the complete new one. On failure nothing changes.
Result<void> replace_appimage(const std::string& path, std::string_view data);

// Writes the package to a private temporary file (mode 0600, in a folder of
// its own) and installs it with `dpkg -i` or `rpm -U` as administrator:
// through pkexec, or when that cannot be used, through `sudo` with the
// password asked by zenity or kdialog and handed over on a pipe.
Result<void> install_package(PackageKind kind, std::string_view data);

}  // namespace platform::updater
