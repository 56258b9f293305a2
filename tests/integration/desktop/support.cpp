/*
 * Gives the desktop tests a private session bus, fake services run as Python child processes, a
 * polling helper and a view of child processes through /proc. The bus comes first: its address
 * goes into the environment before the tests run, and services started later inherit it. A Service
 * is usable once its constructor returns, because that waits for the script to print "ready"; from
 * then on the script's log file is the channel back to the test.
 */
#include "tests/integration/desktop/support.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace desktop_test {

namespace fs = std::filesystem;

fs::path source_dir() {
  const char* dir = std::getenv("KEWO_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path(KEWO_SOURCE_DIR_FALLBACK);
}

namespace {

// Reads one line from fd, waiting at most `limit`.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    GPollFD p{fd, G_IO_IN | G_IO_HUP, 0};
    // A timeout or an error only leads to another round, and the 50 ms slices let the loop notice
    // the deadline.
    if (g_poll(&p, 1, 50) <= 0) continue;
    char c;
    // Reading single bytes leaves whatever follows the newline in the pipe.
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  // End of file and timeout both return what has arrived so far, possibly nothing, so callers must
  // check the text.
  return line;
}

GPid spawn_with_stdout(std::vector<std::string> args, int* out_fd) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD keeps the process our direct child, which the waitpid in stop()
  // depends on.
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                                nullptr, &pid, nullptr, out_fd, nullptr, &error)) {
    std::string why = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot start " + args[0] + ": " + why);
  }
  return pid;
}

// Blocks until the process has ended, so it leaves no zombie for zombie_children to count.
void stop(GPid pid) {
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

// Every test here gets a bus daemon of its own, so the names the services
// own cannot clash with other tests running beside us on the shared bus.
class PrivateBus : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string conf = (source_dir() / "tests/support/session-bus.conf").string();
    int out = -1;
    // --nofork keeps the daemon under the pid that TearDown later stops.
    pid_ = spawn_with_stdout({"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"}, &out);
    const std::string address = read_line(out, std::chrono::seconds(10));
    close(out);
    ASSERT_FALSE(address.empty()) << "dbus-daemon printed no address";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  void TearDown() override {
    // The pid stays 0 if the spawn failed, and kill with 0 would signal our own process group.
    if (pid_) stop(pid_);
  }

 private:
  GPid pid_ = 0;
};

// Registered during static initialisation, before the tests start; GoogleTest owns the object and
// deletes it.
[[maybe_unused]] ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

}  // namespace

Service::Service(const std::string& script, const fs::path& record, const std::vector<std::string>& args)
    : record_(record) {
  int out = -1;
  std::vector<std::string> command = {"/usr/bin/python3", (source_dir() / "tests/support/services" / script).string(),
                                      record.string()};
  command.insert(command.end(), args.begin(), args.end());
  pid_ = spawn_with_stdout(command, &out);
  const std::string line = read_line(out, std::chrono::seconds(10));
  close(out);
  if (line != "ready") {
    // A constructor that throws gets no destructor call, so the child has to be stopped here.
    stop(pid_);
    throw std::runtime_error(script + " did not get ready");
  }
}

Service::~Service() { stop(pid_); }

// Reads the whole log again on each call, so polling sees new entries; a file that does not exist
// yet gives an empty list.
std::vector<nlohmann::json> Service::records() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it gets one last try after the final sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {
// Fields of /proc/<pid>/stat after the command name: state, ppid.
bool stat_of(pid_t pid, char& state, pid_t& ppid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may itself contain spaces and parentheses, so the last one counts: "12 (a) b)
  // S 1" leaves " S 1", state S and parent 1.
  const auto close_paren = all.rfind(')');
  if (close_paren == std::string::npos) return false;
  std::istringstream rest(all.substr(close_paren + 1));
  return static_cast<bool>(rest >> state >> ppid);
}
}  // namespace

std::vector<pid_t> zombie_children() {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Skips entries such as "self", on which stoi would throw.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state;
    pid_t ppid;
    const pid_t pid = std::stoi(name);
    // A process can vanish after being listed; stat_of then returns false and it is passed over.
    if (stat_of(pid, state, ppid) && ppid == getpid() && state == 'Z') out.push_back(pid);
  }
  return out;
}

bool process_alive(pid_t pid) {
  char state;
  pid_t ppid;
  return stat_of(pid, state, ppid) && state != 'Z';
}

void write_script(const fs::path& path, const std::string& body) {
  // The temporary stream closes at the end of this statement; Linux refuses to execute a file that
  // is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

}  // namespace desktop_test
