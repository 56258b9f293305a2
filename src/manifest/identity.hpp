// How the framework names Kewo: schemes, page globals, log prefix, keyring
// client.
#pragma once

#include "platform/core/identity.hpp"

namespace kewo::manifest {

const platform::Identity& identity();

}  // namespace kewo::manifest
