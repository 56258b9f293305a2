// Names and managed values shared by the shell's pieces.
#pragma once

#include <memory>

#include "platform/tray/tray.hpp"

namespace kewo {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kOpenItem = "open";
inline constexpr const char* kQuitItem = "quit";
inline constexpr const char* kOpenLabel = "Open Kewo";
inline constexpr const char* kQuitLabel = "Quit Kewo";
inline constexpr const char* kLinksEvent = "kewo:links";

// The tray menu's two items, through which their texts are translated.
struct TrayMenuItems {
  std::shared_ptr<platform::tray::MenuItem> open;
  std::shared_ptr<platform::tray::MenuItem> quit;
};

}  // namespace kewo
