/*
 * Finds programs on PATH and runs them to their end, connected by pipes. run_process creates the
 * pipes it needs, starts the child, closes the child's ends, writes the input, reads output until
 * both streams have ended, and then collects the exit status. Each descriptor is owned by an Fd,
 * so early returns close whatever was opened. Nothing is kept between calls.
 */
#include "platform/plugins/updater/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/files.hpp"

extern char** environ;

namespace platform::updater {
namespace {

constexpr std::size_t kStderrTail = 4096;

// Owns one descriptor, with -1 for none, so reset() may be called repeatedly. Do not copy an open
// one: both copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  // Close-on-exec is set as the pipe is made, so a child started by another thread cannot inherit
  // a write end and hold back the end of file.
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.fd = p[0];
  w.fd = p[1];
  return true;
}

// Writes to a pipe whose reader may be gone, without the process dying of
// SIGPIPE: the signal is blocked in this thread and a pending one consumed.
void write_input(int fd, std::string_view data) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool broke = false;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A reader that has gone away is not reported from here; the caller learns the outcome from
      // the child's exit status.
      broke = errno == EPIPE;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // The signal must be consumed before the old mask returns, or it would be delivered then. If the
  // caller already had SIGPIPE blocked, it is left pending, since it may be the caller's own.
  if (broke && !sigismember(&old, SIGPIPE)) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  auto runnable = [](const std::string& p) {
    struct stat st {};
    // Folders can carry execute permission too, hence the test for a regular file.
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    return runnable(p) ? std::optional<std::string>(p) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  // The default list serves only when PATH is unset; a PATH set to nothing finds no program.
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // Only absolute folders: a relative PATH entry would depend on the
    // working directory.
    if (!dir.empty() && dir[0] == '/') {
      std::string p = std::string(dir) + "/" + std::string(name);
      if (runnable(p)) return p;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<ProcessResult> run_process(const std::vector<std::string>& argv, std::string_view input,
                                  std::span<char> stdout_buffer) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return fail("run_process needs an absolute program path");
  Fd in_r, in_w, out_r, out_w, err_r, err_w;
  // Standard error always gets a pipe, the other two only on demand. An Fd left at -1 selects
  // /dev/null below.
  if ((!input.empty() && !make_pipe(in_r, in_w)) || (!stdout_buffer.empty() && !make_pipe(out_r, out_w)) ||
      !make_pipe(err_r, err_w))
    return fail(std::string("Could not create a pipe: ") + files::error_description(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by adddup2 do not close on exec, so the child keeps 0, 1 and 2 while the
  // original pipe ends vanish.
  if (in_r.fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, in_r.fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_w.fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);

  // The child starts with default signal handling and an empty mask.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags the two signal sets above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The pointers refer to the strings in `argv`, which outlive the call; the list must end with a
  // null pointer.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return fail("Could not start " + argv[0] + ": " + files::error_description(rc));
  // The parent must drop its copies of the child's ends. An open write end here would keep the
  // read loop from ever seeing end of file.
  in_r.reset();
  out_w.reset();
  err_w.reset();

  if (in_w.fd >= 0) write_input(in_w.fd, input);
  // Closing the pipe is what tells the child that its input has ended.
  in_w.reset();

  ProcessResult result;
  std::string err;
  char chunk[4096];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    // Rebuilt on each pass, because either stream may have ended in the last one.
    pollfd fds[2];
    nfds_t n = 0;
    if (out_r.fd >= 0) fds[n++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[n++] = {err_r.fd, POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up is read as well: data may still be waiting, and a read of 0 is what closes our
      // end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (fds[i].fd == out_r.fd) {
        // Straight into the caller's buffer; what does not fit is dropped.
        const std::size_t room = stdout_buffer.size() - result.stdout_size;
        ssize_t got;
        if (room > 0)
          got = ::read(out_r.fd, stdout_buffer.data() + result.stdout_size, room);
        else
          got = ::read(out_r.fd, chunk, sizeof chunk);
        if (got > 0 && room > 0) result.stdout_size += static_cast<std::size_t>(got);
        if (got == 0 || (got < 0 && errno != EINTR)) out_r.reset();
        // The surplus may be part of a secret, so it is wiped with a call that the compiler may
        // not drop.
        if (room == 0 && got > 0) ::explicit_bzero(chunk, sizeof chunk);
      } else {
        const ssize_t got = ::read(err_r.fd, chunk, sizeof chunk);
        if (got > 0) {
          err.append(chunk, static_cast<std::size_t>(got));
          // Cutting only beyond 8192 bytes avoids shifting the text on every read; the final cut
          // to 4096 comes after the loop.
          if (err.size() > 2 * kStderrTail) err.erase(0, err.size() - kStderrTail);
        }
        if (got == 0 || (got < 0 && errno != EINTR)) err_r.reset();
      }
    }
  }
  int status = 0;
  // Waiting is repeated when a signal interrupts it, so that the child is still collected.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (err.size() > kStderrTail) err.erase(0, err.size() - kStderrTail);
  result.stderr_tail = std::move(err);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace platform::updater
