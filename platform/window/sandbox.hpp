// Whether WebKit's bubblewrap sandbox for web content processes can start on
// this machine.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/core/result.hpp"

namespace platform {

// WebKit ends the whole program when it cannot launch a sandboxed web
// process, so this is asked before the sandbox is turned on: the launcher and
// the D-Bus proxy WebKit runs inside it must be there, and bwrap must be able
// to make the namespaces it needs (for a user other than root, that takes an
// unprivileged user namespace). The launcher runs in the background from
// start() until finish(), so other start-up work can hide its cost.
class WebSandboxProbe {
 public:
  // Starts the launcher; never blocks on it.
  static WebSandboxProbe start();
  WebSandboxProbe(WebSandboxProbe&& other) noexcept;
  WebSandboxProbe& operator=(WebSandboxProbe&&) = delete;
  ~WebSandboxProbe();
  // Waits for the launcher (at most about two seconds: one that hangs counts
  // as unusable). The error says why, in a few words.
  Result<void> finish();

 private:
  WebSandboxProbe() = default;
  std::string failed_;  // set when it could not even be started
  pid_t pid_ = 0;
  int err_fd_ = -1;
};

}  // namespace platform
