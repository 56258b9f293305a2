// The page server against the test web folder: which file answers a URL,
// with which headers, and how pages get their policy.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include "assets/kewo_test_assets.hpp"
#include "platform/content/serve.hpp"
#include "src/manifest/csp.hpp"
#include "tests/unit/assets/fixture.hpp"
#include "tests/unit/assets/runtime_table.hpp"
#include "tools/assetgen/assetgen.hpp"

namespace {

using platform::content::Response;
using platform::content::serve;

constexpr std::string_view kOrigin = "kewoapp://localhost";
constexpr std::string_view kNoncePlaceholder = "__KEWO_SCRIPT_NONCE__";

const platform::content::Policy& policy() {
  static const auto p = kewo::manifest::content_security_policy("api.kewo.example", "rtc.kewo.example");
  return p;
}

const std::map<std::string, std::string>& files() {
  static const auto f = kewo::testing::fixture_files();
  return f;
}

std::string key_like(std::string_view prefix, std::string_view suffix) {
  for (const auto& [k, _] : files())
    if (k.starts_with(prefix) && k.ends_with(suffix)) return k;
  ADD_FAILURE() << "no fixture file " << prefix << "*" << suffix;
  return {};
}

std::string body(const Response& r) { return {r.body.begin(), r.body.end()}; }

Response get(std::string_view url) { return serve(kewo_test_assets(), policy(), kOrigin, url, kNoncePlaceholder); }

// The sources of one directive of a policy header.
std::string directive(const std::string& header, std::string_view name) {
  std::size_t pos = 0;
  while (pos <= header.size()) {
    const std::size_t end = std::min(header.find("; ", pos), header.size());
    const std::string_view d(header.data() + pos, end - pos);
    if (d.starts_with(std::string(name) + " ")) return std::string(d.substr(name.size() + 1));
    if (d == name) return "";
    pos = end + 2;
  }
  return "<absent>";
}

TEST(Serve, AnswersEachUrlWithTheRightFile) {
  const std::string js = key_like("/assets/app-", ".js");
  const std::string css = key_like("/assets/app-", ".css");
  const std::string wasm = key_like("/assets/crypto-", ".wasm");
  struct Case {
    std::string url;
    std::string file;
    std::string_view type;
  };
  const std::string o(kOrigin);
  const std::vector<Case> cases = {
      {o, "/index.html", "text/html"},
      {o + "/", "/index.html", "text/html"},
      {o + "/index.html", "/index.html", "text/html"},
      {o + "/index", "/index.html", "text/html"},
      {o + "/legal/terms", "/legal/terms.html", "text/html"},
      {o + "/legal/terms/", "/legal/terms.html", "text/html"},
      {o + "/legal/terms.html", "/legal/terms.html", "text/html"},
      {o + "/legal/terms%2Ehtml", "/legal/terms.html", "text/html"},
      {o + "/legal/%74erms", "/legal/terms.html", "text/html"},
      {o + "/legal/privacy?lang=de#top", "/legal/privacy.html", "text/html"},
      {o + "/legal", "/index.html", "text/html"},
      {o + "/legal/", "/index.html", "text/html"},
      {o + "/chats/42?open=1#message-7", "/index.html", "text/html"},
      // the type follows the requested path, not the start page served for it
      {o + "/assets/missing.js", "/index.html", "text/javascript"},
      {o + "/assets/missing.css", "/index.html", "text/css"},
      {o + "/missing.json", "/index.html", "application/json"},
      {o + "/intro.js#x?y", "/intro.js", "text/javascript"},
      {o + js, js, "text/javascript"},
      {o + css, css, "text/css"},
      {o + wasm, wasm, "application/wasm"},
      {o + "/manifest.webmanifest", "/manifest.webmanifest", "text/html"},
      {o + "/version.json", "/version.json", "application/json"},
      {o + "/icon.png", "/icon.png", "image/png"},
      {o + "/intro-poster.jpg", "/intro-poster.jpg", "image/jpeg"},
      {o + "/intro.mp4", "/intro.mp4", "video/mp4"},
      {o + "/intro.webm", "/intro.webm", "video/webm"},
      // another origin has no path here
      {"https://kewo.example/legal/terms.html", "/index.html", "text/html"},
      {"kewoapp://other/legal/terms.html", "/index.html", "text/html"},
      // odd input is answered, with the start page
      {o + "/%", "/index.html", "text/html"},
      {o + "/%zz%4", "/index.html", "text/html"},
      {o + "/%00", "/index.html", "text/html"},
      {o + "/%FF%FE%C3%28", "/index.html", "text/html"},
      {o + "/\xFF\xFE", "/index.html", "text/html"},
      {o + "/..%2F..%2Fetc%2Fpasswd", "/index.html", "text/html"},
      {o + "/" + std::string(1 << 20, 'a'), "/index.html", "text/html"},
      {o + std::string(10000, '/'), "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 80));
    const Response r = get(c.url);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(body(r), files().at(c.file));
    ASSERT_NE(r.header("Content-Type"), nullptr);
    EXPECT_EQ(*r.header("Content-Type"), c.type);
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), kOrigin);
    const bool page = c.file.ends_with(".html");
    EXPECT_EQ(r.header("Content-Security-Policy") != nullptr, page);
    EXPECT_EQ(r.headers.size(), page ? 3u : 2u);
  }
}

