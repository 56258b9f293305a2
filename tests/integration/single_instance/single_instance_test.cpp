// A second process with the same identifier hands its arguments and working
// directory to the first over the session bus and exits with status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "platform/plugins/single_instance/single_instance.hpp"

#include "tests/support/cpp/fixtures.hpp"

namespace {

// Gives the path of the running test binary, so that the second launch is the same program.
// readlink adds no terminator, hence the explicit length; failure gives an empty string.
std::string self_path() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Used by both launches. In the first it returns the running application, or null after recording
// a test failure. In the second the hand-over is expected to end the process inside this call.
std::unique_ptr<platform::App> build(const std::string& identifier, std::vector<std::string> args,
                                     platform::plugins::SingleInstance::Callback callback) {
  platform::Builder builder;
  builder.plugin(std::make_unique<platform::plugins::SingleInstance>(std::move(callback)));
  platform::Context context;
  context.identifier = identifier;
  auto app = builder.build(std::move(context), std::move(args));
  if (!app) {
    ADD_FAILURE() << app.error();
    return nullptr;
  }
  return std::move(*app);
}

// Filled by the callback and read by the test, both under the mutex. It is declared before the
// application, so it is destroyed after it and the callback's reference stays valid.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> args;
  std::string cwd;
  bool done = false;
};

TEST(SingleInstance, SecondLaunchHandsOverArgumentsAndWorkingDirectory) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a display and a bus";
  // The pid keeps test runs at the same time from becoming each other's first instance.
  const std::string identifier = "test.kewo-si.p" + std::to_string(getpid());
  Received received;
  auto app = build(identifier, {self_path()}, [&](platform::App&, std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(received.mutex);
    received.args = std::move(args);
    received.cwd = std::move(cwd);
    received.done = true;
    received.cv.notify_one();
  });
  ASSERT_TRUE(app);

  kewo::testing::TempDir temp("kewo-si");
  const std::string dir = temp.str();
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // The exit codes 90 and 91 tell a failed chdir or exec apart from the launch's own status.
    if (chdir(dir.c_str()) != 0) _exit(90);
    const std::string path = self_path();
    execl(path.c_str(), path.c_str(), "--second-launch", identifier.c_str(), "kewo://u/alice", "two words",
          static_cast<char*>(nullptr));
    _exit(91);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The second launch must end promptly after handing over, not linger as a second application.
  EXPECT_LT(elapsed, std::chrono::seconds(5));

  std::unique_lock lock(received.mutex);
  // Testing `done` covers a callback that came before the wait began, whose notification would
  // otherwise be missed.
  ASSERT_TRUE(received.cv.wait_for(lock, std::chrono::seconds(10), [&] { return received.done; }));
  // The list includes the program path as first element, and "two words" must arrive as one
  // argument.
  EXPECT_EQ(received.args,
            (std::vector<std::string>{self_path(), "--second-launch", identifier, "kewo://u/alice", "two words"}));
  EXPECT_EQ(received.cwd, dir);
}

}  // namespace

int main(int argc, char** argv) {
  // The second launch: builds the same application, which hands over and exits.
  if (argc >= 3 && std::string(argv[1]) == "--second-launch") {
    // Passes argv on unchanged, since the test compares the full list.
    std::vector<std::string> args(argv, argv + argc);
    auto app = build(argv[2], args, nullptr);
    return 3;  // reached only when the hand-over did not end the process
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
