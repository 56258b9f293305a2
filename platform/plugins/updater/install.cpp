/*
 * Puts a downloaded update in place, either by swapping the running AppImage or by handing a deb
 * or rpm file to the system's package tool. For an AppImage, `running_appimage` finds the file,
 * and `replace_appimage` writes the new one through a `StagedFile` whose `commit` renames it over
 * the old. For a package, `install_package` writes a temporary file and runs the tool with pkexec,
 * turning to sudo with a password dialog when pkexec is absent or cannot authorize. Temporary
 * files and folders are tied to local objects, so early returns clean up too.
 */
#include "platform/plugins/updater/install.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/core/files.hpp"
#include "platform/core/text.hpp"
#include "platform/plugins/updater/archive.hpp"
#include "platform/plugins/updater/process.hpp"

namespace platform::updater {
namespace {

// One text for a dismissed dialog, a password sudo does not accept and pkexec's status 126.
constexpr const char* kAuthFailed = "Authentication failed or was cancelled";
constexpr const char* kPasswordPrompt = "Enter your password to install the update:";

// A private folder of our own for the package file, removed at the end.
struct TempDir {
  std::string path;
  std::string file;
  ~TempDir() {
    // The file goes first, since rmdir removes only an empty folder. Empty strings mark what was
    // never created.
    if (!file.empty()) ::unlink(file.c_str());
    if (!path.empty()) ::rmdir(path.c_str());
  }
};

// A negative exit status stands for a process that was killed. The end of the tool's error output
// is repaired to valid UTF-8 and trimmed before it is added.
std::string tool_failure(const std::string& tool, const ProcessResult& r) {
  std::string s = "Installing the update with " + tool + " failed (" +
                  (r.exit_status >= 0 ? "exit status " + std::to_string(r.exit_status) : std::string("killed")) + ")";
  std::string tail = text::to_valid_utf8(r.stderr_tail);
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == ' ')) tail.pop_back();
  if (!tail.empty()) s += ": " + tail;
  return s;
}

// The password lives only in this buffer (read straight into it from the
// dialog's output and written from it to sudo's input) and is wiped after.
class PasswordBuffer {
 public:
  // Locking keeps the pages from being swapped to disk while the password is in them.
  PasswordBuffer() { sodium_mlock(buf_, sizeof buf_); }
  ~PasswordBuffer() { sodium_munlock(buf_, sizeof buf_); }  // also zeroes it
  PasswordBuffer(const PasswordBuffer&) = delete;
  PasswordBuffer& operator=(const PasswordBuffer&) = delete;
  // One byte is held back so that `as_line` has room for the line feed even when the dialog fills
  // the space.
  std::span<char> space() { return {buf_, sizeof buf_ - 1}; }
  // Keeps the first line and ends it with a line feed for sudo -S.
  std::string_view as_line(std::size_t got) {
    // For `abc` and a line feed, `got` is 4 and `len` stops at 3; everything from there on is
    // zeroed, the line feed is put back and 4 bytes are returned. No output at all gives a lone
    // line feed. The view points into this buffer and must not outlive it.
    std::size_t len = 0;
    while (len < got && buf_[len] != '\n') ++len;
    sodium_memzero(buf_ + len, sizeof buf_ - len);
    buf_[len] = '\n';
    return {buf_, len + 1};
  }

 private:
  char buf_[4096];
};

// Takes three steps: a dialog asks for the password, `sudo -v` checks it, and a second sudo runs
// the tool without being given it.
Result<void> install_with_sudo(const std::string& tool_path, const std::vector<std::string>& tool_args,
                               const std::string& tool_name) {
  const auto sudo = find_program("sudo");
  const auto zenity = find_program("zenity");
  // kdialog is looked up only when zenity is missing, so zenity wins if both are installed.
  const auto kdialog = zenity ? std::nullopt : find_program("kdialog");
  if (!sudo || (!zenity && !kdialog))
    return fail(
        "Cannot install the update: pkexec cannot be used, and installing with sudo needs sudo and a "
        "password dialog (zenity or kdialog)");
  std::vector<std::string> dialog;
  if (zenity)
    dialog = {*zenity, "--password", "--title", kPasswordPrompt};
  else
    dialog = {*kdialog, "--password", kPasswordPrompt};

  PasswordBuffer password;
  // The dialog's output goes directly into the locked buffer, so no copy is left in an ordinary
  // string.
  auto asked = run_process(dialog, {}, password.space());
  if (!asked) return fail(asked.error());
  if (asked->exit_status != 0) return fail(kAuthFailed);
  const std::string_view line = password.as_line(asked->stdout_size);

  // Check the password first, so that it is never left for the tool to read.
  auto valid = run_process({*sudo, "-S", "-p", "", "-v"}, line, {});
  if (!valid) return fail(valid.error());
  if (valid->exit_status != 0) return fail(kAuthFailed);

  // Relies on the credentials `sudo -v` has just cached. With -n, sudo fails instead of prompting
  // if they do not count here, and `--` ends sudo's own options before the tool's path.
  std::vector<std::string> argv = {*sudo, "-n", "--", tool_path};
  argv.insert(argv.end(), tool_args.begin(), tool_args.end());
  auto ran = run_process(argv, {}, {});
  if (!ran) return fail(ran.error());
  if (ran->exit_status != 0) return fail(tool_failure(tool_name, *ran));
  return {};
}

