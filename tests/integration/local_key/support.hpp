// Test helpers: temporary folders, direct keyring access through libsecret,
// child processes and private session buses.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/cpp/fixtures.hpp"

namespace kewo::test {

// A fresh folder under /tmp, open to other users for reading and
// traversal (children that give up root must reach into it).
class TempDir : public kewo::testing::TempDir {
 public:
  TempDir() : kewo::testing::TempDir("kewo-local-key", 0755) {}
};

void make_dirs(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
std::optional<std::string> read_file(const std::string& path);
bool path_exists(const std::string& path);

// An application identifier no other test or process uses, so items in the
// shared test keyring never collide.
std::string unique_app_id();

// The standard base64 text of 32 bytes derived from n: a valid key text.
std::string make_key(unsigned n);

// Items as the keyring holds them, read and written with libsecret directly
// on this process's session bus.
struct StoredItem {
  std::string path;
  std::string label;
  std::map<std::string, std::string> attributes;
  std::string secret;
  std::string content_type;
};

class RawKeyring {
 public:
  // Every item whose `service` attribute is `service`.
  static std::vector<StoredItem> items(const std::string& service);
  // Creates an item in the default collection, never replacing one.
  static std::string add(const std::map<std::string, std::string>& attributes, std::string_view secret,
                         const std::string& label);
  static void remove_all(const std::string& service);
};

struct ProcessResult {
  int exit_code = -1;  // -1 when killed or timed out
  bool timed_out = false;
  std::string out;
};

// A started program whose stdout is being collected.
struct Running {
  pid_t pid = -1;
  int out_fd = -1;
};
Running start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env);
// Waits for its end (killing it past `limit`) and returns its stdout.
ProcessResult finish_process(Running running, std::chrono::seconds limit);
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::seconds limit);

// This process's environment without the display, session-bus and runtime
// folder variables; `extra` ("NAME=value") adds or replaces variables.
std::vector<std::string> child_env(const std::vector<std::string>& extra);

// A session bus of its own (dbus-daemon), and on it: no Secret Service, a
// gnome-keyring with an unlocked login collection, or one that has no
// collection yet. Everything started is stopped when this goes.
enum class Keyring { None, Unlocked, NoCollections };
// The login collection's password in an Unlocked private keyring.
inline constexpr const char* kPrivateKeyringPassword = "private-test-password";

class PrivateSession {
 public:
  explicit PrivateSession(Keyring keyring);
  ~PrivateSession();
  PrivateSession(const PrivateSession&) = delete;
  PrivateSession& operator=(const PrivateSession&) = delete;

  const std::string& address() const { return address_; }
  // Environment for a child that should see this bus and nothing else.
  std::vector<std::string> env() const;
  // Locks the collection behind the "default" alias through the
  // Secret Service's Lock method.
  void lock_default_collection();
  bool default_collection_locked();
  // Starts an X server of its own (so no other test's window can take the
  // focus) and returns its display name.
  std::string start_display();
  // Starts the keyring's real prompter (gcr) on this bus, showing its
  // dialogs on `display`.
  void start_prompter(const std::string& display);

 private:
  TempDir dir_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  pid_t prompter_pid_ = -1;
  pid_t display_pid_ = -1;
  std::string address_;
};

// Runs the probe program: {"ok":..,"value":..} or {"ok":false,"error":..}.
struct ProbeAnswer {
  bool ran = false;  // false: crashed, timed out or printed garbage
  bool ok = false;
  std::optional<std::string> value;  // the key text for a successful get
  std::string error;
  std::string raw;
};
ProbeAnswer run_probe(const std::vector<std::string>& args, const std::vector<std::string>& env);
Running start_probe(const std::vector<std::string>& args, const std::vector<std::string>& env);
ProbeAnswer finish_probe(Running running);

// Answers the keyring's unlock dialog on `display` as a person would: waits
// for the window, focuses it and sends each xdotool command (for instance
// {"type", "secret"} then {"key", "Return"}). False when no dialog came.
bool answer_unlock_dialog(const std::string& display, const std::vector<std::vector<std::string>>& commands);

}  // namespace kewo::test
