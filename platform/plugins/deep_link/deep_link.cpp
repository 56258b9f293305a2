/*
 * Makes the program the desktop's handler for its configured URL schemes and takes in the links it
 * is started with. Registration writes or corrects a desktop entry, then runs the desktop's own
 * tools to refresh the database and set the default handler. Incoming links follow a separate
 * path: the argument vector is checked against the configured schemes, the link is stored, and the
 * callback is told. A mutex guards the stored link and the callback, so they can be used from
 * several threads.
 */
#include "platform/plugins/deep_link/deep_link.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include "platform/core/files.hpp"
#include "platform/core/glib.hpp"
#include "platform/core/program.hpp"
#include "platform/core/xdg.hpp"
#include "platform/url/url.hpp"

namespace platform::deep_link {
namespace {

constexpr const char* kGroup = "Desktop Entry";

using GText = glib::Text;
using KeyFile = glib::KeyFile;

// The first line of a program's complaint, for the error text.
std::string first_line(const char* text) {
  if (!text) return {};
  std::string_view s(text);
  while (!s.empty() && (s.front() == '\n' || s.front() == ' ')) s.remove_prefix(1);
  s = s.substr(0, s.find('\n'));
  // Keeps a long complaint from swelling the error; the limit counts bytes.
  if (s.size() > 200) s = s.substr(0, 200);
  return std::string(s);
}

// Argument vector, never a shell: nothing in a path or name is interpreted.
Result<void> run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // These pointers borrow from argv, which outlives the synchronous call; the list must end with a
  // null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  glib::Error error;
  const gboolean ran = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                                    &status, error.out());
  GText out_owner(out), err_owner(err);
  if (!ran) return fail("Could not run " + argv.front() + ": " + error.message());
  // Spawning succeeded, but the program may still have exited with a nonzero status or been killed
  // by a signal; both count as failure here.
  if (!g_spawn_check_wait_status(status, error.out())) {
    std::string text = argv.front() + " failed: " + error.message();
    if (auto line = first_line(err); !line.empty()) text += ": " + line;
    return fail(std::move(text));
  }
  return {};
}

// Temporary file beside the entry, then rename: a crash leaves the old
// entry or the new one, never half of one.
Result<void> write_entry(const std::string& path, std::string_view text) {
  return files::write_atomically(path, text, 0644);
}

// Writes the entry new, or corrects MimeType and Exec of an existing one,
// touching the file only when something changes.
Result<void> update_entry(const std::string& path, const HandlerProgram& program, const std::string& command,
                          const std::string& mime) {
  KeyFile file(g_key_file_new());
  const bool loaded = g_key_file_load_from_file(
      file.get(), path.c_str(), static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
      nullptr);
  // A missing or unparsable file, or one without the main group, is replaced as a whole. Otherwise
  // only two keys are touched, and the load flags keep comments and translations through the
  // rewrite.
  if (!loaded || !g_key_file_has_group(file.get(), kGroup))
    return write_entry(path, entry_text(program.product_name, command, mime));

  bool changed = false;
  // MimeType as written (no unescaping), so earlier values stay byte for byte.
  GText mime_value(g_key_file_get_value(file.get(), kGroup, "MimeType", nullptr));
  // No value means that the list needs no change.
  if (auto merged = mime_types_with(mime_value ? mime_value.get() : "", mime)) {
    g_key_file_set_value(file.get(), kGroup, "MimeType", merged->c_str());
    changed = true;
  }
  GText exec(g_key_file_get_string(file.get(), kGroup, "Exec", nullptr));
  // Both the read and the write of Exec go through the key file's string escaping, so the
  // comparison is between unescaped texts.
  if (!exec || command != exec.get()) {
    g_key_file_set_string(file.get(), kGroup, "Exec", command.c_str());
    changed = true;
  }
  if (!changed) return {};
  gsize length = 0;
  GText data(g_key_file_to_data(file.get(), &length, nullptr));
  if (!data) return fail("Could not write " + path);
  return write_entry(path, std::string_view(data.get(), length));
}

}  // namespace

