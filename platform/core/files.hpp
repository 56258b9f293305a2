// Files the way the whole program handles them: system errors as text,
// folders made with their parents, atomic replacement, bounded reads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform::files {

// "Permission denied", as strerror gives it, from any thread.
std::string error_description(int err);
// "Permission denied (os error 13)"
std::string os_error_text(int err);
// "<what> <path>: Permission denied (os error 13)"
std::string os_failure(std::string_view what, std::string_view path, int err);

// mkdir -p: every missing folder of `path` made with `mode`; existing folders
// are fine, anything else in the way is an error.
Result<void> make_dirs(const std::string& path, mode_t mode);

// Writes all of `data` to `fd`, retrying short writes and EINTR; the error
// names `path`.
Result<void> write_all(int fd, std::string_view data, std::string_view path);

// Replaces `path` with `data` in one step: a temporary file in the same
// folder, written, flushed, given `mode`, then renamed over `path`. A crash
// leaves the old file or the new one, never half of one.
Result<void> write_atomically(const std::string& path, std::string_view data, mode_t mode);

// Creates `path` exclusively (never through a link), writes and flushes it;
// removed again on failure.
Result<void> write_new_file(const std::string& path, std::string_view data, mode_t mode);

// Flushes a folder's entries (after a rename into it). Best effort.
void sync_dir(const std::string& dir);

// Why a bounded read gave no text.
struct ReadError {
  enum Kind { missing, not_regular, too_large, os_error };
  Kind kind;
  int err;  // errno for os_error (and missing); EISDIR for a folder, EINVAL for other kinds

  std::string text() const { return os_error_text(err); }
};

// A file opened for reading without blocking (a FIFO or a device never
// stalls the open), accepted only when it is a regular file.
class RegularFile {
 public:
  static expected<RegularFile, ReadError> open(const std::string& path);
  RegularFile(RegularFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The size at open time.
  std::uint64_t size() const { return size_; }
  // Reads the whole file into `buffer`: its length, or too_large when the
  // file holds more than `buffer` has room for.
  expected<std::size_t, ReadError> read_all(std::span<char> buffer);

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// The whole text of a regular file of at most `max_size` bytes.
expected<std::string, ReadError> read_regular_file(const std::string& path, std::size_t max_size);

}  // namespace platform::files
