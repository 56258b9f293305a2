#include "platform/plugins/deep_link/deep_link.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace dl = platform::deep_link;
using Links = std::vector<std::string>;

// Reads an Exec line back the way a desktop does: the key file's string
// unescaping, "%%" and "%u" expanded, then the shell-like word splitting.
std::optional<Links> launch_argv(const std::string& exec_line_value, const std::string& link) {
  const std::string data = "[Desktop Entry]\nExec=" + exec_line_value + "\n";
  GKeyFile* file = g_key_file_new();
  std::optional<Links> out;
  if (g_key_file_load_from_data(file, data.data(), data.size(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr)) {
      std::string expanded;
      for (const char* p = exec; *p; ++p) {
        if (*p != '%') {
          expanded += *p;
          continue;
        }
        ++p;
        if (*p == '%') {
          expanded += '%';
        } else if (*p == 'u') {
          gchar* quoted = g_shell_quote(link.c_str());
          expanded += quoted;
          g_free(quoted);
        } else {
          break;
        }
      }
      gint argc = 0;
      gchar** argv = nullptr;
      if (g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr)) {
        out = Links(argv, argv + argc);
        g_strfreev(argv);
      }
      g_free(exec);
    }
  }
  g_key_file_free(file);
  return out;
}

// The Desktop Entry Specification's own reading of an Exec value (after the
// key file's unescaping), stricter than GLib: inside double quotes, '"', '`',
// '$' and '\\' must be escaped with a backslash and nothing else may be;
// "%%" is a literal "%". Nothing when the value breaks a rule.
std::optional<Links> strict_exec_argv(std::string_view value) {
  Links args;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (value[i] == '"') {
      for (++i;; ++i) {
        if (i >= value.size()) return std::nullopt;
        const char c = value[i];
        if (c == '"') break;
        if (c == '`' || c == '$') return std::nullopt;
        if (c == '\\') {
          if (++i >= value.size() || std::string_view("\"`$\\").find(value[i]) == std::string_view::npos)
            return std::nullopt;
          arg += value[i];
        } else if (c == '%') {
          if (++i >= value.size() || value[i] != '%') return std::nullopt;  // no field codes inside quotes
          arg += '%';
        } else {
          arg += c;
        }
      }
      ++i;
      if (i < value.size() && value[i] != ' ') return std::nullopt;
    } else {
      while (i < value.size() && value[i] != ' ') arg += value[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

TEST(ExecCommand, EveryPathStaysOneArgument) {
  const std::string link = "kewo://join/a b?c=$HOME&d=`id`";
  const char* paths[] = {
      "/usr/bin/kewo-desktop",
      "/opt/Kewo Desktop/kewo-desktop",
      "/home/a/My \"Kewo\" App/kewo-desktop",
      "/home/a/it's/kewo",
      "/home/a/$HOME/$(id)/kewo",
      "/home/a/`id`/kewo",
      "/home/a/back\\slash\\\\two/kewo",
      "/home/a/100%/%u %f %%/kewo",
      "/home/a/semi;colon&amp|pipe>gt<lt*star?#hash~/kewo",
      "/home/a/tab\there/kewo",
      " /leading blank",
      "/trailing blank ",
      "/home/a/\xC3\xBC"
      "ber/\xE6\x97\xA5\xE6\x9C\xAC/kewo",
      "/home/a/\"\"\"/\\\"/kewo",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto command = dl::exec_command(path);
    ASSERT_TRUE(command) << command.error();
    EXPECT_TRUE(command->starts_with('"'));
    EXPECT_TRUE(command->ends_with("\" %u"));
    const std::string value = dl::escape_value(*command);
    EXPECT_EQ(value.find('\n'), std::string::npos);
    EXPECT_EQ(launch_argv(value, link), (Links{path, link}));
    EXPECT_EQ(strict_exec_argv(*command), (Links{path, "%u"}));
  }
}

TEST(ExecCommand, ExactText) {
  struct Case {
    std::string path;
    std::string command;  // the key's value
    std::string line;     // as written in the file
  } cases[] = {
      {"/usr/bin/kewo", "\"/usr/bin/kewo\" %u", "\"/usr/bin/kewo\" %u"},
      {"/a b/\"q\"/k", "\"/a b/\\\"q\\\"/k\" %u", "\"/a b/\\\\\"q\\\\\"/k\" %u"},
      {"/a\\b", "\"/a\\\\b\" %u", "\"/a\\\\\\\\b\" %u"},
      {"/$x/`y`", "\"/\\$x/\\`y\\`\" %u", "\"/\\\\$x/\\\\`y\\\\`\" %u"},
      {"/100%", "\"/100%%\" %u", "\"/100%%\" %u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto command = dl::exec_command(c.path);
    ASSERT_TRUE(command);
    EXPECT_EQ(*command, c.command);
    EXPECT_EQ(dl::escape_value(*command), c.line);
  }
}

TEST(ExecCommand, RefusesWhatCannotBeWritten) {
  struct Case {
    std::string path;
    const char* error_part;
  } cases[] = {
      {"/a\nb/kewo", "line break"},
      {"/a\rb/kewo", "line break"},
      {"/a\nExec=/bin/sh", "line break"},
      {std::string("/a\0b", 4), "control character"},
      {"/a\x1b[31m/kewo", "control character"},
      {"/a\x7f/kewo", "control character"},
      {"/a\xFF/kewo", "not UTF-8"},
      {"", "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto command = dl::exec_command(c.path);
    ASSERT_FALSE(command);
    EXPECT_NE(command.error().find(c.error_part), std::string::npos) << command.error();
  }
}

TEST(EntryText, SevenLines) {
  EXPECT_EQ(dl::entry_text("Kewo", "\"/usr/bin/kewo\" %u", "x-scheme-handler/kewo"),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Kewo\n"
            "Exec=\"/usr/bin/kewo\" %u\n"
            "Terminal=false\n"
            "MimeType=x-scheme-handler/kewo\n"
            "NoDisplay=true\n");
  // A product name cannot add lines either.
  EXPECT_EQ(dl::entry_text("A\nExec=x", "c", "m"),
            "[Desktop Entry]\nType=Application\nName=A\\nExec=x\nExec=c\nTerminal=false\nMimeType=m\nNoDisplay=true\n");
}

TEST(MimeTypesWith, TypeFirstThenTheEarlierValues) {
  const std::string t = "x-scheme-handler/kewo";
  struct Case {
    std::string current;
    std::optional<std::string> want;
  } cases[] = {
      {"", t + ";"},
      {"text/plain", t + ";text/plain;"},
      {"text/plain;", t + ";text/plain;"},
      {"a/b;c/d", t + ";a/b;c/d;"},
      {"a/b;;c/d;", t + ";a/b;c/d;"},
      {";", t + ";"},
      {"x-scheme-handler/kewox;", t + ";x-scheme-handler/kewox;"},
      {"X-Scheme-Handler/Kewo;", t + ";X-Scheme-Handler/Kewo;"},
      {t, std::nullopt},
      {t + ";", std::nullopt},
      {"a/b;" + t + ";c/d", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current);
    EXPECT_EQ(dl::mime_types_with(c.current, t), c.want);
  }
}

TEST(ParseConfig, Table) {
  using nlohmann::json;
  struct Case {
    const char* what;
    json section;
    std::optional<std::vector<std::string>> schemes;  // nullopt: no configuration
    bool error = false;
  } cases[] = {
      {"the shell's configuration", json::parse(R"({"desktop":{"schemes":["kewo"]}})"), Links{"kewo"}},
      {"other platforms ignored",
       json::parse(R"({"mobile":[{"host":"x"}],"windows":5,"desktop":{"schemes":["kewo","kewo-dev"]}})"),
       Links{"kewo", "kewo-dev"}},
      {"lower-cased", json::parse(R"({"desktop":{"schemes":["KeWo"]}})"), Links{"kewo"}},
      {"no section", json(nullptr), std::nullopt},
      {"no desktop key", json::object(), Links{}},
      {"no schemes", json::parse(R"({"desktop":{}})"), Links{}},
      {"not an object", json::array(), std::nullopt, true},
      {"desktop not an object", json::parse(R"({"desktop":["kewo"]})"), std::nullopt, true},
      {"schemes not an array", json::parse(R"({"desktop":{"schemes":"kewo"}})"), std::nullopt, true},
      {"a number", json::parse(R"({"desktop":{"schemes":["kewo",1]}})"), std::nullopt, true},
      {"a blank", json::parse(R"({"desktop":{"schemes":["ke wo"]}})"), std::nullopt, true},
      {"a line break", json::parse(R"({"desktop":{"schemes":["kewo\nExec=x"]}})"), std::nullopt, true},
      {"a digit first", json::parse(R"({"desktop":{"schemes":["1kewo"]}})"), std::nullopt, true},
      {"empty", json::parse(R"({"desktop":{"schemes":[""]}})"), std::nullopt, true},
      {"a colon", json::parse(R"({"desktop":{"schemes":["kewo:"]}})"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = dl::parse_config(c.section);
    ASSERT_EQ(!config, c.error);
    if (c.error) continue;
    ASSERT_EQ(config->has_value(), c.schemes.has_value());
    if (c.schemes) {
      EXPECT_EQ((*config)->schemes, *c.schemes);
    }
  }
}

struct Sent {
  std::string event;
  std::string payload;
  bool operator==(const Sent&) const = default;
};

TEST(DeepLink, CurrentLinksAndTheEvent) {
  struct Case {
    const char* what;
    Links args;
    std::optional<Links> current;
  } cases[] = {
      {"one kewo link", {"prog", "kewo://join/a"}, Links{"kewo://join/a"}},
      {"its serialization", {"prog", "KEWO://Join/a b"}, Links{"kewo://Join/a%20b"}},
      {"a second configured scheme", {"prog", "kewo-dev:x"}, Links{"kewo-dev:x"}},
      {"not a configured scheme", {"prog", "https://kewo.example/"}, std::nullopt},
      {"two arguments", {"prog", "kewo://a", "kewo://b"}, std::nullopt},
      {"a flag and a link", {"prog", "--hidden", "kewo://a"}, std::nullopt},
      {"program path only", {"prog"}, std::nullopt},
      {"nothing", {}, std::nullopt},
      {"not a URL", {"prog", "kewo"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // At start nobody listens yet.
    dl::DeepLink at_start(dl::Config{{"kewo", "kewo-dev"}});
    at_start.start(c.args);
    EXPECT_EQ(at_start.current_links(), c.current);

    dl::DeepLink running(dl::Config{{"kewo", "kewo-dev"}});
    std::vector<Sent> sent;
    running.set_emit([&](const std::string& e, const std::string& p) { sent.push_back({e, p}); });
    running.handle_second_instance(c.args);
    EXPECT_EQ(running.current_links(), c.current);
    std::vector<Sent> want;
    if (c.current) want.push_back({"deep-link://new-url", nlohmann::json(*c.current).dump()});
    EXPECT_EQ(sent, want);
  }
}

TEST(DeepLink, ASecondLaunchReplacesTheCurrentLink) {
  dl::DeepLink plugin(dl::Config{{"kewo"}});
  plugin.start({"prog", "kewo://first"});
  plugin.handle_second_instance({"prog", "kewo://second"});
  EXPECT_EQ(plugin.current_links(), Links{"kewo://second"});
  plugin.handle_second_instance({"prog"});
  EXPECT_EQ(plugin.current_links(), Links{"kewo://second"});
}

TEST(HandlerEntryPath, RefusesNamesThatCouldEscape) {
  const char* bad[] = {"",
                       "../x-handler.desktop",
                       "a/b-handler.desktop",
                       "-x-handler.desktop",
                       "a\nb-handler.desktop",
                       "a;b-handler.desktop",
                       "\xFF-handler.desktop"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    dl::HandlerProgram program{"Kewo", "/usr/bin/kewo", name};
    EXPECT_FALSE(dl::handler_entry_path(program));
    EXPECT_FALSE(dl::register_scheme(program, "kewo"));
  }
}

}  // namespace
