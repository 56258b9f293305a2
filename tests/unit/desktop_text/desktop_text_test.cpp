#include "src/desktop_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

const std::string kThumb = "\xF0\x9F\x91\x8D";  // U+1F44D, four bytes
const std::string kNbsp = "\xC2\xA0";

TEST(TakeChars, CountsScalarValuesAndNeverCutsInsideOne) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  } cases[] = {
      {"", 5, ""},
      {"abc", 0, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a\xC3\xA9"
       "b",
       2, "a\xC3\xA9"},
      {repeat(kThumb, 3), 2, repeat(kThumb, 2)},
      {repeat(kThumb, 2), 7, repeat(kThumb, 2)},
      // A family emoji is five code points joined by U+200D.
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 2, "\xF0\x9F\x91\xA8\xE2\x80\x8D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.n));
    EXPECT_EQ(kewo::take_chars(c.text, c.n), c.want);
  }
}

TEST(SanitizeTrayLabel, Table) {
  const std::string def = "Open Kewo";
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  } cases[] = {
      {"empty", "", def},
      {"blanks only", " \t  \xE3\x80\x80" + kNbsp, def},
      {"controls only", "\x01\x1F\x7F\xC2\x80\xC2\x85\xC2\x9F", def},
      {"plain", "Ouvrir Kewo", "Ouvrir Kewo"},
      {"outer blanks trimmed", "  Öffnen  ", "Öffnen"},
      {"70 characters", repeat("a", 70), repeat("a", 64)},
      {"70 characters after a blank", " " + repeat("b", 69), repeat("b", 64)},
      {"cut lands after a blank", repeat("x", 63) + " and more", repeat("x", 63)},
      {"tab inside joins", "Open\tKewo", "OpenKewo"},
      {"line break inside joins", "Quit\r\nKewo", "QuitKewo"},
      {"DEL and C1 inside",
       "a\x7F"
       "b\xC2\x80"
       "c\xC2\x9F"
       "d",
       "abcd"},
      {"no-break space stays", "Open" + kNbsp + "Kewo", "Open" + kNbsp + "Kewo"},
      {"first code point past C1 stays",
       "\xC2\xA1"
       "x",
       "\xC2\xA1"
       "x"},
      {"control between blanks at the end", "Hi \x01 ", "Hi"},
      {"emoji count one each", repeat(kThumb, 70), repeat(kThumb, 64)},
      {"ill-formed byte",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kewo::sanitize_tray_label(c.text, def), c.want);
  }
  EXPECT_EQ(kewo::sanitize_tray_label("", "Quit Kewo"), "Quit Kewo");
}

TEST(Unread, LabelAndTooltip) {
  struct Case {
    std::uint32_t count;
    std::optional<std::string> label;
    std::string tooltip;
  } cases[] = {
      {0, std::nullopt, "Kewo"}, {1, "1", "Kewo (1)"},       {10, "10", "Kewo (10)"},
      {99, "99", "Kewo (99)"},   {100, "99+", "Kewo (99+)"}, {4294967295u, "99+", "Kewo (99+)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(kewo::unread_label(c.count), c.label);
    EXPECT_EQ(kewo::unread_tooltip(c.count), c.tooltip);
  }
}

TEST(NotifyTexts, CutsToLimitsAndChangesNothingElse) {
  struct Case {
    const char* what;
    std::string title, body, want_title, want_body;
  } cases[] = {
      {"201-character title", repeat("t", 201), "b", repeat("t", 200), "b"},
      {"500-character body unchanged", "t", repeat("b", 500), "t", repeat("b", 500)},
      {"501-character body", "t", repeat("b", 501), "t", repeat("b", 500)},
      {"emoji title", repeat(kThumb, 201), "", repeat(kThumb, 200), ""},
      {"blanks and controls kept", " \tHi\n ", "\x01 x ", " \tHi\n ", "\x01 x "},
      {"empty stays empty", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = kewo::notify_texts(c.title, c.body);
    EXPECT_EQ(got.title, c.want_title);
    EXPECT_EQ(got.body, c.want_body);
  }
}

TEST(OpenExternalAllowed, Table) {
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://kewo.example/path?q=1#f", true},
      {"http://kewo.example", true},
      {"HTTPS://KEWO.EXAMPLE/Path", true},
      {"HtTp://kewo.example/", true},
      {"mailto:someone@kewo.example", true},
      {"MAILTO:someone@kewo.example?subject=hi", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"ftp://kewo.example/file", false},
      {"tel:+123456", false},
      {"data:text/html,hi", false},
      {"kewo://invite/abc", false},
      {"/relative/path", false},
      {"relative", false},
      {"//kewo.example/", false},
      {"", false},
      {"https://user@kewo.example/", false},
      {"https://user:secret@kewo.example/", false},
      {"https://:secret@kewo.example/", false},
      {"https://kewo.example:99999/", false},
      {"https://", false},
      // Characters the parser drops but a launcher would see: " https:..."
      // is a relative file path to gio.
      {" https://kewo.example/../../../../etc/passwd", false},
      {"https://kewo.example/ ", false},
      {std::string("\x01https://kewo.example/"), false},
      {"https://kewo.example/\n", false},
      {"https://kewo.\texample/", false},
      {"https://kewo.example/a\r\nb", false},
      {"https://kewo.example/a%20b", true},
      {"https://kewo.example/a b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(kewo::open_external_allowed(c.url), c.allowed);
  }
}

TEST(OpenExternalAllowed, ByteLimit) {
  const std::string head = "https://kewo.example/";
  const std::string at_limit = head + std::string(kewo::MAX_EXTERNAL_URL_LENGTH - head.size(), 'a');
  ASSERT_EQ(at_limit.size(), 2048u);
  EXPECT_TRUE(kewo::open_external_allowed(at_limit));
  EXPECT_FALSE(kewo::open_external_allowed(at_limit + "a"));
  // Bytes, not characters: 2048 bytes of two-byte letters is half as many.
  const std::string wide = head + repeat("\xC3\xA9", (kewo::MAX_EXTERNAL_URL_LENGTH - head.size()) / 2 + 1);
  EXPECT_GT(wide.size(), 2048u);
  EXPECT_FALSE(kewo::open_external_allowed(wide));
}

}  // namespace
