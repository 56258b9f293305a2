// Desktop notifications through org.freedesktop.Notifications on the
// session bus. Sending never waits for the bus: calls go out from a sender
// thread of this object, and what the bus answers is dropped. The body is
// plain text; for a server that reads bodies as markup it is escaped.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform::notification {

// The name the notification is sent under, and its icon name: the program
// file's name (basename of /proc/self/exe).
std::string program_file_name();

// The text with "&", "<" and ">" written as entities, for a server that
// reads the body as markup.
std::string escape_markup(std::string_view text);

// The basename of a /proc/self/exe link text, without the " (deleted)" mark
// the kernel adds once the file was replaced (after an update).
std::string program_name_from_exe_link(std::string_view link);

class Notifier {
 public:
  // An empty app_name means program_file_name(); it is also the icon name.
  explicit Notifier(const std::string& app_name = {});
  // Lets what was already sent reach the bus (at most about a second), then
  // stops the sender thread.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Shows a notification with this summary and body: no actions, no hints,
  // the server's default time-out. Returns once the send is handed to the
  // sender thread; fails only when that thread cannot be started. A missing
  // bus or service is not reported.
  Result<void> notify(std::string_view summary, std::string_view body);

  const std::string& app_name() const { return app_name_; }

 private:
  struct Sender;
  std::string app_name_;
  std::mutex start_mutex_;
  std::unique_ptr<Sender> sender_;
};

}  // namespace platform::notification