TEST(Serve, OwnOriginMayBeTheHttpForm) {
  const Response r = serve(kewo_test_assets(), policy(), "http://kewoapp.localhost",
                           "http://kewoapp.localhost/legal/support", kNoncePlaceholder);
  EXPECT_EQ(body(r), files().at("/legal/support.html"));
  EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "http://kewoapp.localhost");
  EXPECT_EQ(body(serve(kewo_test_assets(), policy(), "http://kewoapp.localhost", "kewoapp://localhost/legal/support",
                       kNoncePlaceholder)),
            files().at("/index.html"));
}

TEST(Serve, StartPagePolicyListsEveryScriptFileHash) {
  const Response r = get(std::string(kOrigin) + "/");
  const std::string* csp = r.header("Content-Security-Policy");
  ASSERT_NE(csp, nullptr);

  // One source per script file of the folder, sorted by the source text. The
  // folder holds scripts whose name order is not their hash order.
  std::vector<std::string> hashes;
  for (const auto& [k, bytes] : files())
    if (k.ends_with(".js")) hashes.push_back(kewo::assetgen::sha256_source(bytes));
  ASSERT_FALSE(std::is_sorted(hashes.begin(), hashes.end())) << "the fixture no longer tells the orders apart";
  std::sort(hashes.begin(), hashes.end());
  std::string want_scripts = "'self' 'wasm-unsafe-eval'";
  for (const auto& hash : hashes) want_scripts += " " + hash;
  EXPECT_EQ(kewo_test_assets().global_hashes.size(), hashes.size());
  EXPECT_EQ(directive(*csp, "script-src"), want_scripts);
  EXPECT_EQ(directive(*csp, "style-src"), "'self' 'unsafe-inline'");

  // Every other directive goes out as configured, in the configured order.
  std::string rebuilt;
  for (const auto& [name, sources] : policy().directives) {
    if (!rebuilt.empty()) rebuilt += "; ";
    rebuilt += name + " " + (name == "script-src" ? want_scripts : sources);
  }
  EXPECT_EQ(*csp, rebuilt);

  // Legal pages are composed the same way.
  EXPECT_EQ(*get(std::string(kOrigin) + "/legal/delete-account").header("Content-Security-Policy"), *csp);
}

