// The embedded page scripts.
#pragma once

#include <string_view>

namespace platform::scripts {
// A const at namespace scope has internal linkage by default; extern on these declarations lets
// one definition of each serve every file that includes them.
extern const std::string_view invoke;
extern const std::string_view freeze;
extern const std::string_view bridge;
extern const std::string_view namespaces;
extern const std::string_view autostart;
extern const std::string_view deep_link;
extern const std::string_view notification;
extern const std::string_view opener;
extern const std::string_view updater;
extern const std::string_view window_state;
extern const std::string_view opener_click;
}  // namespace platform::scripts
