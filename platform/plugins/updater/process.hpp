// Child processes started from an argument vector (never through a shell).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::updater {

// The absolute path of `name` found on PATH, like execvp would.
std::optional<std::string> find_program(std::string_view name);

struct ProcessResult {
  int exit_status = -1;  // -1 when ended by a signal
  std::size_t stdout_size = 0;
  std::string stderr_tail;  // the last few KiB of standard error
};

// Runs argv[0] (an absolute path) with the argument vector. `input` is
// written to its standard input, which is then closed (standard input is
// /dev/null when `input` is empty). With a non-empty `stdout_buffer`,
// standard output is read into it (the rest is dropped) and no other copy
// is made, so a caller holding a secret there can wipe it; otherwise
// standard output goes to /dev/null. Waits for the child to end.
Result<ProcessResult> run_process(const std::vector<std::string>& argv, std::string_view input,
                                  std::span<char> stdout_buffer);

}  // namespace platform::updater
