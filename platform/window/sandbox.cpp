/*
 * Finds out whether bwrap can build a set of namespaces by letting it run `true` inside them.
 * start() checks that both tools are executable and spawns the child without waiting; finish()
 * polls for its exit and turns the outcome into a Result. The child's pid and the read end of its
 * stderr pipe belong to one probe, move with it and are released by the destructor, so a probe
 * dropped without finish() leaves no child behind.
 */
#include "platform/window/sandbox.hpp"

#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <utility>

#include "platform/core/glib.hpp"

namespace platform {

namespace {

// Where WebKitGTK runs them from: fixed paths of its build, not PATH.
constexpr const char* kBwrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";
constexpr gint64 kProbeLimitUs = 2 * G_USEC_PER_SEC;

// The first line of what the launcher said, without trailing blanks.
std::string first_line(std::string text) {
  if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

WebSandboxProbe WebSandboxProbe::start() {
  WebSandboxProbe probe;
  for (const char* tool : {kBwrap, kDbusProxy}) {
    if (!g_file_test(tool, G_FILE_TEST_IS_EXECUTABLE)) {
      probe.failed_ = std::string(tool) + " is missing";
      return probe;
    }
  }
  // The namespaces a sandboxed web process gets.
  const char* argv[] = {kBwrap,
                        "--ro-bind",
                        "/",
                        "/",
                        "--unshare-user-try",
                        "--unshare-pid",
                        "--unshare-net",
                        "--unshare-uts",
                        "--die-with-parent",
                        "--",
                        "true",
                        nullptr};
  glib::Error error;
  // Without DO_NOT_REAP_CHILD GLib would reap the child itself and finish() could not get its exit
  // status.
  if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                                &probe.pid_, nullptr, nullptr, &probe.err_fd_, error.out())) {
    probe.pid_ = 0;
    probe.failed_ = std::string(kBwrap) + " cannot be run: " + error.message();
  }
  return probe;
}

// The source is left with pid 0 and descriptor -1, so its destructor neither kills nor closes what
// now belongs here.
WebSandboxProbe::WebSandboxProbe(WebSandboxProbe&& other) noexcept
    : failed_(std::move(other.failed_)),
      pid_(std::exchange(other.pid_, 0)),
      err_fd_(std::exchange(other.err_fd_, -1)) {}

WebSandboxProbe::~WebSandboxProbe() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (err_fd_ >= 0) close(err_fd_);
}

Result<void> WebSandboxProbe::finish() {
  if (!failed_.empty()) return fail(failed_);
  if (pid_ <= 0) return fail("the sandbox probe already ran");
  int status = 0;
  pid_t done = 0;
  const gint64 deadline = g_get_monotonic_time() + kProbeLimitUs;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && g_get_monotonic_time() < deadline) g_usleep(200);
  if (done == 0) return fail(std::string(kBwrap) + " did not finish");  // the destructor ends it
  // waitpid() has returned for good, so the pid may be reused; clearing it keeps the destructor
  // from killing another process.
  pid_ = 0;
  if (done < 0) return fail(std::string(kBwrap) + " could not be waited for");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string said;
  char buffer[512];
  // Reads chunks of up to 512 bytes until end of file or 4096 bytes.
  for (ssize_t n; said.size() < 4096 && (n = read(err_fd_, buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(n));
  }
  said = first_line(said);
  return fail(said.empty() ? std::string(kBwrap) + " failed" : said);
}

}  // namespace platform