TEST(Serve, InlineScriptPageAddsItsOwnHashLast) {
  const Response r = get(std::string(kOrigin) + "/inline.html");
  const std::string scripts = directive(*r.header("Content-Security-Policy"), "script-src");
  const auto* page = kewo_test_assets().pages.find("/inline.html");
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->hashes.size(), 1u);
  EXPECT_TRUE(scripts.ends_with(" " + std::string(page->hashes[0].source))) << scripts;
  EXPECT_TRUE(scripts.starts_with("'self' 'wasm-unsafe-eval' 'sha256-"));
}

TEST(Serve, BrokenOrMissingFilesFallBack) {
  kewo::testing::RuntimeTable rt;
  rt.add("/index.html", "<!doctype html><p>start");
  rt.add("/legal/terms.html", "<!doctype html><p>terms");
  rt.add("/a.css", "p{}");
  rt.replace_stored("/legal/terms.html", std::string(rt.stored("/legal/terms.html")).substr(0, 5));
  const auto& t = rt.table();
  const auto r = serve(t, policy(), kOrigin, "kewoapp://localhost/legal/terms", kNoncePlaceholder);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body(r), "<!doctype html><p>start");

  kewo::testing::RuntimeTable no_start;
  no_start.add("/a.css", "p{}");
  no_start.add_stored("/index.html", "broken", 10);
  const auto& t2 = no_start.table();
  EXPECT_EQ(body(serve(t2, policy(), kOrigin, "kewoapp://localhost/a.css", kNoncePlaceholder)), "p{}");
  for (const char* url : {"kewoapp://localhost/", "kewoapp://localhost/missing.css"}) {
    const Response e = serve(t2, policy(), kOrigin, url, kNoncePlaceholder);
    EXPECT_EQ(e.status, 500);
    EXPECT_EQ(*e.header("Content-Type"), "text/plain");
    EXPECT_EQ(*e.header("Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(e.header("Content-Security-Policy"), nullptr);
    EXPECT_EQ(body(e), std::string("asset not found: /") +
                           (std::string_view(url).ends_with("/") ? "index.html" : "missing.css"));
  }
}

TEST(Serve, PagesAreSentAsValidUtf8) {
  kewo::testing::RuntimeTable rt;
  rt.add("/index.html", "<!doctype html><p>caf\xC3\xA9 \xFF\xC3</p>");
  rt.add("/raw.txt", "\xFF\xC3");
  const auto& t = rt.table();
  EXPECT_EQ(body(serve(t, policy(), kOrigin, "kewoapp://localhost/", kNoncePlaceholder)),
            "<!doctype html><p>caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD</p>");
  EXPECT_EQ(body(serve(t, policy(), kOrigin, "kewoapp://localhost/raw.txt", kNoncePlaceholder)),
            "\xFF\xC3");  // only pages are text
}

TEST(Serve, NoncePlaceholdersGetFreshNoncesListedInTheirOrder) {
  const std::string page =
      "<!doctype html><script nonce=\"__KEWO_SCRIPT_NONCE__\">a()</script>"
      "<script nonce=\"__KEWO_SCRIPT_NONCE__\" src=\"/x.js\"></script>";
  kewo::testing::RuntimeTable rt;
  rt.add("/index.html", page);
  rt.add("/x.js", "x()");
  const auto& t = rt.table();

  std::set<std::string> all;
  for (int round = 0; round < 2; ++round) {
    const Response r = serve(t, policy(), kOrigin, "kewoapp://localhost/", kNoncePlaceholder);
    const std::string text = body(r);
    EXPECT_EQ(text.find("__KEWO_SCRIPT_NONCE__"), std::string::npos);
    std::vector<std::string> nonces;
    const std::regex attr("nonce=\"([0-9]+)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), attr); it != std::sregex_iterator(); ++it)
      nonces.push_back((*it)[1]);
    ASSERT_EQ(nonces.size(), 2u);
    const auto hashes = t.script_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 2u);  // x.js, and the inline script
    EXPECT_EQ(directive(*r.header("Content-Security-Policy"), "script-src"),
              "'self' 'wasm-unsafe-eval' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] + "' " +
                  std::string(hashes[0].source) + " " + std::string(hashes[1].source));
    all.insert(nonces.begin(), nonces.end());
  }
  EXPECT_EQ(all.size(), 4u) << "nonces repeat";

  // Where script-src is exempt the page and the directive stay as they are.
  auto exempt = policy();
  exempt.exempt.push_back("script-src");
  const Response r = serve(t, exempt, kOrigin, "kewoapp://localhost/", kNoncePlaceholder);
  EXPECT_EQ(body(r), page);
  EXPECT_EQ(directive(*r.header("Content-Security-Policy"), "script-src"), "'self' 'wasm-unsafe-eval'");
}

TEST(Serve, ConcurrentRequestsEachGetAWholeCopy) {
  const std::string js = key_like("/assets/app-", ".js");
  const std::string url = std::string(kOrigin) + js;
  constexpr int kThreads = 8, kRounds = 200;
  std::vector<int> bad(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        for (int n = 0; n < kRounds; ++n) {
          const Response r = get(i % 2 ? url : std::string(kOrigin) + "/");
          if (r.status != 200 || body(r) != files().at(i % 2 ? js : "/index.html")) ++bad[static_cast<std::size_t>(i)];
        }
      });
  }
  for (int b : bad) EXPECT_EQ(b, 0);
}

