#include "platform/plugins/opener/opener.hpp"

#include <glib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/core/glib.hpp"

namespace platform::opener {

namespace {

constexpr gint64 kWatchUs = 250000;  // how long a launcher is watched
constexpr gint64 kWatchStepUs = 10000;

// Collects the exit status of a launcher that outlived the watch, so it never
// lingers as a zombie. A thread rather than a GLib child watch, which would
// need the main loop to run and would compete with this waitpid.
void reap_later(pid_t pid) {
  try {
    std::thread([pid] {
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: let the main loop collect it instead.
    g_child_watch_add(
        pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
  }
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Empty on success, else why this launcher failed.
std::string try_launcher(const Launcher& launcher, std::string_view url) {
  std::vector<std::string> args;
  args.push_back(launcher.program);
  args.insert(args.end(), launcher.before.begin(), launcher.before.end());
  args.emplace_back(url);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Standard input is /dev/null and every descriptor above 2 is closed in
  // the child, so a launcher inherits none of our sockets or files.
  GPid pid = 0;
  glib::Error error;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, error.out()))
    return error.matches(G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT) ? "not found" : "cannot start: " + error.message();

  // Against a deadline rather than a count of sleeps, which overrun on a
  // busy machine.
  const gint64 deadline = g_get_monotonic_time() + kWatchUs;
  for (gint64 now = g_get_monotonic_time(); now < deadline; now = g_get_monotonic_time()) {
    g_usleep(static_cast<gulong>(std::min<gint64>(kWatchStepUs, deadline - now)));
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : describe_status(status);
    if (r < 0 && errno != EINTR) return "";  // reaped elsewhere (SIGCHLD ignored): nothing to tell
  }
  reap_later(pid);
  return "";
}

// scheme ":" with scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool starts_with_scheme(std::string_view s) {
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !alpha(s[0])) return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

const std::vector<Launcher>& launchers_table() {
  // gio parses options with GOption, which honours "--"; xdg-open and the
  // KDE openers reject "--", which is why a text must start with a scheme.
  static const std::vector<Launcher> table = {
      {"xdg-open", {}},
      {"gio", {"open", "--"}},
      {"kde-open5", {}},
      {"kde-open", {}},
  };
  return table;
}

}  // namespace

std::span<const Launcher> default_launchers() { return launchers_table(); }

Result<void> open_url(std::string_view url) { return open_url(url, default_launchers()); }

Result<void> open_url(std::string_view url, std::span<const Launcher> launchers) {
  // Only text that starts with a scheme goes out: launchers take "-..." as
  // an option and anything else (" https:...", "../x") as a file path.
  if (!starts_with_scheme(url)) return fail("Failed to open URL: not an absolute URL");
  if (url.find('\0') != std::string_view::npos) return fail("Failed to open URL: the URL contains a NUL byte");
  std::string reasons;
  for (const auto& launcher : launchers) {
    const std::string why = try_launcher(launcher, url);
    if (why.empty()) return {};
    if (!reasons.empty()) reasons += "; ";
    reasons += launcher.program + ": " + why;
  }
  return fail("Failed to open URL: no launcher succeeded (" + reasons + ")");
}

}  // namespace platform::opener
