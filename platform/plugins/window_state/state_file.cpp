#include "platform/plugins/window_state/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace platform::plugins {

using nlohmann::ordered_json;

std::string serialize_window_states(const WindowStates& states) {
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
  if (it == r.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) return false;
  out = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  return true;
}
bool read_signed(const nlohmann::json& r, const char* key, std::int32_t& out) {
  auto it = r.find(key);
  if (it == r.end() || !it->is_number_integer()) return false;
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
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  auto parsed = parse_window_states(buffer.str());
  return parsed ? std::move(*parsed) : WindowStates{};
}

namespace {
std::string os_error(const std::string& what) {
  return what + ": " + std::strerror(errno) + " (os error " + std::to_string(errno) + ")";
}

Result<void> make_dirs(const std::string& dir) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error("failed to create " + partial));
  }
  return {};
}
}  // namespace

Result<void> save_window_states(const std::string& path, const WindowStates& states) {
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  if (auto r = make_dirs(dir); !r) return r;
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(tmp.data());
  if (fd < 0) return fail(os_error("failed to create a temporary file in " + dir));
  const std::string text = serialize_window_states(states);
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = os_error("failed to write " + tmp);
      close(fd);
      unlink(tmp.c_str());
      return fail(err);
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = fsync(fd) == 0;
  if (close(fd) != 0 || !synced) {
    auto err = os_error("failed to write " + tmp);
    unlink(tmp.c_str());
    return fail(err);
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    auto err = os_error("failed to replace " + path);
    unlink(tmp.c_str());
    return fail(err);
  }
  return {};
}

}  // namespace platform::plugins