constexpr const char* kUnchanged = "; the installed version is unchanged";

// The new program file, written in a private folder beside the old one (so
// on the same file system) and renamed over it in one step by commit().
// Whatever is not committed is removed.
class StagedFile {
 public:
  // Expects a path with a slash in it, such as the one from `running_appimage`. For
  // `/opt/app.AppImage`, `dir_` is `/opt` and the folder is made from
  // `/opt/.app.AppImage.update-XXXXXX`, with a file `app.AppImage` inside.
  static Result<StagedFile> create(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return fail(files::os_failure("Could not read", target, errno));
    StagedFile f;
    f.target_ = target;
    // Keeps the permission bits and drops the file type: 0100755 becomes 0755.
    f.mode_ = st.st_mode & 07777;
    const std::size_t slash = target.rfind('/');
    f.dir_ = slash == 0 ? "/" : target.substr(0, slash);
    const std::string name = target.substr(slash + 1);
    std::string tmpl = (f.dir_ == "/" ? "" : f.dir_) + "/." + name + ".update-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
      return fail(files::os_failure("Could not prepare the update next to", target, errno) + kUnchanged);
    // Recorded before the file is opened, so that the destructor removes the folder if opening
    // fails.
    f.folder_ = tmpl;
    f.path_ = tmpl + "/" + name;
    // Opened for the owner alone and not executable; the old file's mode is applied in `commit`,
    // once the content is complete.
    f.fd_ = ::open(f.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f.fd_ < 0) return fail(files::os_failure("Could not create", f.path_, errno) + kUnchanged);
    return f;
  }
  // The source must end up with an empty `folder_` and no descriptor, or its destructor would
  // delete the files the new object now owns. A plain string move does not promise an empty
  // source, hence the exchange.
  StagedFile(StagedFile&& o) noexcept
      : target_(std::move(o.target_)),
        dir_(std::move(o.dir_)),
        folder_(std::exchange(o.folder_, {})),
        path_(std::move(o.path_)),
        fd_(std::exchange(o.fd_, -1)),
        mode_(o.mode_) {}
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile() { discard(); }

  Result<void> write(std::string_view data) { return files::write_all(fd_, data, path_); }

  // Call once, after the last write. Mode and content are flushed to disk before the rename, so
  // that an interruption should leave either the old program or the complete new one under the
  // target name.
  Result<void> commit() {
    Result<void> w;
    if (::fchmod(fd_, mode_) != 0) w = fail(files::os_failure("Could not set the mode of", path_, errno));
    if (w && ::fsync(fd_) != 0) w = fail(files::os_failure("Could not write", path_, errno));
    // Closed even after an earlier error, and forgotten first so that `discard` does not close it
    // again. A failing close is reported only if nothing failed before it.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && w) w = fail(files::os_failure("Could not write", path_, errno));
    if (!w) return fail(w.error() + kUnchanged);
    // If this fails, `folder_` is still set and the destructor removes the staged file.
    if (::rename(path_.c_str(), target_.c_str()) != 0)
      return fail(files::os_failure("Could not replace", target_, errno) + kUnchanged);
    ::rmdir(std::exchange(folder_, {}).c_str());
    // Makes the rename itself durable. The new program is already in place, so nothing from here
    // on is reported as a failure.
    files::sync_dir(dir_);
    return {};
  }

