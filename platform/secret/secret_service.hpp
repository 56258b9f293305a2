// A small Secret Service client (org.freedesktop.secrets on the session bus).
//
// An entry names one item by service, user name and target. Every call is
// synchronous and may wait on the bus or on an unlock prompt for as long as
// the user takes: call it from a worker thread, never from the GTK main
// thread. Calls keep no state between them and may run concurrently: each
// one opens its own service proxy and encrypted session and closes both
// before it returns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/secret/secret_string.hpp"

namespace platform::secret {

struct Entry {
  std::string service;
  std::string user;
  std::string target;
  // Who writes the item: the `application` attribute of items we create,
  // shown with the version in their label.
  std::string client_name;
  std::string client_version;
};

// Fails when service, user name or target is empty or not UTF-8.
Result<Entry> make_entry(std::string_view service, std::string_view user, std::string_view target = "default");

// The label a new item gets: "user@service:target (client_name client_version)".
std::string item_label(const Entry& entry);

// The item's secret as UTF-8 text; nullopt when no item matches.
Result<std::optional<SecretString>> get_secret(const Entry& entry);

// Replaces the secret of the one matching item, or creates an item in the
// default collection (content type "text/plain").
Result<void> set_secret(const Entry& entry, std::string_view secret);

enum class Deleted { Yes, NoEntry };
Result<Deleted> delete_entry(const Entry& entry);

}  // namespace platform::secret
