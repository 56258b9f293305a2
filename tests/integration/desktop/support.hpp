// Helpers of the desktop integration tests: a bus daemon of our own, the
// Python test services, temporary folders and child-process checks.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/cpp/fixtures.hpp"

namespace desktop_test {

std::filesystem::path source_dir();

using kewo::testing::TempDir;

// One of tests/support/services/*.py, running until the object goes.
class Service {
 public:
  // `args` follow the record file on the service's command line.
  Service(const std::string& script, const std::filesystem::path& record, const std::vector<std::string>& args = {});
  ~Service();
  // The JSON lines recorded so far.
  std::vector<nlohmann::json> records() const;

 private:
  GPid pid_ = 0;
  std::filesystem::path record_;
};

// Polls `done` (iterating the default main context between tries) until it
// holds or `limit` passes. Returns whether it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Pids of this process's children that are zombies.
std::vector<pid_t> zombie_children();

// Whether a process exists and is not a zombie.
bool process_alive(pid_t pid);

void write_script(const std::filesystem::path& path, const std::string& body);
using kewo::testing::read_file;

}  // namespace desktop_test
