// Registration of the URL-scheme handler against the real desktop tools
// (update-desktop-database, xdg-mime) and GIO's own launcher, with HOME and
// the XDG folders in a temporary directory.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plugins/deep_link/deep_link.hpp"
#include "tests/support/cpp/fixtures.hpp"

namespace {

namespace dl = platform::deep_link;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The type under which desktop environments look up the handler of kewo: links.
const char* kMime = "x-scheme-handler/kewo";
const char* kEntry = "kewo-desktop-handler.desktop";

using kewo::testing::read_file;
using kewo::testing::write_file;

// Runs a program and gives its standard output, or nothing when it fails.
std::optional<std::string> output_of(const Strings& argv) {
  // The pointers refer into argv, which outlives the call. The cast is there for the gchar**
  // parameter, and the list has to end with a null.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  // False means the program could not be started; a bad exit status is judged separately below.
  if (!g_spawn_sync(nullptr, args.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out,
                    nullptr, &status, nullptr))
    return std::nullopt;
  std::string text = out ? out : "";
  // Freed before the status check, so that early return does not leak it.
  g_free(out);
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// An empty string means that the query ran and found no default; nullopt means that it failed.
std::optional<std::string> default_handler(const std::string& mime = kMime) {
  return output_of({"xdg-mime", "query", "default", mime});
}

// The full text of a freshly written entry. mime goes in as given, so the single type has no
// closing semicolon while a list must bring its own.
std::string seven_lines(const std::string& name, const std::string& exec_line, const std::string& mime = kMime) {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec_line +
         "\nTerminal=false\nMimeType=" + mime + "\nNoDisplay=true\n";
}

// Shows whether a file was touched: replacing it by a rename changes the inode, writing it in
// place changes the time.
struct FileId {
  ino_t inode;
  timespec mtime;
};

FileId file_id(const fs::path& path) {
  struct stat st {};
  // A failed stat is recorded and the zeroed struct is returned, since EXPECT does not leave the
  // function.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_ino, st.st_mtim};
}

// Each test gets its own HOME, XDG_DATA_HOME and XDG_CONFIG_HOME; the
// environment is put back afterwards.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    // Captured before the first change below. PATH, APPIMAGE and KEWO_ARGS_FILE are included
    // because single tests or launch() alter them.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "PATH", "APPIMAGE", "KEWO_ARGS_FILE"})
      saved_.push_back(std::make_unique<kewo::testing::ScopedEnv>(name));
    home_ = root_ / "home";
    fs::create_directories(home_);
    set("HOME", home_);
    set("XDG_DATA_HOME", root_ / "data");
    set("XDG_CONFIG_HOME", root_ / "config");
    ::unsetenv("APPIMAGE");
  }

  void TearDown() override { saved_.clear(); }

  static void set(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

  fs::path applications() const { return root_ / "data" / "applications"; }
  fs::path entry() const { return applications() / kEntry; }

  dl::HandlerProgram program(const std::string& path = "/opt/kewo/kewo-desktop") const {
    return {"Kewo", path, kEntry};
  }

  // A stand-in program that records its arguments ($0 first), NUL-separated.
  fs::path make_program(const std::string& folder) const {
    const fs::path path = root_ / folder / "kewo-desktop";
    // Writes to a .tmp name and then renames it, so launch() sees either no record or a complete
    // one. The NUL after each argument keeps blanks, tabs and quotes inside it intact.
    write_file(path,
               "#!/bin/sh\n"
               "{ printf '%s\\0' \"$0\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$KEWO_ARGS_FILE.tmp\"\n"
               "mv \"$KEWO_ARGS_FILE.tmp\" \"$KEWO_ARGS_FILE\"\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return path;
  }

  // Starts the handler entry the way the desktop does, through GIO, and
  // gives the arguments the program received.
  std::optional<Strings> launch(const std::string& uri) const {
    const fs::path record = root_ / "args";
    // An earlier record would end the wait below at once and give the arguments of the wrong run.
    fs::remove(record);
    set("KEWO_ARGS_FILE", record);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
    if (!info) {
      ADD_FAILURE() << "GIO cannot load " << entry();
      return std::nullopt;
    }
    // A one-element list on the stack with both links null, so there is no list to free
    // afterwards.
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    const bool launched = g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error);
    g_object_unref(info);
    if (!launched) {
      ADD_FAILURE() << "launch failed: " << (error ? error->message : "?");
      g_clear_error(&error);
      return std::nullopt;
    }
    // The launch call returns once the program is started, not when it has run, so the record is
    // polled for up to ten seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < until) {
      // FALSE keeps the iteration from blocking, so the deadline is still checked.
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!fs::exists(record)) {
      ADD_FAILURE() << "the program did not run";
      return std::nullopt;
    }
    const std::string data = read_file(record);
    Strings args;
    std::size_t start = 0;
    // Cuts at each NUL: the data a NUL b NUL gives two arguments, and an empty argument stays as
    // an empty string.
    for (std::size_t end; (end = data.find('\0', start)) != std::string::npos; start = end + 1)
      args.push_back(data.substr(start, end - start));
    return args;
  }

