#pragma once

#include "platform/app/context.hpp"
#include "platform/ipc/ipc.hpp"

namespace platform {

// Whether the context's access list grants the call.
bool access_allowed(const Context& context, const ipc::Invocation& call);

}  // namespace platform
