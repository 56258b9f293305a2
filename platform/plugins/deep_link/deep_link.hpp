// The deep-link plugin: the URL schemes this program handles, the links it
// was started with or handed by a second launch, the "deep-link://new-url"
// event, and registration as the desktop's handler of each scheme.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/plugins/deep_link/handler_entry.hpp"

namespace platform::deep_link {

inline constexpr std::string_view NEW_URL_EVENT = "deep-link://new-url";

// Who the handler entry starts, and under which file name.
struct HandlerProgram {
  std::string product_name;     // Name=
  std::string program_path;     // started by Exec: the AppImage file, else this executable
  std::string entry_file_name;  // "<program file name>-handler.desktop"
};

// The running program: APPIMAGE when set, else /proc/self/exe resolved; the
// entry is named after the executable's own file name.
Result<HandlerProgram> running_program(std::string product_name);

// Makes `program` the desktop's handler of `scheme`: writes or corrects its
// entry in "applications" of the XDG data home, then runs
// update-desktop-database and `xdg-mime default`. Runs external programs
// and waits for them (tens of milliseconds): call it from a worker thread.
// Thread-safe.
Result<void> register_scheme(const HandlerProgram& program, std::string_view scheme);

// The entry's path: "<XDG data home>/applications/<entry file name>".
Result<std::string> handler_entry_path(const HandlerProgram& program);

class DeepLink {
 public:
  // Receives every event the plugin sends: its name and a JSON text.
  using Emit = std::function<void(const std::string& event, const std::string& payload_json)>;

  explicit DeepLink(Config config) : config_(std::move(config)) {}

  const Config& config() const { return config_; }

  // The serialization of `text` when it parses as a URL of a configured
  // scheme; else nothing.
  std::optional<std::string> configured_url(std::string_view text) const;

  // Records the process's link: its only argument after the program path,
  // when that is a URL of a configured scheme. Sends the event with it.
  void start(const std::vector<std::string>& args);

  // Set once by the application; events sent before reach nobody.
  void set_emit(Emit emit);

  // The current links, or nothing when there are none.
  std::optional<std::vector<std::string>> current_links() const;

  // A second launch's arguments, the program path first: exactly one more
  // argument that is a URL of a configured scheme becomes the current link
  // and is sent with the event.
  void handle_second_instance(const std::vector<std::string>& args);

  // Registers every configured scheme, in order, stopping at the first
  // failure. Same threading as register_scheme.
  Result<void> register_all(const HandlerProgram& program) const;

 private:
  void take_link(const std::vector<std::string>& args);

  const Config config_;
  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> current_;
  Emit emit_;
};

}  // namespace platform::deep_link
