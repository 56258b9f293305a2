/*
 * Gives the local key tests their child processes, private D-Bus sessions and direct keyring
 * access. Children are started by spawn, each leading a process group of its own, and their stdout
 * is collected by read_until against a deadline; starting and finishing are separate calls, so a
 * test can have several children running at once. A PrivateSession starts its bus first, hands the
 * printed address to the keyring and prompter, and stops them before the bus when it is destroyed.
 * RawKeyring works on the session bus of the test process itself. Setup failures throw through
 * die, while results of probes and finished processes come back as data.
 */
#include "tests/integration/local_key/support.hpp"

// Both macros must stand before the libsecret header: the D-Bus path functions that RawKeyring
// calls belong to its unstable API, which is declared only on request.
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kewo::test {
namespace {

[[noreturn]] void die(const std::string& what) { throw std::runtime_error(what); }

// Takes ownership of the error and frees it, so the caller's pointer must not be used afterwards.
// A null error gives a generic text.
std::string take_error(GError* e) {
  std::string text = e ? e->message : "unknown error";
  g_clear_error(&e);
  return text;
}

// Returns a reference that the caller must unref. The session is opened here because secrets
// travel to and from the service within one.
SecretService* shared_service() {
  GError* e = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e);
  if (!s) die("Secret Service: " + take_error(e));
  return s;
}

// The pointers borrow from `v`, which must outlive the result and stay unchanged. Two strings give
// three entries, since exec-style calls find the end by the final null.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts a program with its stdout on a pipe (returned as *out_fd) and,
// when `input` is given, its stdin fed from a pipe that is then closed.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* out_fd,
            const std::optional<std::string>& input = std::nullopt, bool quiet_stderr = true) {
  int out_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of this child and of others started meanwhile;
  // the copies made by dup2 below do not carry the flag. A child that kept the write end of its
  // own stdin would never see it end.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) die("pipe");
  if (input && pipe2(in_pipe, O_CLOEXEC) != 0) die("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  if (input) {
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (quiet_stderr) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a timeout can stop everything it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Zero makes the group id equal to the child's pid, which is what lets stop and finish_process
  // signal the whole group as -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, so `rc` is what goes to
  // strerror.
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its copy of the write end, or a reader of out_pipe[0] would wait for an
  // EOF that cannot come while this process holds it open.
  close(out_pipe[1]);
  if (input) close(in_pipe[0]);
  if (rc != 0) {
    close(out_pipe[0]);
    if (input) close(in_pipe[1]);
    die("spawn " + argv[0] + ": " + std::strerror(rc));
  }
  if (input) {
    const std::string& text = *input;
    std::size_t done = 0;
    // A pipe may accept only part of the text, so the loop goes on from `done`. All input is
    // written before anyone reads the child's stdout, which suits short input such as a password.
    while (done < text.size()) {
      const ssize_t n = write(in_pipe[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Closing the last write end is how the child learns that its input is complete.
    close(in_pipe[1]);
  }
  *out_fd = out_pipe[0];
  return pid;
}

// Asks the whole process group to end, polls for about two seconds (200 times 10 ms), then kills
// it. The child is reaped on either path, so a pid may be passed only once.
void stop(pid_t pid) {
  // Pids start as -1 for "never started". Negating that would signal process 1, and 0 would signal
  // the caller's own group.
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Reads until EOF or a newline (when `line`), within the deadline.
std::string read_until(int fd, std::chrono::steady_clock::time_point deadline, bool line, bool* timed_out) {
  // Data arrives in chunks, so in line mode the result can hold text after the newline; callers
  // cut it themselves.
  std::string out;
  char buf[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // This is the only place that reports a timeout. Less than a whole millisecond left counts as
    // none, because the cast rounds towards zero.
    if (left.count() <= 0) {
      *timed_out = true;
      return out;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // A poll that ran out returns 0 and goes back to the deadline check, which then ends the loop.
    if (r <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // EOF and a read error both end the collection with what has arrived so far, without marking a
    // timeout.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (line && out.find('\n') != std::string::npos) return out;
  }
}

// Opens a connection of its own instead of the process-wide session bus, since the address belongs
// to a private bus. The message-bus flag makes GDBus introduce itself to the daemon, which routes
// nothing before that. The caller unrefs the result.
GDBusConnection* connect_to(const std::string& address) {
  GError* e = nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (!c) die("connect to private bus: " + take_error(e));
  return c;
}

// Consumes floating `args` and returns a reply that the caller must unref. A D-Bus error, a reply
// of another type than `reply_type` or ten seconds without an answer throws, with the method name
// in the text.
GVariant* call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const char* reply_type) {
  GError* e = nullptr;
  GVariant* r = g_dbus_connection_call_sync(c, dest, path, iface, method, args, G_VARIANT_TYPE(reply_type),
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
  if (!r) die(std::string(method) + ": " + take_error(e));
  return r;
}

// Returns the object path behind the "default" alias. The Secret Service answers "/" when no
// collection has that alias, which the PrivateSession constructor relies on.
std::string default_alias(GDBusConnection* c) {
  GVariant* r = call(c, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                     "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  const gchar* path = nullptr;
  // "&o" borrows the text from `r`, so it has to be copied before the unref.
  g_variant_get(r, "(&o)", &path);
  std::string out = path;
  g_variant_unref(r);
  return out;
}

const char* base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

// Creates missing parent folders and replaces earlier content. Bytes are written as they are,
// embedded zeros included.
void write_file(const std::string& path, std::string_view bytes) {
  make_dirs(std::filesystem::path(path).parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) die("write " + path);
}

// An empty optional means that the file could not be opened; an existing empty file gives an empty
// string.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool path_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The pid separates processes running side by side and the counter separates calls within one:
// process 4120 gets ids ending in p4120.n0, then p4120.n1.
std::string unique_app_id() {
  static std::atomic<unsigned> counter{0};
  return "test.kewo.localkey.p" + std::to_string(getpid()) + ".n" + std::to_string(counter++);
}

// The same n gives the same key in every run. The multiplier is odd, so different values of n give
// different 32-bit products and hence different first four bytes.
std::string make_key(unsigned n) {
  // The 33rd byte stays zero and pads the data to eleven whole groups of three. They yield 44
  // characters, the last of which is replaced by the "=" below.
  unsigned char bytes[33] = {};
  // Repeats the four bytes of the product, each mixed with its position. For n = 0 the first three
  // bytes are 0, 37 and 74, which encode as "ACVK".
  for (unsigned i = 0; i < 32; ++i) bytes[i] = static_cast<unsigned char>((n * 2654435761u) >> (i % 4 * 8)) ^ (i * 37);
  std::string out;
  for (unsigned i = 0; i < 33; i += 3) {
    const unsigned v = (bytes[i] << 16) | (i + 1 < 33 ? bytes[i + 1] << 8 : 0) | (i + 2 < 33 ? bytes[i + 2] : 0);
    out += base64_alphabet[(v >> 18) & 63];
    out += base64_alphabet[(v >> 12) & 63];
    out += base64_alphabet[(v >> 6) & 63];
    out += base64_alphabet[v & 63];
  }
  // 32 bytes are 43 characters and one "=".
  out.resize(43);
  out += '=';
  return out;
}

// Reads each matching item in full, secret included, and returns copies that need no libsecret
// object to stay alive. No match gives an empty vector.
std::vector<StoredItem> RawKeyring::items(const std::string& service) {
  SecretService* s = shared_service();
  // The table has no destroy functions: key and value only borrow, so `service` must live until
  // the search is over.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  GError* e = nullptr;
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  const bool ok = secret_service_search_for_dbus_paths_sync(s, nullptr, attrs, nullptr, &unlocked, &locked, &e);
  g_hash_table_unref(attrs);
  if (!ok) die("search: " + take_error(e));
  // Secrets of locked items could not be read, so a match among them fails the test instead of
  // being left out silently.
  if (locked && *locked) die("the test keyring holds locked items");
  std::vector<StoredItem> out;
  for (gchar** p = unlocked; p && *p; ++p) {
    // Loading the secret along with the item matters: secret_item_get_secret below only returns
    // what has already been loaded.
    SecretItem* item = secret_item_new_for_dbus_path_sync(s, *p, SECRET_ITEM_LOAD_SECRET, nullptr, &e);
    if (!item) die("item: " + take_error(e));
    StoredItem it;
    it.path = *p;
    gchar* label = secret_item_get_label(item);
    it.label = label ? label : "";
    g_free(label);
    GHashTable* a = secret_item_get_attributes(item);
    GHashTableIter iter;
    gpointer k, v;
    g_hash_table_iter_init(&iter, a);
    while (g_hash_table_iter_next(&iter, &k, &v)) it.attributes[static_cast<char*>(k)] = static_cast<char*>(v);
    g_hash_table_unref(a);
    // An item without a loaded secret keeps `secret` and `content_type` empty.
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize len = 0;
      const gchar* bytes = secret_value_get(value, &len);
      it.secret.assign(bytes, len);
      it.content_type = secret_value_get_content_type(value);
      secret_value_unref(value);
    }
    g_object_unref(item);
    out.push_back(std::move(it));
  }
  g_strfreev(unlocked);
  g_strfreev(locked);
  g_object_unref(s);
  return out;
}

// Returns the object path of the new item, which is the same kind of path that items reports.
std::string RawKeyring::add(const std::map<std::string, std::string>& attributes, std::string_view secret,
                            const std::string& label) {
  SecretService* s = shared_service();
  GError* e = nullptr;
  gchar* collection = secret_service_read_alias_dbus_path_sync(s, "default", nullptr, &e);
  if (!collection) die("no default collection");
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [k, v] : attributes) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
  // The table owns its values and unrefs them. New variants are floating, so each is sunk first to
  // give the table a real reference.
  GHashTable* props = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, (GDestroyNotify)g_variant_unref);
  g_hash_table_insert(props, const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(label.c_str())));
  g_hash_table_insert(props, const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&b)));
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  // CREATE_NONE adds an item even when the attributes match an existing one, so two equal calls
  // leave two items. That lets a test build duplicates.
  gchar* path =
      secret_service_create_item_dbus_path_sync(s, collection, props, value, SECRET_ITEM_CREATE_NONE, nullptr, &e);
  secret_value_unref(value);
  g_hash_table_unref(props);
  g_free(collection);
  g_object_unref(s);
  if (!path) die("create item: " + take_error(e));
  std::string out = path;
  g_free(path);
  return out;
}

// Works on the list taken at the start. A failed deletion is ignored and the rest still go, so
// this can be used for cleanup when an item has already vanished.
void RawKeyring::remove_all(const std::string& service) {
  SecretService* s = shared_service();
  for (const auto& item : items(service)) {
    GError* e = nullptr;
    if (!secret_service_delete_item_dbus_path_sync(s, item.path.c_str(), nullptr, &e)) g_clear_error(&e);
  }
  g_object_unref(s);
}

// The child's stderr stays that of the test, so its messages show up in the test output; stdin is
// /dev/null. The result must go to finish_process, which closes the pipe and reaps the child.
Running start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  Running r;
  r.pid = spawn(argv, env, &r.out_fd, std::nullopt, false);
  return r;
}

// Reads to EOF before waiting, so a child with much output cannot block on a full pipe. EOF comes
// once every holder of the stdout pipe has closed it, grandchildren included. Call it once per
// Running.
ProcessResult finish_process(Running running, std::chrono::seconds limit) {
  ProcessResult r;
  r.out = read_until(running.out_fd, std::chrono::steady_clock::now() + limit, false, &r.timed_out);
  close(running.out_fd);
  if (r.timed_out) {
    // Killing the group also ends helpers the child had started. exit_code keeps its -1.
    kill(-running.pid, SIGKILL);
    waitpid(running.pid, nullptr, 0);
    return r;
  }
  int status = 0;
  waitpid(running.pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          std::chrono::seconds limit) {
  return finish_process(start_process(argv, env), limit);
}

// Inherited variables that `extra` names are left out, so no name comes twice from the two
// sources; which of two duplicates wins would depend on the reader.
std::vector<std::string> child_env(const std::vector<std::string>& extra) {
  // Cuts at the first "=", so "A=b=c" is named "A"; an entry without "=" is a name as a whole.
  const auto name_of = [](std::string_view kv) { return kv.substr(0, kv.find('=')); };
  const auto replaced = [&](std::string_view name) {
    for (const auto& kv : extra) {
      if (name_of(kv) == name) return true;
    }
    return false;
  };
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view kv(*e);
    const auto name = name_of(kv);
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS" ||
        name == "XDG_RUNTIME_DIR" || replaced(name)) {
      continue;
    }
    out.emplace_back(kv);
  }
  // The display and bus filter applies to inherited variables only, so a caller can still pass
  // DISPLAY or a bus address through `extra`.
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Returns only when the requested services answer, so tests need no waiting of their own. The bus
// must be up first, because its address goes into the keyring's environment.
PrivateSession::PrivateSession(Keyring keyring) {
  const std::string run = dir_.str() + "/run";
  const std::string home = dir_.str() + "/home";
  make_dirs(run);
  make_dirs(home + "/.local/share");
  // A runtime folder must be accessible to its owner only, while the surrounding TempDir is open
  // to others.
  chmod(run.c_str(), 0700);

  int fd = -1;
  // With --nofork the spawned pid is the daemon itself, which the destructor needs in order to
  // stop it. The address is printed to descriptor 1, the pipe.
  bus_pid_ = spawn({"dbus-daemon", "--config-file=" KEWO_SESSION_BUS_CONF, "--nofork", "--print-address=1"},
                   child_env({"XDG_RUNTIME_DIR=" + run}), &fd);
  bool timed_out = false;
  // Line mode is needed here: the daemon keeps running with stdout open, so waiting for EOF would
  // last until the deadline.
  std::string line = read_until(fd, std::chrono::steady_clock::now() + std::chrono::seconds(20), true, &timed_out);
  close(fd);
  if (line.empty() || timed_out) die("dbus-daemon gave no address");
  address_ = line.substr(0, line.find('\n'));

  if (keyring == Keyring::None) return;
  const bool unlock = keyring == Keyring::Unlocked;
  std::vector<std::string> argv{"gnome-keyring-daemon", "--components=secrets", "--foreground"};
  // With a password on stdin it makes and unlocks the login collection.
  if (unlock) argv.push_back("--unlock");
  // HOME and XDG_DATA_HOME point into the temporary folder, so the daemon's keyring files stay
  // away from the user's own.
  keyring_pid_ = spawn(argv,
                       child_env({"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + home,
                                  "XDG_DATA_HOME=" + home + "/.local/share", "XDG_RUNTIME_DIR=" + run}),
                       &fd, unlock ? std::optional<std::string>(kPrivateKeyringPassword) : std::nullopt);
  close(fd);
  GDBusConnection* c = connect_to(address_);
  bool up = false;
  // Allows about ten seconds: 400 rounds of 25 ms plus the time of the calls.
  for (int i = 0; i < 400 && !up; ++i) {
    GVariant* r = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", "org.freedesktop.secrets"), "(b)");
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    // Owning the name is not enough when unlocking, since the login collection may appear later;
    // until then the alias is "/". The alias is asked for only once the name is owned.
    up = owned && (!unlock || default_alias(c) != "/");
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  g_object_unref(c);
  if (!up) die("gnome-keyring did not come up on the private bus");
}

// With -displayfd the server picks a free display number and writes it to the pipe once it is
// ready, so "99" and a newline become ":99".
std::string PrivateSession::start_display() {
  int fd = -1;
  display_pid_ =
      spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, child_env({}), &fd);
  bool timed_out = false;
  const std::string number =
      read_until(fd, std::chrono::steady_clock::now() + std::chrono::seconds(20), true, &timed_out);
  close(fd);
  if (timed_out || number.empty()) die("Xvfb gave no display number");
  return ":" + number.substr(0, number.find('\n'));
}

// Needs a running display, normally the one from start_display. Waiting for the prompter's bus
// name makes sure that this instance is there before a test triggers a prompt.
void PrivateSession::start_prompter(const std::string& display) {
  int fd = -1;
  // The last two variables keep GTK from reaching for an accessibility bus and keep settings in
  // memory, away from the user's stored ones.
  prompter_pid_ =
      spawn({"/usr/libexec/gcr-prompter"},
            child_env({"DBUS_SESSION_BUS_ADDRESS=" + address_, "DISPLAY=" + display,
                       "XDG_RUNTIME_DIR=" + dir_.str() + "/run", "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"}),
            &fd);
  close(fd);
  GDBusConnection* c = connect_to(address_);
  bool up = false;
  for (int i = 0; i < 400 && !up; ++i) {
    GVariant* r = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", "org.gnome.keyring.SystemPrompter"), "(b)");
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    up = owned;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  g_object_unref(c);
  if (!up) die("gcr-prompter did not come up on the private bus");
}

// Clients go before what they depend on: the prompter before its display, and the bus last. The
// temporary folder is a member, so it is removed after all of them have ended.
PrivateSession::~PrivateSession() {
  stop(prompter_pid_);
  stop(display_pid_);
  stop(keyring_pid_);
  stop(bus_pid_);
}

// Carries no DISPLAY; a child that needs one must be given it separately.
std::vector<std::string> PrivateSession::env() const {
  return child_env({"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_RUNTIME_DIR=" + dir_.str() + "/run"});
}

// Uses a fresh connection to the private bus, because libsecret's shared service object belongs to
// the test process's own session bus.
void PrivateSession::lock_default_collection() {
  GDBusConnection* c = connect_to(address_);
  const std::string path = default_alias(c);
  const gchar* paths[] = {path.c_str(), nullptr};
  GVariant* r = call(c, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                     g_variant_new("(^ao)", paths), "(aoo)");
  g_variant_unref(r);
  g_object_unref(c);
}

// Asks the service for the current property value on each call, so a change made by another
// process is seen.
bool PrivateSession::default_collection_locked() {
  GDBusConnection* c = connect_to(address_);
  const std::string path = default_alias(c);
  GVariant* r = call(c, "org.freedesktop.secrets", path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
  GVariant* v = nullptr;
  // "v" hands out a new reference to the inner value, so both it and the reply need an unref.
  g_variant_get(r, "(v)", &v);
  const bool locked = g_variant_get_boolean(v);
  g_variant_unref(v);
  g_variant_unref(r);
  g_object_unref(c);
  return locked;
}

Running start_probe(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv{KEWO_LOCAL_KEY_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  return start_process(argv, env);
}

// `ran` turns true only after a timely exit with status 0 and output that is a JSON object. `raw`
// is filled in every case, so a failing test can show what was printed.
ProbeAnswer finish_probe(Running running) {
  // Generous: only a hang should ever reach it.
  const ProcessResult r = finish_process(running, std::chrono::seconds(60));
  ProbeAnswer a;
  a.raw = r.out;
  if (r.timed_out || r.exit_code != 0) return a;
  // Parsing without exceptions turns garbage into a discarded value, which is reported as ran =
  // false.
  const auto j = nlohmann::json::parse(r.out, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return a;
  a.ran = true;
  a.ok = j.value("ok", false);
  // A success without a string value leaves the optional empty, which is distinct from an empty
  // value.
  if (a.ok && j.contains("value") && j["value"].is_string()) a.value = j["value"].get<std::string>();
  if (!a.ok) a.error = j.value("error", "");
  return a;
}

ProbeAnswer run_probe(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return finish_probe(start_probe(args, env));
}

// The commands run in order and the first failure stops the rest, so Return is not pressed after
// typing has failed.
bool answer_unlock_dialog(const std::string& display, const std::vector<std::vector<std::string>>& commands) {
  const auto env = child_env({"DISPLAY=" + display});
  const auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return run_process(args, env, std::chrono::seconds(10));
  };
  std::string window;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (window.empty() && std::chrono::steady_clock::now() < deadline) {
    // The search prints one window id per line. With several matches the last line is used; with
    // none the loop tries again until the deadline.
    const ProcessResult found = xdotool({"search", "--name", "^Unlock"});
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) window = line;
    }
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (window.empty()) return false;
  // No window manager here: give it the focus directly.
  if (xdotool({"windowfocus", "--sync", window}).exit_code != 0) return false;
  for (const auto& command : commands) {
    if (xdotool(command).exit_code != 0) return false;
  }
  return true;
}

}  // namespace kewo::test
