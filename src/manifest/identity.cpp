/*
 * Builds the framework's naming record once, on the first call, and hands out the same constant
 * object on each call after that.
 */
#include "src/manifest/identity.hpp"

namespace kewo::manifest {

const platform::Identity& identity() {
  static const platform::Identity record = [] {
    platform::Identity id;
    id.scheme = "kewoapp";
    id.ipc_scheme = "ipc";
    id.script_global = "__KEWO__";
    id.event_global = "__KEWO_EVENT__";
    id.message_prefix = "Kewo";
    id.secret_client = "kewo-desktop-secret-service";
    id.nonce_placeholder = "__KEWO_SCRIPT_NONCE__";
    return id;
  }();
  return record;
}

}  // namespace kewo::manifest
