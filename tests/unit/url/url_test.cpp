// What the web-platform-tests data leaves out: raw bytes, the accessor
// contract others code against, the percent-encode sets the parser itself
// does not use, big inputs and parsing from several threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/url/url.hpp"
#include "tests/unit/url/url_checks.hpp"

namespace {

using platform::url::EncodeSet;
using platform::url::parse;
using platform::url::percent_decode;
using platform::url::percent_encode;

struct HrefCase {
  std::string input;
  const char* href;  // nullptr: must fail
};

void expect_hrefs(const std::vector<HrefCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << testing::PrintToString(c.input));
    const auto u = parse(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(u) << "parsed to " << u->href();
      continue;
    }
    ASSERT_TRUE(u);
    EXPECT_EQ(u->href(), c.href);
    EXPECT_EQ(url_checks::reassemble(*u), u->href());
    EXPECT_EQ(url_checks::reparse_difference(*u), "");
  }
}

TEST(UrlBytes, IllFormedUtf8IsReplacedBeforeTabsAndNewlinesGo) {
  using namespace std::string_literals;
  expect_hrefs({
      // A lone lead byte, a lone continuation byte, an overlong form and an
      // encoded surrogate each become U+FFFD, which is then percent-encoded.
      {"https://h/\xC3", "https://h/%EF%BF%BD"},
      {"https://h/\x80x", "https://h/%EF%BF%BDx"},
      {"https://h/\xC0\xAF", "https://h/%EF%BF%BD%EF%BF%BD"},
      {"https://h/\xED\xA0\x80", "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      // A tab between the halves of "é" does not join them.
      {"https://h/\xC3\t\xA9", "https://h/%EF%BF%BD%EF%BF%BD"},
      {"https://h/\xC3\xA9", "https://h/%C3%A9"},
      // Bytes in the query and fragment, and in an opaque path.
      {"https://h/?\xFF#\xFE", "https://h/?%EF%BF%BD#%EF%BF%BD"},
      {"sc:\xF4\x90\x80\x80", "sc:%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      // NUL inside is encoded, NUL at the ends is stripped with the other C0 controls.
      {"\0\x1F https://h/a\0b \0"s, "https://h/a%00b"},
      // Ill-formed bytes in a domain make it fail; in an opaque host they are encoded.
      {"https://\xFF/", nullptr},
      {"https://%FF/", nullptr},
      {"sc://\xFF/", "sc://%EF%BF%BD/"},
  });
}

TEST(UrlBytes, EveryShortByteStringIsHandled) {
  // Every one- and two-byte input, alone and after a scheme or against a
  // base: no crash, and whatever parses is stable.
  const auto base = parse("https://h/a/b?q#f");
  ASSERT_TRUE(base);
  const std::string prefixes[] = {"", "https://", "file:", "sc:", "sc://"};
  int parsed = 0;
  for (int a = 0; a < 256; ++a) {
    for (int b = -1; b < 256; ++b) {
      std::string tail(1, static_cast<char>(a));
      if (b >= 0) tail.push_back(static_cast<char>(b));
      for (const auto& prefix : prefixes) {
        for (const auto* against : {static_cast<const platform::url::Url*>(nullptr), &*base}) {
          const auto u = parse(prefix + tail, against);
          if (!u) continue;
          ++parsed;
          ASSERT_EQ(url_checks::reassemble(*u), u->href()) << testing::PrintToString(prefix + tail);
          ASSERT_EQ(url_checks::reparse_difference(*u), "") << testing::PrintToString(prefix + tail);
        }
      }
    }
  }
  EXPECT_GT(parsed, 0);
}

TEST(UrlAccessors, NullAndEmptyAreKeptApart) {
  struct Case {
    const char* input;
    bool has_host;
    const char* host;
    std::optional<std::uint16_t> port;
    const char* pathname;
    bool opaque;
    std::optional<std::string_view> query, fragment;
    bool special;
  };
  const Case cases[] = {
      {"https://h/", true, "h", std::nullopt, "/", false, std::nullopt, std::nullopt, true},
      {"https://h:443/", true, "h", std::nullopt, "/", false, std::nullopt, std::nullopt, true},
      {"https://h:0443/", true, "h", std::nullopt, "/", false, std::nullopt, std::nullopt, true},
      {"https://h:80/", true, "h", 80, "/", false, std::nullopt, std::nullopt, true},
      {"http://h:65535/", true, "h", 65535, "/", false, std::nullopt, std::nullopt, true},
      {"https://h/?#", true, "h", std::nullopt, "/", false, "", "", true},
      {"https://h/p?a=1#x", true, "h", std::nullopt, "/p", false, "a=1", "x", true},
      {"https://[::1]:8080/", true, "[::1]", 8080, "/", false, std::nullopt, std::nullopt, true},
      {"file:///tmp/x", true, "", std::nullopt, "/tmp/x", false, std::nullopt, std::nullopt, true},
      {"file://localhost/tmp", true, "", std::nullopt, "/tmp", false, std::nullopt, std::nullopt, true},
      {"sc://h", true, "h", std::nullopt, "", false, std::nullopt, std::nullopt, false},
      {"sc:///p", true, "", std::nullopt, "/p", false, std::nullopt, std::nullopt, false},
      {"sc:/p", false, "", std::nullopt, "/p", false, std::nullopt, std::nullopt, false},
      // A path whose first segment is empty, without a host, serializes
      // with "/." in front; the pathname does not carry it.
      {"sc:/.//p", false, "", std::nullopt, "//p", false, std::nullopt, std::nullopt, false},
      {"mailto:a@b.example?subject=x", false, "", std::nullopt, "a@b.example", true, "subject=x", std::nullopt, false},
      {"kewo://join/abc?x=1", true, "join", std::nullopt, "/abc", false, "x=1", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = parse(c.input);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->has_host(), c.has_host);
    EXPECT_EQ(u->host(), c.host);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->pathname(), c.pathname);
    EXPECT_EQ(u->has_opaque_path(), c.opaque);
    EXPECT_EQ(u->query(), c.query);
    EXPECT_EQ(u->fragment(), c.fragment);
    EXPECT_EQ(u->is_special(), c.special);
  }
}

TEST(UrlAccessors, CredentialsAndSchemeForTheExternalOpener) {
  struct Case {
    const char* input;
    const char* scheme;
    const char* username;
    const char* password;
  };
  const Case cases[] = {
      {"HTTPS://example.org/", "https", "", ""},
      {"https://user@example.org/", "https", "user", ""},
      {"https://:secret@example.org/", "https", "", "secret"},
      {"https://us er:p@ss@example.org/", "https", "us%20er", "p%40ss"},
      {"mailto:user@example.org", "mailto", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = parse(c.input);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme(), c.scheme);
    EXPECT_EQ(u->username(), c.username);
    EXPECT_EQ(u->password(), c.password);
  }
}

TEST(UrlSerialization, DeepLinkForms) {
  expect_hrefs({
      {"HTTPS://Kewo.EXAMPLE:443/a/./b/../c?x#y", "https://kewo.example/a/c?x#y"},
      {"https://b\xC3\xBC\x63her.example/", "https://xn--bcher-kva.example/"},
      {"https://kewo.example:8443/", "https://kewo.example:8443/"},
      {"https://kewo.example/a b/%7e", "https://kewo.example/a%20b/%7e"},
      {"KEWO://Join/Group?id=1", "kewo://Join/Group?id=1"},
      {"kewo:join", "kewo:join"},
      {"https://kewo.example:65536/", nullptr},
      {"https://kewo.example:-1/", nullptr},
      {"https://user@/", nullptr},
  });
}

TEST(UrlOrigin, Forms) {
  struct Case {
    const char* input;
    const char* origin;
  };
  const Case cases[] = {
      {"https://Example.org:443/x", "https://example.org"},
      {"http://example.org:8080/", "http://example.org:8080"},
      {"ws://[::1]:81/", "ws://[::1]:81"},
      {"kewoapp://localhost/index.html", "null"},
      {"file:///etc/passwd", "null"},
      {"blob:https://example.org:443/uuid", "https://example.org"},
      {"blob:ftp://example.org/uuid", "null"},
      {"blob:blob:https://example.org/", "null"},
      {"data:text/plain,x", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto u = parse(c.input);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->origin(), c.origin);
  }
}

TEST(UrlLimits, LargeInputs) {
  // A long path, a port written with very many leading zeros, a deep run of
  // ".." segments and hosts whose numbers are far beyond 32 bits.
  const std::string segment(1 << 20, 'a');
  auto u = parse("https://h/" + segment + "/?" + segment + "#" + segment);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathname().size(), segment.size() + 2);
  EXPECT_EQ(url_checks::reassemble(*u), u->href());

  u = parse("https://h:" + std::string(100000, '0') + "8080/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->port(), 8080);
  EXPECT_FALSE(parse("https://h:" + std::string(30, '9') + "/"));

  std::string climb = "https://h/a";
  for (int i = 0; i < 100000; ++i) climb += "/..";
  u = parse(climb + "/b");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->href(), "https://h/b");

  EXPECT_FALSE(parse("https://" + std::string(40, '9') + "/"));
  EXPECT_FALSE(parse("https://0x" + std::string(40, 'f') + "/"));
  EXPECT_FALSE(parse("https://1.2.3.0x" + std::string(40, '0') + "100/"));
  u = parse("https://0x" + std::string(40, '0') + "7f.1/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host(), "127.0.0.1");
}

TEST(UrlThreads, ParallelParsesAgreeWithSerialOnes) {
  // ICU's UTS #46 object is shared and each thread has its own scratch; a
  // mix of ASCII, IDNA, IPv4, IPv6 and relative inputs from eight threads
  // must give exactly what one thread gives.
  const std::vector<std::string> inputs = {
      "https://faß.ExAmPlE/",
      "https://b\xC3\xBC\x63her.example/a/../b",
      "http://0x7f.1/",
      "http://[1:0::]/",
      "../x?y#z",
      "https://\xE2\x80\x8D.example/",
      "http://xn--zca.xn--zca/",
      "file:///C|/a",
      "sc://\xF0\x9F\x92\xA9/",
      "http://\xEF\xBC\x90\xEF\xBC\xB8\x63\x30.1/",
  };
  const auto base = parse("https://base.example/dir/file");
  ASSERT_TRUE(base);
  std::vector<std::string> expected;
  for (const auto& in : inputs) {
    const auto u = parse(in, &*base);
    expected.push_back(u ? u->href() : "<failure>");
  }
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          const auto u = parse(inputs[(i + static_cast<std::size_t>(t)) % inputs.size()], &*base);
          const std::string got = u ? u->href() : "<failure>";
          if (got != expected[(i + static_cast<std::size_t>(t)) % inputs.size()]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(PercentEncoding, EachSetEncodesExactlyItsPrintableAscii) {
  // Besides these, every set encodes C0 controls, DEL and all non-ASCII.
  struct Case {
    EncodeSet set;
    const char* printable;  // the printable ASCII characters in the set
  };
  const Case cases[] = {
      {EncodeSet::C0Control, ""},
      {EncodeSet::Fragment, " \"<>`"},
      {EncodeSet::Query, " \"#<>"},
      {EncodeSet::SpecialQuery, " \"#'<>"},
      {EncodeSet::Path, " \"#<>?^`{}"},
      {EncodeSet::Userinfo, " \"#/:;<=>?@[\\]^`{|}"},
      {EncodeSet::Component, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
      {EncodeSet::FormUrlencoded, " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.set));
    std::string encoded_chars;
    for (char ch = 0x20; ch < 0x7F; ++ch) {
      const std::string out = percent_encode(std::string(1, ch), c.set);
      if (out != std::string(1, ch)) {
        char want[4];
        std::snprintf(want, sizeof want, "%%%02X", static_cast<unsigned>(ch));
        EXPECT_EQ(out, want);
        encoded_chars.push_back(ch);
      }
    }
    EXPECT_EQ(encoded_chars, c.printable);
    EXPECT_EQ(percent_encode(std::string("\x00\x1F\x7F", 3), c.set), "%00%1F%7F");
    EXPECT_EQ(percent_encode("\xC3\xA9\xFF", c.set), "%C3%A9%EF%BF%BD");
  }
}

TEST(PercentEncoding, DecodeKeepsWhatIsNotAnEscape) {
  const std::pair<std::string, std::string> cases[] = {
      {"%41%62%2f", "Ab/"},   {"%", "%"},       {"%4", "%4"},
      {"%4G", "%4G"},         {"%%41", "%A"},   {"a%00b", std::string("a\0b", 3)},
      {"%C3%A9", "\xC3\xA9"}, {"100%", "100%"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
