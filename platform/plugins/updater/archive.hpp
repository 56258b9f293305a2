// The AppImage inside a signed release archive (gzip- or xz-compressed tar,
// or zip), unpacked with libarchive. Only ever called on verified data.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform::updater {

// Whether the bytes start like an archive we unpack (gzip, xz or zip).
bool looks_like_archive(std::string_view data);

// Whether a file's first bytes are those of an AppImage: an ELF header with
// the AppImage type marker ("AI" and type 1 or 2 at offset 8).
bool is_appimage_header(std::string_view first_bytes);

using ChunkSink = std::function<Result<void>(std::string_view chunk)>;

// Streams the archive's one AppImage to `sink` and returns its name. Refused,
// after which the caller must discard what the sink got: an entry that is a
// link, a device or anything but a regular file or a folder; a name that is
// absolute or has a ".." component; an entry that unpacks to more than
// `max_entry_bytes` (counted while unpacking, whatever its header says); more
// than one AppImage; none; a plain tar; an archive libarchive cannot read.
Result<std::string> unpack_appimage(std::string_view archive, const ChunkSink& sink, std::size_t max_entry_bytes);

}  // namespace platform::updater