  kewo::testing::TempDir dir_{"kewo-deep-link"};
  fs::path root_;
  fs::path home_;
  std::vector<std::unique_ptr<kewo::testing::ScopedEnv>> saved_;
};

TEST_F(Registration, WritesANewEntryAndMakesItTheDefault) {
  // The data folder must be missing at the start, so that the registration has to create it.
  ASSERT_FALSE(fs::exists(root_ / "data"));
  auto registered = dl::register_scheme(program(), "kewo");
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(read_file(entry()), seven_lines("Kewo", "\"/opt/kewo/kewo-desktop\" %u"));
  // Mode 0644, compared in full so that a stray execute or group-write bit shows.
  EXPECT_EQ(fs::status(entry()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(default_handler(), kEntry);
  // update-desktop-database ran on the folder.
  EXPECT_NE(read_file(applications() / "mimeinfo.cache").find(std::string(kMime) + "=" + kEntry + ";"),
            std::string::npos);
  // Nothing left behind by the atomic write.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(applications())) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (Strings{kEntry, "mimeinfo.cache"}));
}

// An unset, empty or relative XDG_DATA_HOME falls back to .local/share under HOME; an absolute one
// is used even when its folders do not exist yet.
TEST_F(Registration, FindsTheDataHome) {
  struct Case {
    const char* what;
    std::optional<std::string> xdg_data_home;  // nullopt: unset
    fs::path want;
  } cases[] = {
      {"XDG_DATA_HOME", (root_ / "elsewhere/deep/data").string(), root_ / "elsewhere/deep/data/applications"},
      {"unset", std::nullopt, home_ / ".local/share/applications"},
      {"empty", std::string(), home_ / ".local/share/applications"},
      {"relative", std::string("relative/data"), home_ / ".local/share/applications"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.xdg_data_home)
      ::setenv("XDG_DATA_HOME", c.xdg_data_home->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    auto path = dl::handler_entry_path(program());
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (c.want / kEntry).string());
    auto registered = dl::register_scheme(program(), "kewo");
    ASSERT_TRUE(registered) << registered.error();
    EXPECT_TRUE(fs::is_regular_file(c.want / kEntry));
    // A desktop that ignores an unusable XDG_DATA_HOME, as we do, finds it.
    set("XDG_DATA_HOME", c.want.parent_path());
    EXPECT_EQ(default_handler(), kEntry);
    // Three cases share one folder, so a leftover entry would let a later case pass without
    // writing anything.
    fs::remove_all(c.want.parent_path());
  }
}

// Only the MimeType line may change: the new type goes first, the old ones keep their order and a
// closing semicolon is added. The comment, the translated name and the second group come through
// as they were.
TEST_F(Registration, AddsTheTypeToAnEntryThatLacksIt) {
  const std::string exec = "\"/opt/kewo/kewo-desktop\" %u";
  write_file(entry(),
             "# made by hand\n"
             "\n"
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Other name\n"
             "Name[de]=Anderer Name\n"
             "Exec=" +
                 exec +
                 "\n"
                 "MimeType=text/plain;x-scheme-handler/other\n"
                 "Categories=Network;\n"
                 "\n"
                 "[Desktop Action extra]\n"
                 "Name=Extra\n"
                 "Exec=/bin/true\n");
  auto registered = dl::register_scheme(program(), "kewo");
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(read_file(entry()),
            "# made by hand\n"
            "\n"
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Other name\n"
            "Name[de]=Anderer Name\n"
            "Exec=" +
                exec +
                "\n"
                "MimeType=x-scheme-handler/kewo;text/plain;x-scheme-handler/other;\n"
                "Categories=Network;\n"
                "\n"
                "[Desktop Action extra]\n"
                "Name=Extra\n"
                "Exec=/bin/true\n");
  EXPECT_EQ(default_handler(), kEntry);
}

// Registering again must not rewrite a file that is already right, even if its keys or type list
// differ from a fresh entry.
TEST_F(Registration, LeavesACorrectEntryAlone) {
  const Strings texts = {
      seven_lines("Kewo", "\"/opt/kewo/kewo-desktop\" %u"),
      // Another form that is just as right: the type among others, more keys.
      "[Desktop Entry]\nName=Mine\nExec=\"/opt/kewo/kewo-desktop\" %u\nMimeType=a/b;x-scheme-handler/kewo;c/d\n"
      "Icon=kewo\n",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    write_file(entry(), text);
    // A time far in the past, so a rewrite would show even on a file system with coarse time
    // stamps.
    const timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, entry().c_str(), old_times, 0), 0);
    const FileId before = file_id(entry());
    auto registered = dl::register_scheme(program(), "kewo");
    ASSERT_TRUE(registered) << registered.error();
    const FileId after = file_id(entry());
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_EQ(read_file(entry()), text);
    // The default is set even though the entry needed no write.
    EXPECT_EQ(default_handler(), kEntry);
  }
}

