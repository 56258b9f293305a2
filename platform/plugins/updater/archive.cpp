/*
 * Walks an in-memory tar.gz, tar.xz or zip once and streams the single AppImage in it to the
 * caller's sink. Each entry's name and kind are checked before its data is read, and its first
 * bytes then decide whether it is the AppImage. The walk goes on to the end even after a match,
 * because a later entry can still get the archive refused. The sink may therefore have received a
 * whole program by the time an error is returned, and its output counts only after success.
 */
#include "platform/plugins/updater/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/core/text.hpp"

namespace platform::updater {
namespace {

// The last byte examined is the type at offset 10, so 11 bytes must be collected before an entry
// can be judged.
constexpr std::size_t kMarkerEnd = 11;  // "\x7f" "ELF", 4 bytes of ident, "AI", type
constexpr std::size_t kBlock = 64 * 1024;

std::string refused(const std::string& why) { return "The update archive was refused: " + why; }

// Makes a name fit for an error message: invalid UTF-8 is repaired, the text is cut to 200
// characters, and null becomes an empty name.
std::string shown(const char* name) {
  const std::string valid = text::to_valid_utf8(name ? name : "");
  return "`" + std::string(text::take_chars(valid, 200)) + "`";
}

// Names are checked even though nothing is ever written under them: an
// archive that would escape its folder is not one we made.
std::optional<std::string> bad_name(std::string_view name) {
  if (name.empty()) return "an entry has no name";
  if (name.front() == '/') return "entry " + shown(std::string(name).c_str()) + " has an absolute path";
  std::size_t i = 0;
  // Splits at both kinds of slash and compares whole components: `a/..` yields `a` and `..` and is
  // refused, while `a..b` is one component and passes.
  while (i <= name.size()) {
    std::size_t end = name.find_first_of("/\\", i);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(i, end - i) == "..")
      return "entry " + shown(std::string(name).c_str()) + " has a `..` component in its path";
    i = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> bad_kind(archive_entry* e, const std::string& name) {
  // libarchive keeps a hard link as a property beside the file type, so the switch alone could
  // take one for a regular file.
  if (archive_entry_hardlink(e)) return "entry " + name + " is a hard link";
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
    case AE_IFDIR:
      return std::nullopt;
    case AE_IFLNK:
      return "entry " + name + " is a symbolic link";
    case AE_IFCHR:
    case AE_IFBLK:
      return "entry " + name + " is a device";
    case AE_IFIFO:
      return "entry " + name + " is a FIFO";
    case AE_IFSOCK:
      return "entry " + name + " is a socket";
    default:
      return "entry " + name + " is not a regular file or folder";
  }
}

}  // namespace

bool looks_like_archive(std::string_view d) {
  // The xz signature ends in a NUL, hence the explicit length. An empty zip starts with its end
  // record; it passes here and is left for `unpack_appimage` to refuse.
  return d.starts_with("\x1f\x8b") ||
         d.starts_with(std::string_view("\xfd"
                                        "7zXZ\0",
                                        6)) ||
         d.starts_with("PK\x03\x04") || d.starts_with("PK\x05\x06");
}

bool is_appimage_header(std::string_view b) {
  return b.size() >= kMarkerEnd &&
         b.starts_with(
             "\x7f"
             "ELF") &&
         b[8] == 'A' && b[9] == 'I' && (b[10] == 1 || b[10] == 2);
}

Result<std::string> unpack_appimage(std::string_view data, const ChunkSink& sink, std::size_t max_entry_bytes) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return fail("Could not start reading the update archive");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_xz(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_zip(a.get());
  // Reads the error text from the handle when called, so call it directly after the libarchive
  // call that failed.
  auto unreadable = [&] {
    const char* why = archive_error_string(a.get());
    return fail(std::string("The downloaded update is not an AppImage nor a readable archive (tar.gz, tar.xz or zip) "
                            "holding one: ") +
                (why ? text::to_valid_utf8(why) : "unknown archive error"));
  };
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) return unreadable();

  std::optional<std::string> found, found_shown;
  std::vector<char> block(kBlock);
  bool first = true;
  for (;;) {
    archive_entry* e = nullptr;
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return unreadable();
    if (first) {
      first = false;
      // Format and filter are known only once a header has been read. The mask drops the tar
      // variant, and the check is needed because libarchive also opens a tar with no compression
      // around it.
      const int format = archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK;
      const int filter = archive_filter_code(a.get(), 0);
      if (format == ARCHIVE_FORMAT_TAR && filter != ARCHIVE_FILTER_GZIP && filter != ARCHIVE_FILTER_XZ)
        return fail(refused("a tar archive must be compressed with gzip or xz"));
    }
    // Null here can mean that the name does not convert to the current locale, so the UTF-8 form
    // is tried before refusing.
    const char* raw = archive_entry_pathname(e);
    if (!raw) raw = archive_entry_pathname_utf8(e);
    if (!raw) return fail(refused("an entry has a name that cannot be read"));
    const std::string name = shown(raw);
    if (auto why = bad_name(raw)) return fail(refused(*why));
    if (auto why = bad_kind(e, name)) return fail(refused(*why));
    if (archive_entry_filetype(e) != AE_IFREG) continue;

    // Read every regular entry, so that each one's size is counted as it
    // unpacks; only the AppImage goes on to the sink.
    std::string head;
    std::size_t total = 0;
    bool candidate = false;
    for (;;) {
      const la_ssize_t n = archive_read_data(a.get(), block.data(), block.size());
      if (n < 0) return unreadable();
      if (n == 0) break;
      total += static_cast<std::size_t>(n);
      // The limit applies to each entry separately and is tested before the block is passed on, so
      // the sink never gets more than `max_entry_bytes`.
      if (total > max_entry_bytes)
        return fail(refused("entry " + name + " unpacks to more than " + std::to_string(max_entry_bytes) + " bytes"));
      std::string_view chunk(block.data(), static_cast<std::size_t>(n));
      // Blocks may be shorter than the marker. With blocks of 4 and 20 bytes, the first only fills
      // `head`; the second adds 7 to make 11, the sink gets the 4 held back, then the whole
      // 20-byte block.
      if (head.size() < kMarkerEnd) {
        const std::size_t take = std::min(kMarkerEnd - head.size(), chunk.size());
        head.append(chunk.substr(0, take));
        if (head.size() < kMarkerEnd) continue;
        candidate = is_appimage_header(head);
        if (candidate) {
          if (found) return fail(refused("it holds more than one AppImage (" + *found_shown + " and " + name + ")"));
          // Copied, because `raw` belongs to the entry and is not valid after the next header is
          // read.
          found = text::to_valid_utf8(raw);
          found_shown = name;
          // The bytes held back while the header was incomplete come first.
          if (auto w = sink(std::string_view(head).substr(0, kMarkerEnd - take)); !w) return fail(w.error());
        }
      }
      if (candidate)
        if (auto w = sink(chunk); !w) return fail(w.error());
    }
  }
  if (!found) return fail(refused("it holds no AppImage (an ELF file with the AppImage type marker)"));
  return *found;
}

}  // namespace platform::updater
