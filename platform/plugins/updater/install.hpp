// Putting a verified update in place. Called only with data whose signature
// has been verified.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/plugins/updater/manifest.hpp"

namespace platform::updater {

// The running AppImage file, as the AppImage runtime names it (APPIMAGE),
// with symbolic links resolved; an error when there is none.
Result<std::string> running_appimage();

// Replaces the file at `path` by the AppImage `data`, or by the one AppImage
// inside `data` when it is an archive (unpacked entries of at most
// `max_unpacked` bytes each), keeping the old file's mode. The new file is
// streamed into a temporary folder beside the old one (same file system) and
// renamed over it in one step, so the path always holds either the complete
// old file or the complete new one. On failure nothing changes.
Result<void> replace_appimage(const std::string& path, std::string_view data, std::size_t max_unpacked);

// Writes the package to a private temporary file (mode 0600, in a folder of
// its own) and installs it with `dpkg -i` or `rpm -U` as administrator:
// through pkexec, or when that cannot be used, through `sudo` with the
// password asked by zenity or kdialog and handed over on a pipe.
Result<void> install_package(PackageKind kind, std::string_view data);

}  // namespace platform::updater