// A wrong Exec is replaced where it stands and a missing one is appended at the end of the group;
// the foreign Keep line survives either way.
TEST_F(Registration, CorrectsExec) {
  struct Case {
    const char* what;
    std::string exec_line;  // "" leaves the key out
  } cases[] = {
      {"another program", "Exec=/old/place/kewo-desktop %u\n"},        {"unquoted", "Exec=/opt/kewo/kewo-desktop %u\n"},
      {"another placeholder", "Exec=\"/opt/kewo/kewo-desktop\" %U\n"}, {"no Exec key", ""},
      {"a broken escape", "Exec=\"/opt/kewo/kewo\\xdesktop\" %u\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(entry(), "[Desktop Entry]\nType=Application\nName=Kewo\n" + c.exec_line +
                            "MimeType=x-scheme-handler/kewo;\nKeep=me\n");
    auto registered = dl::register_scheme(program(), "kewo");
    ASSERT_TRUE(registered) << registered.error();
    const std::string exec = "Exec=\"/opt/kewo/kewo-desktop\" %u\n";
    const std::string want =
        c.exec_line.empty()
            ? "[Desktop Entry]\nType=Application\nName=Kewo\nMimeType=x-scheme-handler/kewo;\n"
              "Keep=me\n" +
                  exec
            : "[Desktop Entry]\nType=Application\nName=Kewo\n" + exec + "MimeType=x-scheme-handler/kewo;\nKeep=me\n";
    EXPECT_EQ(read_file(entry()), want);
  }
}

// Without a complete [Desktop Entry] header there is nothing to preserve, so the file is replaced
// by a fresh entry.
TEST_F(Registration, RewritesWhatIsNotADesktopEntry) {
  // The first text is given its length of 10, since its embedded NULs would otherwise end it
  // early.
  const Strings texts = {
      std::string("\x7f"
                  "ELF\x02\x01\x01\0\0\0",
                  10),
      "just some text\n",
      "[Other Group]\nExec=/bin/sh\n",
      "[Desktop Entry\nExec=/bin/sh\n",
      "",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    write_file(entry(), text);
    auto registered = dl::register_scheme(program(), "kewo");
    ASSERT_TRUE(registered) << registered.error();
    EXPECT_EQ(read_file(entry()), seven_lines("Kewo", "\"/opt/kewo/kewo-desktop\" %u"));
  }
}

// Checks the quoting by what arrives: GIO parses the entry and starts a real script at the odd
// path, which must see its own path and the untouched link.
TEST_F(Registration, QuotesTheProgramPath) {
  const std::string uri = "kewo://join/group?id=1&x=%24(id)";
  const Strings folders = {
      "My \"Kewo\" App",
      "it's here",
      "$HOME and $(id)",
      "`id`",
      "back\\slash \\\\ two",
      "semi;colon & pipe | more > less <",
      "\xC3\xBC"
      "ber \xE6\x97\xA5\xE6\x9C\xAC",
      "tab\there",
  };
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder);
    const fs::path path = make_program(folder);
    auto registered = dl::register_scheme(program(path), "kewo");
    ASSERT_TRUE(registered) << registered.error();
    EXPECT_EQ(launch(uri), (Strings{path.string(), uri}));
    EXPECT_EQ(default_handler(), kEntry);
    fs::remove(entry());
  }
  // The line itself, for the blank-and-quote path.
  const fs::path path = make_program("My \"Kewo\" App");
  ASSERT_TRUE(dl::register_scheme(program(path), "kewo"));
  const std::string folder = (root_ / "My ").string();
  // Two layers of escaping add up. Exec quoting turns the quote into backslash quote, then the
  // escaping of string values doubles the backslash, so the file holds two backslashes before each
  // quote of the folder name.
  EXPECT_EQ(read_file(entry()), seven_lines("Kewo", "\"" + folder + "\\\\\"Kewo\\\\\" App/kewo-desktop\" %u"));
}

