// The saved window states: a JSON object of per-window records.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/core/result.hpp"

namespace platform::plugins {

struct WindowStateRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool operator==(const WindowStateRecord&) const = default;
};

using WindowStates = std::map<std::string, WindowStateRecord>;

namespace state_flags {
inline constexpr std::uint32_t kSize = 1, kPosition = 2, kMaximized = 4, kVisible = 8, kDecorations = 16,
                               kFullscreen = 32, kAll = 63;
}

// The file's text: two-blank indentation, members in their fixed order.
std::string serialize_window_states(const WindowStates& states);
// Parses the file's text; a malformed text is an error, a malformed record is skipped.
Result<WindowStates> parse_window_states(const std::string& text);

// A larger state file is not read.
inline constexpr std::size_t kMaxStateFileSize = 1 << 20;

// Reads the file; a missing, unreadable, oversized or non-regular one gives
// no states.
WindowStates load_window_states(const std::string& path);
// Writes atomically: a temporary file in the same folder, then rename.
Result<void> save_window_states(const std::string& path, const WindowStates& states);

}  // namespace platform::plugins
