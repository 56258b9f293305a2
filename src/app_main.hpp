// The shell's composition root.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/app/app.hpp"

namespace platform::assets {
struct AssetTable;
}

namespace kewo {

struct AppMainOptions {
  // The embedded web client.
  const platform::assets::AssetTable* assets = nullptr;
  // The process arguments, the program path first.
  std::vector<std::string> args;
  // Extra run-event handling (the end-to-end runner drives pages through it).
  platform::RunEventHandler on_run_event;
  // Changes to the built context; only the end-to-end runner sets one.
  std::function<void(platform::Context&)> adjust_context;
};

// Assembles the application and runs its loop; returns the exit code.
// Start-up failures stop the process.
int app_main(AppMainOptions options);

}  // namespace kewo
