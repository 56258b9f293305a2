/*
 * Wraps the POSIX file calls so that failures come back as values carrying errno or its text. Both
 * whole-file writers share one helper that writes, sets the mode, flushes and closes; they differ
 * in how the name appears, by rename over the old file or by exclusive creation. Reading opens
 * first, checks the open descriptor, then reads into a buffer of bounded size.
 */
#include "platform/core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::files {

std::string error_description(int err) {
  char buf[256];
  // The GNU form: returns the text, which may or may not be in `buf`.
  return strerror_r(err, buf, sizeof buf);
}

std::string os_error_text(int err) { return error_description(err) + " (os error " + std::to_string(err) + ")"; }

std::string os_failure(std::string_view what, std::string_view path, int err) {
  std::string s(what);
  s += ' ';
  s += path;
  s += ": ";
  s += os_error_text(err);
  return s;
}

Result<void> make_dirs(const std::string& path, mode_t mode) {
  // Each `i` at a "/" or at the end closes one prefix: "/a//b" makes "/a", then "/a//b". EEXIST
  // also covers a plain file of that name, so the stat at the end decides whether `path` is a
  // folder. An empty path makes nothing and fails there.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;  // "a//b" or a trailing slash
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), mode) == 0 || errno == EEXIST) continue;
    return fail(os_failure("Could not create the folder", part, errno));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(os_failure("Could not create the folder", path, errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_failure("Could not create the folder", path, ENOTDIR));
  return {};
}

Result<void> write_all(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_failure("Could not write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes, sets the mode and flushes an open file, then closes it.
Result<void> finish_file(int fd, std::string_view data, mode_t mode, const std::string& path) {
  // The first error is kept and the later steps are skipped, except the close, which runs in any
  // case. The mode is set before fsync so that the flush covers it as well.
  auto w = write_all(fd, data, path);
  if (w && ::fchmod(fd, mode) != 0) w = fail(os_failure("Could not set the mode of", path, errno));
  if (w && ::fsync(fd) != 0) w = fail(os_failure("Could not write", path, errno));
  if (::close(fd) != 0 && w) w = fail(os_failure("Could not write", path, errno));
  return w;
}

}  // namespace

Result<void> write_atomically(const std::string& path, std::string_view data, mode_t mode) {
  const std::string dir = folder_of(path);
  const auto slash = path.rfind('/');
  // "/etc/app.conf" gives "/etc/.app.conf.XXXXXX", where mkostemp fills in the X's. The same
  // folder keeps both names on one file system, which rename needs.
  std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." +
                    path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(os_failure("Could not create a file in", dir, errno));
  if (auto w = finish_file(fd, data, mode, tmp); !w) {
    ::unlink(tmp.c_str());
    return w;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_failure("Could not replace", path, err));
  }
  // The new file is already in place here, so a failed folder flush is not reported.
  sync_dir(dir);
  return {};
}

Result<void> write_new_file(const std::string& path, std::string_view data, mode_t mode) {
  // O_EXCL makes an existing name fail here, before the unlink below could remove it. The file
  // starts as 0600 and gets `mode` through fchmod, which the umask does not affect.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_failure("Could not create", path, errno));
  auto w = finish_file(fd, data, mode, path);
  if (!w) ::unlink(path.c_str());
  return w;
}

void sync_dir(const std::string& dir) {
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

expected<RegularFile, ReadError> RegularFile::open(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    return unexpected(ReadError{err == ENOENT ? ReadError::missing : ReadError::os_error, err});
  }
  struct stat st {};
  // Asks the descriptor, not the path, so a rename in between cannot change which file was
  // checked.
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return unexpected(ReadError{ReadError::os_error, err});
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(ReadError{ReadError::not_regular, S_ISDIR(st.st_mode) ? EISDIR : EINVAL});
  }
  return RegularFile(fd, static_cast<std::uint64_t>(st.st_size));
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

expected<std::size_t, ReadError> RegularFile::read_all(std::span<char> buffer) {
  std::size_t used = 0;
  for (;;) {
    // A read into no remaining room would return 0 and look like the end of the file, so a full
    // buffer needs the probe. An empty buffer comes straight here.
    if (used == buffer.size()) {
      // Full: one more byte tells whether the file is larger.
      char probe;
      ssize_t n;
      while ((n = ::read(fd_, &probe, 1)) < 0 && errno == EINTR) {
      }
      if (n < 0) return unexpected(ReadError{ReadError::os_error, errno});
      if (n > 0) return unexpected(ReadError{ReadError::too_large, EFBIG});
      return used;
    }
    const ssize_t n = ::read(fd_, buffer.data() + used, buffer.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(ReadError{ReadError::os_error, errno});
    }
    if (n == 0) return used;
    used += static_cast<std::size_t>(n);
  }
}

expected<std::string, ReadError> read_regular_file(const std::string& path, std::size_t max_size) {
  auto file = RegularFile::open(path);
  if (!file) return unexpected(file.error());
  // Refuses by the size at open, before allocating anything.
  if (file->size() > max_size) return unexpected(ReadError{ReadError::too_large, EFBIG});
  std::string text(static_cast<std::size_t>(file->size()), '\0');
  // A file that grew since the open is read up to the cap.
  text.resize(max_size < text.size() + 4096 ? max_size : text.size() + 4096);
  // With 10000 bytes at open, a cap of 12000 gives a buffer of 12000 and a cap of 20000 one of
  // 14096. The resize below cuts it to what was read.
  auto got = file->read_all(text);
  if (!got) return unexpected(got.error());
  text.resize(*got);
  return text;
}

}  // namespace platform::files
