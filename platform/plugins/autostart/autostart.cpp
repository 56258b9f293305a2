/*
 * Turns login start on and off by writing or removing one desktop entry file, whose presence is
 * the only record of the setting. Enabling, disabling and querying all derive the path from
 * entry_name, so changing that name leaves an earlier entry behind. The entry's text is built
 * separately, with the program path and each argument quoted for the Exec key.
 */
#include "platform/plugins/autostart/autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/files.hpp"
#include "platform/core/xdg.hpp"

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

}  // namespace

// One reserved character anywhere puts the whole value in double quotes. Without one, /opt/50%/app
// becomes /opt/50%%/app, because a single percent sign would start a field code.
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
        // The file is unescaped twice, first as a string value and then by the Exec quoting rules,
        // so one escaping backslash is written as two: a$b becomes "a\\$b".
        out += "\\\\";
        out += c;
        break;
      case '\\':
        // For the same reason a literal backslash needs four: the string pass leaves two, the
        // quoting pass one.
        out += R"(\\\\)";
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

Result<std::string> Autostart::entry_path() const {
  // The name becomes a single path component; a slash would move the file to another folder, and a
  // NUL would cut the path short in the system calls.
  if (entry_name.empty() || entry_name == "." || entry_name == ".." || entry_name.find('/') != std::string::npos ||
      entry_name.find('\0') != std::string::npos)
    return fail("Invalid autostart entry name: \"" + entry_name + "\"");
  // The home folder itself: XDG_CONFIG_HOME is not where this entry goes.
  auto home = xdg::home();
  if (!home) return fail("Failed to find home directory");
  return *home + "/.config/autostart/" + entry_name + ".desktop";
}

Result<void> Autostart::enable() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  const std::string dir = path->substr(0, path->rfind('/'));
  if (auto made = files::make_dirs(dir, 0755); !made) return made;
  return files::write_atomically(*path, entry_text(entry_name, program_path, args), 0644);
}

Result<void> Autostart::disable() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  // ENOTDIR means that a parent of the path is not a folder, so the entry cannot exist either.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    return fail(files::os_failure("Could not remove", *path, errno));
  return {};
}

Result<bool> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return fail(path.error());
  struct stat st {};
  // Existence alone decides; the contents are not read. stat follows symbolic links, so a dangling
  // link counts as not enabled.
  if (::stat(path->c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail(files::os_failure("Could not look at", *path, errno));
}

}  // namespace platform::autostart
