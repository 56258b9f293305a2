// The names by which the framework shows the application to pages, the
// desktop and the log. The application fills the record in its context;
// the defaults name nobody.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

struct Identity {
  // Pages are served on this scheme, host "localhost"; its http and https
  // forms use the host "<scheme>.localhost".
  std::string scheme = "app";
  // The private scheme of the command bridge.
  std::string ipc_scheme = "ipc";
  // The page globals: the bridge object and the event entry.
  std::string script_global = "__APP__";
  std::string event_global = "__APP_EVENT__";
  // Starts every line the framework writes to standard error.
  std::string message_prefix = "App";
  // Written into the keyring items the application creates.
  std::string secret_client = "app-secret-service";
  // Pages carry this text where each response gets its script nonce.
  std::string nonce_placeholder = "__APP_SCRIPT_NONCE__";

  std::string origin() const { return scheme + "://localhost"; }
  std::string local_host() const { return scheme + ".localhost"; }
};

// The record of the running application: the defaults until the
// application is built. Any thread.
std::shared_ptr<const Identity> identity();
void set_identity(Identity identity);

// One line on standard error, after the message prefix.
void report(std::string_view message);

}  // namespace platform