TEST(RequestPath, FollowsTheSteps) {
  struct Case {
    std::string url;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"kewoapp://localhost", "index.html"},
      {"kewoapp://localhost/", "index.html"},
      {"kewoapp://localhost//", ""},  // one "/" dropped at each end, after the empty check
      {"kewoapp://localhost///", "/"},
      {"kewoapp://localhost/a/b/", "a/b"},
      {"kewoapp://localhost/a/b//", "a/b/"},
      {"kewoapp://localhost/a%2F", "a/"},  // decoding comes after the trailing "/" is dropped
      {"kewoapp://localhost/%41%62", "Ab"},
      {"kewoapp://localhost/%4", "%4"},
      {"kewoapp://localhost/%", "%"},
      {"kewoapp://localhost/%zz", "%zz"},
      {"kewoapp://localhost/%%41", "%A"},
      {"kewoapp://localhost/%00", std::string(1, '\0')},
      {"kewoapp://localhost/caf%C3%A9", "caf\xC3\xA9"},
      {"kewoapp://localhost/%FF", "\xEF\xBF\xBD"},
      {"kewoapp://localhost/%E2%82", "\xEF\xBF\xBD"},
      {"kewoapp://localhost/a?b/c", "a"},
      {"kewoapp://localhost/a#b?c", "a"},
      {"kewoapp://localhost/?x", "index.html"},
      {"kewoapp://localhost/%3Fx", "?x"},
      {"other://localhost/a", "index.html"},
      {"KEWOAPP://localhost/a", "index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::content::request_path(kOrigin, c.url), c.path) << c.url;
  EXPECT_EQ(platform::content::fallback_keys("legal/terms"),
            (std::vector<std::string>{"/legal/terms", "/legal/terms.html", "/legal/terms/index.html", "/index.html"}));
}

TEST(Nonce, IsAnUnsigned128BitDecimal) {
  std::set<std::string> seen;
  bool long_one = false;
  for (int i = 0; i < 1000; ++i) {
    auto n = platform::content::make_nonce();
    ASSERT_TRUE(n.has_value()) << n.error();
    ASSERT_FALSE(n->empty());
    EXPECT_TRUE(std::all_of(n->begin(), n->end(), [](char c) { return c >= '0' && c <= '9'; })) << *n;
    EXPECT_TRUE(*n == "0" || n->front() != '0') << *n;
    EXPECT_TRUE(n->size() < 39 || (n->size() == 39 && *n <= "340282366920938463463374607431768211455")) << *n;
    long_one |= n->size() >= 37;
    seen.insert(*n);
  }
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_TRUE(long_one) << "nonces never use the high bytes";
}

}  // namespace