 private:
  StagedFile() = default;
  // Does nothing after a successful `commit` or a move, as both leave `folder_` empty and `fd_` at
  // -1.
  void discard() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!folder_.empty()) {
      ::unlink(path_.c_str());
      ::rmdir(std::exchange(folder_, {}).c_str());
    }
  }
  std::string target_, dir_, folder_, path_;
  int fd_ = -1;
  mode_t mode_ = 0;
};

}  // namespace

// The AppImage runtime sets APPIMAGE to the path of the file that was started.
Result<std::string> running_appimage() {
  const char* env = std::getenv("APPIMAGE");
  if (!env || !*env)
    return fail("Cannot install the update: this program was not started from an AppImage (APPIMAGE is not set)");
  if (env[0] != '/') return fail("Cannot install the update: APPIMAGE is not an absolute path");
  char real[PATH_MAX];
  // Resolves symbolic links, so that the later rename replaces the real file and not a link
  // pointing to it.
  if (!::realpath(env, real))
    return fail(files::os_failure("Cannot install the update: could not find the running AppImage", env, errno));
  struct stat st {};
  if (::stat(real, &st) != 0) return fail(files::os_failure("Cannot install the update: could not read", real, errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string("Cannot install the update: ") + real + " is not a file");
  return std::string(real);
}

Result<void> replace_appimage(const std::string& path, std::string_view data, std::size_t max_unpacked) {
  // A signed file of another kind (a package, a script) must not take the
  // place of the program; an archive gives up the one AppImage inside it.
  const bool elf = data.starts_with(
      "\x7f"
      "ELF");
  // Decided before anything is created, so unsuitable data leaves no trace on disk.
  if (!elf && !looks_like_archive(data))
    return fail("The downloaded update is not an AppImage (not an ELF executable) nor an archive holding one");
  auto staged = StagedFile::create(path);
  if (!staged) return fail(staged.error());
  if (elf) {
    if (auto w = staged->write(data); !w) return fail(w.error() + kUnchanged);
  } else {
    auto& file = *staged;
    // Unpacking can fail after part of the program was written; returning then destroys `staged`,
    // which removes that part. `max_unpacked` matters only on this path.
    auto unpacked = unpack_appimage(
        data, [&](std::string_view chunk) { return file.write(chunk); }, max_unpacked);
    if (!unpacked) return fail(unpacked.error() + kUnchanged);
  }
  // `commit` adds the note about the unchanged version to its own errors, so it is not added again
  // here.
  return staged->commit();
}

Result<void> install_package(PackageKind kind, std::string_view data) {
  if (kind != PackageKind::deb && kind != PackageKind::rpm)
    return fail("install_package handles deb and rpm packages only");
  const std::string tool_name = kind == PackageKind::deb ? "dpkg" : "rpm";
  const auto tool = find_program(tool_name);
  if (!tool) return fail("Cannot install the update: " + tool_name + " was not found");

  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored in favour of /tmp. mkdtemp replaces the six X characters in place
  // and makes a folder only its owner can enter.
  std::string tmpl = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/update-XXXXXX";
  // Declared before the tools are run, so the package file stays available until the last of them
  // has finished.
  TempDir dir;
  if (!::mkdtemp(tmpl.data())) return fail(files::os_failure("Could not create a temporary folder in", tmpl, errno));
  dir.path = tmpl;
  const std::string file = dir.path + "/update." + tool_name;
  if (auto w = files::write_new_file(file, data, 0600); !w) return fail(w.error());
  dir.file = file;
  // dpkg installs with -i; rpm uses -U, which replaces the older version instead of adding a
  // second one beside it.
  const std::vector<std::string> args =
      kind == PackageKind::deb ? std::vector<std::string>{"-i", file} : std::vector<std::string>{"-U", file};

  if (const auto pkexec = find_program("pkexec")) {
    std::vector<std::string> argv = {*pkexec, *tool};
    argv.insert(argv.end(), args.begin(), args.end());
    auto ran = run_process(argv, {}, {});
    if (!ran) return fail(ran.error());
    // pkexec: 126 the user dismissed the dialog; 127 no authorization could
    // be obtained (no agent, not allowed), where sudo may still work.
    if (ran->exit_status == 0) return {};
    if (ran->exit_status == 126) return fail(kAuthFailed);
    // Any other status is taken as the tool's own failure and ends the attempt, because trying
    // again through sudo would run the same installation twice. Only 127 goes on to the sudo path
    // below.
    if (ran->exit_status != 127) return fail(tool_failure(tool_name, *ran));
  }
  return install_with_sudo(*tool, args, tool_name);
}

}  // namespace platform::updater
