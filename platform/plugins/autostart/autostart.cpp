#include "platform/plugins/autostart/autostart.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace platform::autostart {
namespace {

bool is_reserved(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '"':
    case '\'':
    case '\\':
    case '>':
    case '<':
    case '~':
    case '|':
    case '&':
    case ';':
    case '$':
    case '*':
    case '?':
    case '#':
    case '(':
    case ')':
    case '`':
      return true;
    default:
      return false;
  }
}

std::string sys_error(std::string_view what, const std::string& path, int err) {
  std::string s(what);
  s += " ";
  s += path;
  s += ": ";
  s += std::strerror(err);
  return s;
}

// mkdir -p; existing folders are fine.
Result<void> make_dirs(const std::string& path) {
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string part = path.substr(0, i);
    if (::mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return fail(sys_error("Could not create the folder", part, errno));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(sys_error("Could not create the folder", path, errno));
  if (!S_ISDIR(st.st_mode)) return fail(sys_error("Could not create the folder", path, ENOTDIR));
  return {};
}

Result<void> write_all(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error("Could not write", path, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Temporary file in the same folder, then rename: a crash leaves either the
// old entry or the new one, never half of one.
Result<void> write_atomically(const std::string& dir, const std::string& path, std::string_view data) {
  std::string tmpl = dir + "/.autostart-XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail(sys_error("Could not create a file in", dir, errno));
  auto abandon = [&](std::string err) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(std::move(err));
  };
  if (::fchmod(fd, 0644) != 0) return abandon(sys_error("Could not set the mode of", tmpl, errno));
  if (auto w = write_all(fd, data, tmpl); !w) return abandon(w.error());
  if (::fsync(fd) != 0) return abandon(sys_error("Could not write", tmpl, errno));
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return fail(sys_error("Could not write", tmpl, err));
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmpl.c_str());
    return fail(sys_error("Could not write", path, err));
  }
  return {};
}

}  // namespace

std::string exec_quote(std::string_view value) {
  bool reserved = false;
  for (char c : value) reserved = reserved || is_reserved(c);
  std::string out;
  out.reserve(value.size() + 8);
  if (!reserved) {
    for (char c : value) {
      if (c == '%') out += '%';
      out += c;
    }
    return out;
  }
  out += '"';
  for (char c : value) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
      case '$':
      case '`':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string entry_text(std::string_view entry_name, std::string_view program_path,
                       const std::vector<std::string>& args) {
  std::string exec = exec_quote(program_path);
  for (const auto& a : args) {
    exec += ' ';
    exec += exec_quote(a);
  }
  std::string s = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=";
  s += entry_name;
  s += "\nComment=";
  s += entry_name;
  s += " startup script\nExec=";
  s += exec;
  s += "\nStartupNotify=false\nTerminal=false";
  return s;
}

Result<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (true) {
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    break;
  }
  if (!found || !pw.pw_dir || !*pw.pw_dir) return fail("Failed to find home directory");
  return std::string(pw.pw_dir);
}

Result<std::string> running_program_path() {
  if (const char* app = std::getenv("APPIMAGE"); app && *app == '/') return std::string(app);
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size())
    return fail(sys_error("Could not read", "/proc/self/exe", n < 0 ? errno : ENAMETOOLONG));
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

Result<std::string> Autostart::entry_path() const {
  if (entry_name.empty() || entry_name == "." || entry_name == ".." || entry_name.find('/') != std::string::npos ||
      entry_name.find('\0') != std::string::npos)
    return fail("Invalid autostart entry name: \"" + entry_name + "\"");
  auto home = home_directory();
  if (!home) return fail(home.error());
  return *home + "/.config/autostart/" + entry_name + ".desktop";
}

Result<void> Autostart::enable() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  const std::string dir = path->substr(0, path->rfind('/'));
  if (auto made = make_dirs(dir); !made) return made;
  return write_atomically(dir, *path, entry_text(entry_name, program_path, args));
}

Result<void> Autostart::disable() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    return fail(sys_error("Could not remove", *path, errno));
  return {};
}

Result<bool> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(sys_error("Could not look at", *path, errno));
}

}  // namespace platform::autostart
