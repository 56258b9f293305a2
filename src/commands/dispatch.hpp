// The shell's command dispatcher.
#pragma once

#include "platform/app/app.hpp"

namespace kewo {

// Routes a call by its exact name to one of the shell's commands, which
// answers it; false (the call dropped unanswered) for any other name.
bool handle_invoke(platform::App& app, platform::ipc::Invocation&& call);

}  // namespace kewo
