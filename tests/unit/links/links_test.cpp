#include "src/links.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using kewo::LinkRules;
using kewo::PendingLinks;
using Links = std::vector<std::string>;

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// A kewo link of exactly n bytes that the parser leaves as it is.
std::string kewo_link_of(std::size_t n) {
  std::string head = "kewo://join/";
  return head + repeat('a', n - head.size());
}

const std::string kNbsp = "\xC2\xA0";
const std::string kIdeographicSpace = "\xE3\x80\x80";

struct LinkCase {
  const char* what;
  std::string input;
  std::optional<std::string> want;
};

void check_cases(const LinkRules& rules, const std::vector<LinkCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.input);
    EXPECT_EQ(rules.parse_link(c.input), c.want);
  }
}

TEST(ParseLink, LengthIsCountedInBytesAfterTrimming) {
  const std::string at_limit = kewo_link_of(512);
  const std::string over = kewo_link_of(513);
  ASSERT_EQ(at_limit.size(), kewo::MAX_LINK_LENGTH);
  check_cases(LinkRules{},
              {
                  {"512 bytes", at_limit, at_limit},
                  {"513 bytes", over, std::nullopt},
                  {"512 bytes with ASCII blanks around", " \t\n" + at_limit + "\r\n ", at_limit},
                  {"512 bytes with Unicode blanks around", kNbsp + kIdeographicSpace + at_limit + kNbsp, at_limit},
                  {"513 bytes with blanks around", "  " + over + "  ", std::nullopt},
                  // Multi-byte characters count as their bytes: 500 + 2 * 6 = 512.
                  {"512 bytes of which some are two-byte characters",
                   kewo_link_of(500) + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                   kewo_link_of(500) + "%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9%C3%A9"},
                  {"513 bytes of which some are two-byte characters",
                   kewo_link_of(501) + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", std::nullopt},
                  {"empty", "", std::nullopt},
                  {"blanks only", " \t" + kNbsp + kIdeographicSpace, std::nullopt},
              });
}

TEST(ParseLink, HostsSchemesPortsAndCredentials) {
  check_cases(
      LinkRules{},
      {
          {"site host", "https://kewo.example/", "https://kewo.example/"},
          {"www form", "https://www.kewo.example/add/contact?id=7", "https://www.kewo.example/add/contact?id=7"},
          {"app form", "https://app.kewo.example/join#group", "https://app.kewo.example/join#group"},
          {"no path gets one", "https://kewo.example", "https://kewo.example/"},
          {"other site", "https://evil.example/", std::nullopt},
          {"other sub-domain of the site", "https://api.kewo.example/", std::nullopt},
          {"deeper sub-domain", "https://a.www.kewo.example/", std::nullopt},
          {"site as a prefix", "https://kewo.example.evil/", std::nullopt},
          {"site as a suffix without the dot", "https://wwwkewo.example/", std::nullopt},
          {"trailing dot is another host", "https://kewo.example./", std::nullopt},
          {"http to the site", "http://kewo.example/", std::nullopt},
          {"ws", "wss://kewo.example/", std::nullopt},
          {"file", "file:///etc/passwd", std::nullopt},
          {"javascript", "javascript:alert(1)", std::nullopt},
          {"data", "data:text/html,<b>x</b>", std::nullopt},
          {"relative", "/join/abc", std::nullopt},
          {"not a URL", "join me", std::nullopt},
          {"explicit other port", "https://kewo.example:8443/", std::nullopt},
          {"port 80 over https", "https://kewo.example:80/", std::nullopt},
          {"default port written out", "https://kewo.example:443/a", "https://kewo.example/a"},
          {"default port with leading zeros", "https://www.kewo.example:0443/", "https://www.kewo.example/"},
          {"empty port", "https://kewo.example:/x", "https://kewo.example/x"},
          {"kewo keeps its port", "kewo://join:99/x", "kewo://join:99/x"},
          {"user name", "https://user@kewo.example/", std::nullopt},
          {"password only", "https://:secret@kewo.example/", std::nullopt},
          {"user name and password", "https://user:secret@kewo.example/", std::nullopt},
          {"kewo with user name", "kewo://user@join/abc", std::nullopt},
          {"kewo with password", "kewo://:pw@join/abc", std::nullopt},
          {"empty credentials are none", "https://@kewo.example/", "https://kewo.example/"},
          {"empty user and password are none", "https://:@kewo.example/", "https://kewo.example/"},
          {"kewo with anything", "kewo://join/group?id=1#x", "kewo://join/group?id=1#x"},
          {"kewo opaque", "kewo:add-contact?u=5", "kewo:add-contact?u=5"},
          {"kewo without host", "kewo:///path", "kewo:///path"},
          {"kewo empty", "kewo:", "kewo:"},
      });
}

TEST(ParseLink, QueuesTheSerializationNotTheInput) {
  check_cases(
      LinkRules{},
      {
          {"https scheme and host in capitals", "HTTPS://KEWO.EXAMPLE/Join/ABC", "https://kewo.example/Join/ABC"},
          {"www form in mixed case", "hTTps://WWW.Kewo.Example/x", "https://www.kewo.example/x"},
          {"kewo scheme in capitals, host kept as written", "KEWO://Join.Group/ABC", "kewo://Join.Group/ABC"},
          {"dot segments", "https://kewo.example/a/./b/../../c/", "https://kewo.example/c/"},
          {"encoded dot segments", "https://kewo.example/a/%2e%2E/b", "https://kewo.example/b"},
          {"dot segments in a kewo link", "kewo://join/a/../b/./c", "kewo://join/b/c"},
          {"backslashes in https are slashes", "https:\\\\kewo.example\\a\\b", "https://kewo.example/a/b"},
          {"percent-encoding", "https://kewo.example/a b/\xC3\xA4?q=\xC3\xBC x#\xC3\xB6 y",
           "https://kewo.example/a%20b/%C3%A4?q=%C3%BC%20x#%C3%B6%20y"},
          {"kewo percent-encoding", "kewo://join/a b?c\"d#e<f", "kewo://join/a%20b?c%22d#e%3Cf"},
          {"percent-encoded host is decoded", "https://kewo%2Eexample/", "https://kewo.example/"},
          {"tab and line break inside are removed", "https://kewo.exa\tmple/jo\nin", "https://kewo.example/join"},
          {"full-width host", "https://\xEF\xBD\x8B\xEF\xBD\x85\xEF\xBD\x97\xEF\xBD\x8F.example/",
           "https://kewo.example/"},
      });
}

TEST(ParseLink, InternationalSiteHost) {
  // The site host setting is in its ASCII form; links may spell it in Unicode.
  const LinkRules rules("xn--bcher-kva.example");
  check_cases(rules, {
                         {"Unicode form",
                          "https://b\xC3\xBC"
                          "cher.example/x",
                          "https://xn--bcher-kva.example/x"},
                         {"capitals in Unicode form",
                          "https://B\xC3\x9C"
                          "CHER.example/",
                          "https://xn--bcher-kva.example/"},
                         {"app form",
                          "https://app.b\xC3\xBC"
                          "cher.example/",
                          "https://app.xn--bcher-kva.example/"},
                         {"ASCII form", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
                         {"the default site is not this one", "https://kewo.example/", std::nullopt},
                         {"invalid punycode", "https://xn--a.example/", std::nullopt},
                     });
  check_cases(LinkRules{}, {{"IDN host elsewhere",
                             "https://b\xC3\xBC"
                             "cher.example/",
                             std::nullopt}});
}

TEST(ParseLink, RefusesBytesThatAreNotUtf8) {
  check_cases(LinkRules{}, {
                               {"lone continuation byte", "kewo://join/\x80", std::nullopt},
                               {"overlong slash", "kewo://join/\xC0\xAF", std::nullopt},
                               {"surrogate", "https://kewo.example/\xED\xA0\x80", std::nullopt},
                               {"truncated sequence", "kewo://join/\xE3\x80", std::nullopt},
                           });
}

TEST(IsAllowedHost, ExactBytesOnly) {
  const LinkRules rules("site.test");
  EXPECT_EQ(rules.allowed_hosts(), (std::array<std::string, 3>{"site.test", "www.site.test", "app.site.test"}));
  struct Case {
    std::string host;
    bool want;
  } cases[] = {
      {"site.test", true},
      {"www.site.test", true},
      {"app.site.test", true},
      {"SITE.test", false},
      {"site.test.", false},
      {" site.test", false},
      {"api.site.test", false},
      {"", false},
      {std::string("site.test\0", 10), false},
      {"www.www.site.test", false},
      {"site.tes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(rules.is_allowed_host(c.host), c.want);
  }
}

TEST(LinksFromArgs, SkipsTheProgramPathRefusedLinksAndBrokenText) {
  const LinkRules rules;
  struct Case {
    const char* what;
    Links args;
    Links want;
  } cases[] = {
      {"nothing", {}, {}},
      {"program path only", {"/usr/bin/kewo-desktop"}, {}},
      {"the first argument is never a link", {"kewo://first", "kewo://second"}, {"kewo://second"}},
      {"order kept, refused skipped",
       {"prog", "kewo://a", "--hidden", "http://kewo.example/", "https://app.kewo.example/b", "kewo://c"},
       {"kewo://a", "https://app.kewo.example/b", "kewo://c"}},
      {"not UTF-8 skipped", {"prog", "kewo://\xFF\xFE", "kewo://ok"}, {"kewo://ok"}},
      {"duplicates are left to the merge", {"prog", "kewo://a", "KEWO://a"}, {"kewo://a", "kewo://a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rules.links_from_args(c.args), c.want);
  }
}

std::string numbered(int i) { return "kewo://link/" + std::to_string(i); }

TEST(PendingLinks, SeventeenDistinctLinksLeaveTheSixteenNewest) {
  PendingLinks pending;
  Links dropped;
  for (int i = 1; i <= 17; ++i) {
    for (auto& d : pending.merge({numbered(i)})) dropped.push_back(d);
  }
  Links want;
  for (int i = 2; i <= 17; ++i) want.push_back(numbered(i));
  EXPECT_EQ(pending.snapshot(), want);
  EXPECT_EQ(dropped, Links{numbered(1)});
  // A link pushed out may come back, as the newest.
  EXPECT_EQ(pending.merge({numbered(1)}), Links{numbered(2)});
  EXPECT_EQ(pending.snapshot().back(), numbered(1));
}

TEST(PendingLinks, MergeKeepsArrivalOrderWithoutDuplicates) {
  struct Case {
    const char* what;
    std::vector<Links> merges;
    Links want;
  } cases[] = {
      {"a duplicate does not move",
       {{"kewo://a", "kewo://b", "kewo://c"}, {"kewo://a"}},
       {"kewo://a", "kewo://b", "kewo://c"}},
      {"duplicates within one call count",
       {{"kewo://a"}, {"kewo://b", "kewo://a", "kewo://b", "kewo://c"}},
       {"kewo://a", "kewo://b", "kewo://c"}},
      {"comparison is byte for byte", {{"kewo://a", "kewo://A", "kewo://a/"}}, {"kewo://a", "kewo://A", "kewo://a/"}},
      {"one big call keeps the last sixteen",
       {[] {
         Links l;
         for (int i = 0; i < 40; ++i) l.push_back(numbered(i % 20));
         return l;
       }()},
       [] {
         Links l;
         for (int i = 4; i < 20; ++i) l.push_back(numbered(i));
         return l;
       }()},
      {"empty merge changes nothing", {{"kewo://a"}, {}}, {"kewo://a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PendingLinks pending;
    for (const auto& m : c.merges) pending.merge(m);
    EXPECT_EQ(pending.snapshot(), c.want);
  }
}

TEST(PendingLinks, TakeEmptiesTheList) {
  PendingLinks pending;
  pending.merge({"kewo://a", "kewo://b"});
  EXPECT_EQ(pending.take(), (Links{"kewo://a", "kewo://b"}));
  EXPECT_EQ(pending.take(), Links{});
  // A link taken before is queued again when it arrives again.
  pending.merge({"kewo://a"});
  EXPECT_EQ(pending.take(), Links{"kewo://a"});
}

// Eight writers and one reader share one list. Every link is accounted for
// exactly once: taken, pushed out as oldest (reported by merge), or still
// queued at the end. Links of one writer keep their order.
TEST(PendingLinks, ConcurrentMergesAndTakesLoseNothing) {
  constexpr int kWriters = 8;
  constexpr int kTotal = 100'000;
  constexpr int kPerWriter = kTotal / kWriters;
  PendingLinks pending;
  std::vector<Links> dropped(kWriters);
  std::atomic<int> writers_left{kWriters};
  std::vector<Links> takes;
  std::size_t largest_take = 0;

  std::thread reader([&] {
    while (true) {
      const bool last = writers_left.load() == 0;
      Links got = pending.take();
      largest_take = std::max(largest_take, got.size());
      if (!got.empty()) takes.push_back(std::move(got));
      if (last) break;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::mt19937 random(static_cast<unsigned>(w));
      int i = 0;
      while (i < kPerWriter) {
        // Batches of one to four links, each link also repeated inside
        // the batch now and then.
        Links batch;
        const int n = std::min(kPerWriter - i, static_cast<int>(random() % 4) + 1);
        for (int k = 0; k < n; ++k, ++i) {
          batch.push_back("kewo://w" + std::to_string(w) + "/" + std::to_string(i));
          if (random() % 8 == 0) batch.push_back(batch.back());
        }
        for (auto& d : pending.merge(batch)) dropped[w].push_back(std::move(d));
      }
      writers_left.fetch_sub(1);
    });
  }
  for (auto& t : writers) t.join();
  reader.join();
  const Links rest = pending.take();

  std::map<std::string, int> seen;
  std::size_t taken = 0;
  std::vector<int> last_index(kWriters, -1);
  auto note = [&](const std::string& link) { ++seen[link]; };
  for (const auto& batch : takes) {
    EXPECT_LE(batch.size(), kewo::MAX_PENDING_LINKS);
    for (const auto& link : batch) {
      note(link);
      ++taken;
      // "kewo://w<w>/<i>": within one writer, taken in the order sent.
      const auto slash = link.find('/', 8);
      const int w = std::stoi(link.substr(8, slash - 8));
      const int i = std::stoi(link.substr(slash + 1));
      EXPECT_GT(i, last_index[w]) << link;
      last_index[w] = i;
    }
  }
  std::size_t pushed_out = 0;
  for (const auto& d : dropped) {
    pushed_out += d.size();
    for (const auto& link : d) note(link);
  }
  for (const auto& link : rest) note(link);
  EXPECT_LE(rest.size(), kewo::MAX_PENDING_LINKS);
  EXPECT_LE(largest_take, kewo::MAX_PENDING_LINKS);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kTotal));
  for (const auto& [link, count] : seen) {
    if (count != 1) ADD_FAILURE() << link << " accounted for " << count << " times";
  }
  EXPECT_EQ(taken + pushed_out + rest.size(), static_cast<std::size_t>(kTotal));
}

// Records what the shell's glue would do after a merge.
struct Shell {
  PendingLinks pending;
  std::vector<std::string> calls;
  bool emit_fails = false;

  kewo::LinkSink sink() {
    return {pending, [this] { calls.push_back("show"); },
            [this]() -> platform::Result<void> {
              calls.push_back("emit");
              if (emit_fails) return platform::fail("no window labelled `main`");
              return {};
            }};
  }
};

TEST(MergePendingLinks, ShowsAndEmitsAfterEveryMergeWithLinks) {
  struct Case {
    const char* what;
    std::vector<Links> merges;
    Links want_links;
    std::vector<std::string> want_calls;
  } cases[] = {
      {"one link", {{"kewo://a"}}, {"kewo://a"}, {"show", "emit"}},
      {"a duplicate still shows and emits",
       {{"kewo://a"}, {"kewo://a"}},
       {"kewo://a"},
       {"show", "emit", "show", "emit"}},
      {"an empty list does nothing", {{}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Shell shell;
    for (const auto& m : c.merges) kewo::links::merge_pending_links(shell.sink(), m);
    EXPECT_EQ(shell.pending.snapshot(), c.want_links);
    EXPECT_EQ(shell.calls, c.want_calls);
  }
}

TEST(MergePendingLinks, AFailingEventChangesNothing) {
  Shell shell;
  shell.emit_fails = true;
  kewo::links::merge_pending_links(shell.sink(), {"kewo://a"});
  kewo::links::merge_pending_links(shell.sink(), {"kewo://b"});
  EXPECT_EQ(shell.pending.snapshot(), (Links{"kewo://a", "kewo://b"}));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show", "emit", "show", "emit"}));
}

TEST(MergePendingLinks, EmptyCallbacksAreAllowed) {
  PendingLinks pending;
  kewo::links::merge_pending_links({pending, nullptr, nullptr}, {"kewo://a"});
  EXPECT_EQ(pending.snapshot(), Links{"kewo://a"});
}

TEST(OnDeepLinkUrls, QueuesOnlyWholeWellFormedEvents) {
  struct Case {
    const char* what;
    std::string payload;
    Links want;
  } cases[] = {
      {"two links", R"(["kewo://a","https://kewo.example/x"])", {"kewo://a", "https://kewo.example/x"}},
      {"white space around the array", " \n\t[\"kewo://a\"] \r\n", {"kewo://a"}},
      {"serialization, not input", R"(["  KEWO://Join/a b  "])", {"kewo://Join/a%20b"}},
      {"refused URLs are left out", R"(["http://kewo.example/","kewo://b","https://x.example/"])", {"kewo://b"}},
      {"one string is not a URL", R"(["kewo://a","not a url","kewo://b"])", {}},
      {"a relative reference is not a URL", R"(["kewo://a","/join"])", {}},
      {"a number element", R"(["kewo://a",5])", {}},
      {"a null element", R"(["kewo://a",null])", {}},
      {"a nested array", R"(["kewo://a",["kewo://b"]])", {}},
      {"an object", R"({"url":"kewo://a"})", {}},
      {"a bare string", R"("kewo://a")", {}},
      {"trailing text", R"(["kewo://a"] x)", {}},
      {"a second array after it", R"(["kewo://a"]["kewo://b"])", {}},
      {"not JSON", "[kewo://a]", {}},
      {"cut short", R"(["kewo://a")", {}},
      {"empty payload", "", {}},
      {"null", "null", {}},
      {"empty array", "[]", {}},
      {"over-long link", "[\"" + kewo_link_of(513) + "\"]", {}},
      {"JSON escapes", R"(["kewo://a\u0062c"])", {"kewo://abc"}},
      {"broken UTF-8 in a string", "[\"kewo://a\xFF\"]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.payload);
    Shell shell;
    kewo::links::on_deep_link_urls(LinkRules{}, c.payload, shell.sink());
    EXPECT_EQ(shell.pending.snapshot(), c.want);
    const auto want_calls = c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{"show", "emit"};
    EXPECT_EQ(shell.calls, want_calls);
  }
}

TEST(OnSecondInstance, HandsOffQueuesAndAlwaysShows) {
  struct Case {
    const char* what;
    Links args;
    Links want;
    std::vector<std::string> want_calls;
  } cases[] = {
      {"no arguments at all", {}, {}, {"show"}},
      {"program path only", {"/usr/bin/kewo-desktop"}, {}, {"show"}},
      {"one link", {"prog", "kewo://join/a"}, {"kewo://join/a"}, {"show", "emit", "show"}},
      {"the program path is not a link", {"kewo://x", "--hidden"}, {}, {"show"}},
      {"mixed",
       {"prog", "--flag", "kewo://a", "http://kewo.example/", "https://www.kewo.example/b"},
       {"kewo://a", "https://www.kewo.example/b"},
       {"show", "emit", "show"}},
      {"only refused links", {"prog", "http://kewo.example/"}, {}, {"show"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Shell shell;
    std::vector<Links> handed;
    kewo::links::on_second_instance(
        LinkRules{}, c.args, "/home/someone", [&](const Links& args) { handed.push_back(args); }, shell.sink());
    EXPECT_EQ(handed, std::vector<Links>{c.args}) << "the plugin gets the whole list, first";
    EXPECT_EQ(shell.pending.snapshot(), c.want);
    EXPECT_EQ(shell.calls, c.want_calls);
  }
}

TEST(OnSecondInstance, WithoutTheDeepLinkPlugin) {
  Shell shell;
  kewo::links::on_second_instance(LinkRules{}, {"prog", "kewo://a"}, "", nullptr, shell.sink());
  EXPECT_EQ(shell.pending.snapshot(), Links{"kewo://a"});
}

TEST(OnSecondInstance, TheHandoffRunsBeforeTheMerge) {
  // The plugin's event reaches on_deep_link_urls from inside the handoff;
  // the link is then queued once although it arrives twice.
  Shell shell;
  std::vector<std::string> order;
  kewo::links::on_second_instance(
      LinkRules{}, {"prog", "kewo://a"}, "",
      [&](const Links&) {
        order.push_back("handoff:" + std::to_string(shell.pending.snapshot().size()));
        kewo::links::on_deep_link_urls(LinkRules{}, R"(["kewo://a"])", shell.sink());
      },
      shell.sink());
  EXPECT_EQ(order, std::vector<std::string>{"handoff:0"});
  EXPECT_EQ(shell.pending.snapshot(), Links{"kewo://a"});
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"show", "emit", "show", "emit", "show"}));
}

TEST(TakeInLinksAtStart, PluginLinksThenArguments) {
  struct Case {
    const char* what;
    kewo::CurrentLinks current;
    Links args;
    Links want;
    std::vector<std::string> want_calls;
  } cases[] = {
      {"a start with one kewo link queues it once, shown twice",
       std::optional<Links>{Links{"kewo://join/a"}},
       {"prog", "kewo://join/a"},
       {"kewo://join/a"},
       {"show", "emit", "show", "emit"}},
      {"no current links", std::optional<Links>{}, {"prog", "kewo://b"}, {"kewo://b"}, {"show", "emit"}},
      {"the plugin fails", platform::fail("not available"), {"prog", "kewo://b"}, {"kewo://b"}, {"show", "emit"}},
      {"plugin links go through parse_link",
       std::optional<Links>{Links{"http://kewo.example/", "KEWO://A", "https://app.kewo.example/c"}},
       {"prog"},
       {"kewo://A", "https://app.kewo.example/c"},
       {"show", "emit"}},
      {"only refused plugin links", std::optional<Links>{Links{"mailto:a@b"}}, {"prog"}, {}, {}},
      {"plugin links first",
       std::optional<Links>{Links{"kewo://p"}},
       {"prog", "kewo://q", "kewo://p"},
       {"kewo://p", "kewo://q"},
       {"show", "emit", "show", "emit"}},
      {"nothing at all", std::optional<Links>{}, {"prog", "--hidden"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Shell shell;
    kewo::links::take_in_links_at_start(LinkRules{}, c.current, c.args, shell.sink());
    EXPECT_EQ(shell.pending.snapshot(), c.want);
    EXPECT_EQ(shell.calls, c.want_calls);
  }
}

}  // namespace
