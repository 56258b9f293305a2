// The framework's page scripts name the application's page globals by
// placeholders, filled in before they are injected.
#pragma once

#include <string>
#include <string_view>

namespace platform::scripts {

struct Globals {
  std::string_view bridge;  // the bridge object
  std::string_view event;   // the event entry of the native side
};

// `script` with "@GLOBAL@" and "@EVENT_GLOBAL@" replaced.
std::string fill(std::string_view script, const Globals& globals);

// The first script: `invoke` with the invoke key and the native entry's name
// filled in as well.
std::string fill_invoke(std::string_view invoke, const Globals& globals, std::string_view key,
                        std::string_view native_entry);

}  // namespace platform::scripts