// A line break in the path would end the Exec line and let the rest be read as a second key, so
// the call fails before a file is written.
TEST_F(Registration, RefusesAPathWithALineBreak) {
  auto registered = dl::register_scheme(program("/opt/kewo\nExec=/bin/sh/kewo-desktop"), "kewo");
  ASSERT_FALSE(registered);
  EXPECT_NE(registered.error().find("line break"), std::string::npos) << registered.error();
  EXPECT_FALSE(fs::exists(entry()));
  // Empty and not nullopt: the query itself worked.
  EXPECT_EQ(default_handler(), "");
}

// Walks through the commands in their order, making one more available each time: first none, then
// update-desktop-database alone, then an xdg-mime that exits with an error.
TEST_F(Registration, FailsWhenACommandCannotRun) {
  const fs::path bin = root_ / "bin";
  fs::create_directories(bin);
  set("PATH", bin);
  auto registered = dl::register_scheme(program(), "kewo");
  ASSERT_FALSE(registered);
  EXPECT_NE(registered.error().find("update-desktop-database"), std::string::npos) << registered.error();
  // The entry itself was written before the commands ran.
  EXPECT_EQ(read_file(entry()), seven_lines("Kewo", "\"/opt/kewo/kewo-desktop\" %u"));

  // PATH now holds this one program, so the next error must name xdg-mime. The link expects the
  // tool in /usr/bin.
  fs::create_symlink("/usr/bin/update-desktop-database", bin / "update-desktop-database");
  registered = dl::register_scheme(program(), "kewo");
  ASSERT_FALSE(registered);
  EXPECT_NE(registered.error().find("xdg-mime"), std::string::npos) << registered.error();

  // A command that runs and fails.
  write_file(bin / "xdg-mime", "#!/bin/sh\necho 'no way' >&2\nexit 4\n");
  fs::permissions(bin / "xdg-mime", fs::perms::owner_all);
  // The error has to carry what the command wrote to standard error.
  registered = dl::register_scheme(program(), "kewo");
  ASSERT_FALSE(registered);
  EXPECT_NE(registered.error().find("no way"), std::string::npos) << registered.error();
}

TEST_F(Registration, EveryConfiguredSchemeInOrder) {
  dl::DeepLink plugin(dl::Config{{"kewo", "kewo-dev"}});
  auto registered = plugin.register_all(program());
  ASSERT_TRUE(registered) << registered.error();
  // kewo is registered first and writes the fresh entry; kewo-dev then goes in front of it, which
  // also brings the closing semicolon.
  EXPECT_EQ(read_file(entry()),
            seven_lines("Kewo", "\"/opt/kewo/kewo-desktop\" %u", "x-scheme-handler/kewo-dev;x-scheme-handler/kewo;"));
  EXPECT_EQ(default_handler("x-scheme-handler/kewo"), kEntry);
  EXPECT_EQ(default_handler("x-scheme-handler/kewo-dev"), kEntry);
}

TEST_F(Registration, StopsAtTheFirstFailure) {
  set("PATH", root_ / "no-bin");
  dl::DeepLink plugin(dl::Config{{"kewo", "kewo-dev"}});
  ASSERT_FALSE(plugin.register_all(program()));
  // The first scheme's entry was written before its command failed, and the absence of kewo-dev
  // shows that the second was not added.
  EXPECT_EQ(read_file(entry()), seven_lines("Kewo", "\"/opt/kewo/kewo-desktop\" %u"));
}

TEST_F(Registration, RunsOnAWorkerThread) {
  // Starts as a failure, so a worker that never assigned it could not pass.
  platform::Result<void> result = platform::fail("not run");
  std::thread worker([&] { result = dl::register_scheme(program(), "kewo"); });
  worker.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(default_handler(), kEntry);
}

// APPIMAGE replaces the program path when it is absolute; unset, empty or relative values leave
// the path of the executable. The entry name comes from the executable in all four cases.
TEST_F(Registration, TheRunningProgram) {
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  const std::string entry_name = exe.filename().string() + "-handler.desktop";
  struct Case {
    std::optional<std::string> appimage;
    std::string want_path;
  } cases[] = {
      {std::nullopt, exe.string()},
      {"/home/a/Apps/Kewo-1.0.1.AppImage", "/home/a/Apps/Kewo-1.0.1.AppImage"},
      {"", exe.string()},
      {"Kewo.AppImage", exe.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.appimage.value_or("(unset)"));
    if (c.appimage)
      ::setenv("APPIMAGE", c.appimage->c_str(), 1);
    else
      ::unsetenv("APPIMAGE");
    auto running = dl::running_program("Kewo");
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(running->product_name, "Kewo");
    EXPECT_EQ(running->program_path, c.want_path);
    EXPECT_EQ(running->entry_file_name, entry_name);
  }
}

}  // namespace
