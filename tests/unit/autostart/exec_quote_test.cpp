/*
 * Checks the text of an autostart entry without touching the file system. exec_quote prepares a
 * single path or argument for the Exec line, and entry_text builds the whole entry, with the path
 * and each argument quoted on their own and joined by spaces.
 */
#include <gtest/gtest.h>

#include "platform/plugins/autostart/autostart.hpp"

namespace platform::autostart {
namespace {

struct QuoteCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(ExecQuote, Table) {
  // A reserved character puts the whole text in double quotes; a percent sign is doubled but needs
  // no quotes by itself. A backslash becomes four, since quoting doubles it and the string escape
  // doubles both again. For the same reason a dollar gets two backslashes in front.
  const QuoteCase cases[] = {
      {"plain path", "/usr/bin/kewo", "/usr/bin/kewo"},
      {"plain argument", "--hidden", "--hidden"},
      {"empty", "", ""},
      {"percent without reserved", "/opt/100%/kewo", "/opt/100%%/kewo"},
      {"space", "/opt/My Apps/kewo", "\"/opt/My Apps/kewo\""},
      {"percent with reserved", "/a b/%u", "\"/a b/%%u\""},
      {"tab", "a\tb", "\"a\\tb\""},
      {"line feed", "a\nb", "\"a\\nb\""},
      {"carriage return", "a\rb", "\"a\\rb\""},
      {"double quote", "a\"b", "\"a\\\\\"b\""},
      {"dollar", "a$b", "\"a\\\\$b\""},
      {"backquote", "a`b", "\"a\\\\`b\""},
      {"backslash", "a\\b", "\"a\\\\\\\\b\""},
      {"apostrophe", "a'b", "\"a'b\""},
      {"greater", "a>b", "\"a>b\""},
      {"less", "a<b", "\"a<b\""},
      {"tilde", "~/kewo", "\"~/kewo\""},
      {"bar", "a|b", "\"a|b\""},
      {"ampersand", "a&b", "\"a&b\""},
      {"semicolon", "a;b", "\"a;b\""},
      {"asterisk", "a*b", "\"a*b\""},
      {"question", "a?b", "\"a?b\""},
      {"hash", "a#b", "\"a#b\""},
      {"parentheses", "a(b)", "\"a(b)\""},
      {"all escapes at once", "\"$`\\%\t", "\"\\\\\"\\\\$\\\\`\\\\\\\\%%\\t\""},
      {"not reserved: equals, comma, unicode", "a=b,c/é", "a=b,c/é"},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_quote(c.in), c.out) << c.name;
}

TEST(EntryText, EightLinesByteForByte) {
  EXPECT_EQ(entry_text("Kewo", "/usr/bin/kewo-desktop", {"--hidden"}),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Kewo\n"
            "Comment=Kewo startup script\n"
            "Exec=/usr/bin/kewo-desktop --hidden\n"
            "StartupNotify=false\n"
            "Terminal=false");
}

TEST(EntryText, ExecLineQuotesPathAndEachArgument) {
  const std::string text = entry_text("Kewo", "/home/u/My Apps/Kewo 100%.AppImage", {"--hidden", "a b", "50%"});
  // The line feeds at both ends pin the complete line: "50%" becomes 50%% without quotes, while "a
  // b" gets them.
  EXPECT_NE(text.find("\nExec=\"/home/u/My Apps/Kewo 100%%.AppImage\" --hidden \"a b\" 50%%\n"), std::string::npos)
      << text;
}

TEST(EntryText, NoArguments) {
  const std::string text = entry_text("Kewo", "/usr/bin/kewo", {});
  // The line feed right after the path shows that no space is left behind when there are no
  // arguments.
  EXPECT_NE(text.find("\nExec=/usr/bin/kewo\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace platform::autostart
