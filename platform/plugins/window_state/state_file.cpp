/*
 * Converts window states to JSON text and back, and moves that text to and from disk. Reading is
 * lenient: load_window_states() turns a failed read or parse into an empty map, and a bad record
 * costs that window alone. Saving reports its errors through the Result. The read helpers write to
 * their output only on success, which lets parse_window_states() preset fallbacks and ignore the
 * outcome for optional members.
 */
#include "platform/plugins/window_state/state_file.hpp"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/core/files.hpp"

namespace platform::plugins {

using nlohmann::ordered_json;

std::string serialize_window_states(const WindowStates& states) {
  // ordered_json keeps the insertion order; plain json would sort the members by name.
  ordered_json root = ordered_json::object();
  for (const auto& [label, s] : states) {
    ordered_json r = ordered_json::object();
    r["width"] = s.width;
    r["height"] = s.height;
    r["x"] = s.x;
    r["y"] = s.y;
    r["prev_x"] = s.prev_x;
    r["prev_y"] = s.prev_y;
    r["maximized"] = s.maximized;
    r["visible"] = s.visible;
    r["decorated"] = s.decorated;
    r["fullscreen"] = s.fullscreen;
    root[label] = std::move(r);
  }
  return root.dump(2);
}

namespace {
bool read_unsigned(const nlohmann::json& r, const char* key, std::uint32_t& out) {
  auto it = r.find(key);
  // The range is tested at 64 bits before narrowing, so 4294967296 is refused instead of becoming
  // 0. Negative numbers and fractions fail the type test.
  if (it == r.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) return false;
  out = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  return true;
}
bool read_signed(const nlohmann::json& r, const char* key, std::int32_t& out) {
  auto it = r.find(key);
  if (it == r.end() || !it->is_number_integer()) return false;
  // Values above INT64_MAX are clamped before the cast, so 18446744073709551615 fails the range
  // test below instead of wrapping to -1.
  const std::int64_t v = it->is_number_unsigned()
                             ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX))
                             : it->get<std::int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}
void read_flag(const nlohmann::json& r, const char* key, bool& out) {
  if (auto it = r.find(key); it != r.end() && it->is_boolean()) out = it->get<bool>();
}
}  // namespace

Result<WindowStates> parse_window_states(const std::string& text) {
  // With exceptions turned off, malformed text gives a discarded value.
  auto root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return fail("the window-state file is not a JSON object");
  WindowStates states;
  for (auto& [label, r] : root.items()) {
    if (!r.is_object()) continue;
    // A damaged record means defaults for that window.
    WindowStateRecord s;
    if (!read_unsigned(r, "width", s.width) || !read_unsigned(r, "height", s.height) || !read_signed(r, "x", s.x) ||
        !read_signed(r, "y", s.y)) {
      continue;
    }
    // Records without a previous position fall back to the current one.
    s.prev_x = s.x;
    s.prev_y = s.y;
    read_signed(r, "prev_x", s.prev_x);
    read_signed(r, "prev_y", s.prev_y);
    read_flag(r, "maximized", s.maximized);
    read_flag(r, "visible", s.visible);
    read_flag(r, "decorated", s.decorated);
    read_flag(r, "fullscreen", s.fullscreen);
    states[label] = s;
  }
  return states;
}

WindowStates load_window_states(const std::string& path) {
  // Anything but a regular file of sane size (a FIFO, a device, a huge
  // file) means defaults, never a wait or a giant read.
  auto text = files::read_regular_file(path, kMaxStateFileSize);
  if (!text) return {};
  auto parsed = parse_window_states(*text);
  return parsed ? std::move(*parsed) : WindowStates{};
}

Result<void> save_window_states(const std::string& path, const WindowStates& states) {
  const auto slash = path.rfind('/');
  // A bare file name or a file directly under `/` has no folder to create.
  if (slash != std::string::npos && slash > 0) {
    if (auto r = files::make_dirs(path.substr(0, slash), 0700); !r) return r;
  }
  return files::write_atomically(path, serialize_window_states(states), 0600);
}

}  // namespace platform::plugins