// The entry's file name comes from the executable's base name, but the path to start comes from
// program_file_path. The two differ inside an AppImage.
Result<HandlerProgram> running_program(std::string product_name) {
  auto exe = executable_path();
  if (!exe) return fail(std::move(exe.error()));
  // Started from an AppImage, the desktop must start the AppImage file,
  // not the executable inside its temporary mount.
  auto file = program_file_path();
  if (!file) return fail(std::move(file.error()));
  HandlerProgram program;
  program.product_name = std::move(product_name);
  GText base(g_path_get_basename(exe->c_str()));
  program.entry_file_name = handler_file_name(base.get());
  program.program_path = std::move(*file);
  return program;
}

Result<std::string> handler_entry_path(const HandlerProgram& program) {
  const std::string& name = program.entry_file_name;
  // The name is a file in one folder, an argument to xdg-mime and a
  // ";"-ended value on a line of mimeapps.list.
  bool bad = name.empty() || name == "." || name == ".." || name.front() == '-' ||
             !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
  // The cast matters: where char is signed, the bytes of non-ASCII UTF-8 are negative and would
  // pass for control characters.
  for (char c : name) bad = bad || c == '/' || c == ';' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  if (bad) {
    // Escaped so that control characters and broken UTF-8 are readable in the message.
    GText shown(g_strescape(name.c_str(), nullptr));
    return fail("Invalid handler entry name: \"" + std::string(shown.get()) + "\"");
  }
  auto data_home = xdg::data_home();
  if (!data_home) return fail("Could not find the XDG data home (neither XDG_DATA_HOME nor HOME is set)");
  return *data_home + "/applications/" + name;
}

// The scheme, path and command are all checked before anything is written. The entry must be in
// place before the database is refreshed and the entry is named as default. A failure in a later
// step leaves the written entry there; running again is harmless, since an entry that is already
// right is not rewritten.
Result<void> register_scheme(const HandlerProgram& program, std::string_view scheme) {
  if (!is_scheme_name(scheme)) return fail("\"" + std::string(scheme) + "\" is not a URL scheme");
  auto path = handler_entry_path(program);
  if (!path) return fail(std::move(path.error()));
  auto command = exec_command(program.program_path);
  if (!command) return fail(std::move(command.error()));
  const std::string mime = scheme_mime_type(scheme);
  const std::string dir = path->substr(0, path->rfind('/'));
  if (auto made = files::make_dirs(dir, 0755); !made) return made;
  if (auto written = update_entry(*path, program, *command, mime); !written) return written;
  if (auto r = run_program({"update-desktop-database", dir}); !r) return r;
  return run_program({"xdg-mime", "default", program.entry_file_name, mime});
}

// Returns the parser's serialised form, not the text as given, so the stored and emitted links are
// normalised.
std::optional<std::string> DeepLink::configured_url(std::string_view text) const {
  auto url = url::parse(text);
  if (!url) return std::nullopt;
  for (const auto& scheme : config_.schemes) {
    if (url->scheme() == scheme) return url->href();
  }
  return std::nullopt;
}

void DeepLink::take_link(const std::vector<std::string>& args) {
  // Exactly the program name and one argument: a link among other arguments is ignored.
  if (args.size() != 2) return;
  auto link = configured_url(args[1]);
  if (!link) return;
  Emit emit;
  {
    std::lock_guard lock(mutex_);
    // Replaces the previous link, and happens even when no callback is set, so current_links can
    // still report a link that came too early to be emitted.
    current_ = std::vector<std::string>{*link};
    // The callback is copied under the lock but called after its release, so it may call
    // current_links or set_emit without deadlock.
    emit = emit_;
  }
  if (!emit) return;
  const nlohmann::json payload = nlohmann::json::array({*link});
  // The replace handler turns invalid UTF-8 into replacement characters, where the default would
  // throw. The payload is an array even for one link.
  emit(std::string(NEW_URL_EVENT), payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void DeepLink::start(const std::vector<std::string>& args) { take_link(args); }

void DeepLink::handle_second_instance(const std::vector<std::string>& args) { take_link(args); }

void DeepLink::set_emit(Emit emit) {
  std::lock_guard lock(mutex_);
  emit_ = std::move(emit);
}

std::optional<std::vector<std::string>> DeepLink::current_links() const {
  std::lock_guard lock(mutex_);
  return current_;
}

// Stops at the first failure; schemes registered before it stay registered.
Result<void> DeepLink::register_all(const HandlerProgram& program) const {
  for (const auto& scheme : config_.schemes) {
    if (auto r = register_scheme(program, scheme); !r) return r;
  }
  return {};
}

}  // namespace platform::deep_link
