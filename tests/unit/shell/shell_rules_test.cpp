/*
 * Checks the small yes-or-no rules the shell relies on: which addresses a window may navigate to,
 * whether the program was started hidden, what an invoke key looks like, and which origins count
 * as local. The tests share no state; each feeds literal inputs to a function and compares the
 * answer. Most inputs are near misses, so that a rule loosened to a prefix or substring match
 * fails.
 */
#include <gtest/gtest.h>

#include "platform/ipc/key.hpp"
#include "src/setup_rules.hpp"

namespace {

constexpr std::string_view kScheme = "kewoapp";

struct GuardCase {
  const char* address;
  bool development;
  bool allowed;
};

TEST(NavigationGuard, AdmitsOnlyTheOwnOrigins) {
  const GuardCase cases[] = {
      {"kewoapp://localhost/", false, true},
      {"kewoapp://localhost/index.html?x=1#y", false, true},
      {"kewoapp://localhost:9000/deep/path", false, true},
      {"kewoapp://elsewhere/index.html", false, false},
      {"https://kewoapp.localhost/", false, true},
      {"https://kewoapp.localhost:8443/a", false, true},
      {"http://kewoapp.localhost/", false, true},
      {"http://kewoapp.localhost:1234/", false, true},
      {"https://kewo.example/", false, false},
      {"https://evil.kewoapp.localhost/", false, false},
      {"https://localhost/", false, false},
      {"http://localhost:5173/", false, false},
      {"http://localhost:5173/", true, true},
      {"http://localhost/", true, false},
      {"http://localhost:5174/", true, false},
      {"https://localhost:5173/", true, false},
      {"file:///etc/passwd", false, false},
      {"data:text/html,<p>x</p>", false, false},
      {"about:blank", false, false},
      {"javascript:alert(1)", false, false},
      {"kewo://u/someone", false, false},
      {"ipc://localhost/notify", false, false},
  };
  for (const auto& c : cases) {
    auto parsed = platform::url::parse(c.address);
    // The parsed value is dereferenced next, so an address that does not parse has to stop the
    // test.
    ASSERT_TRUE(parsed) << c.address;
    EXPECT_EQ(kewo::allow_navigation(*parsed, c.development), c.allowed) << c.address << " dev=" << c.development;
  }
}

TEST(HiddenFlag, MatchesOnlyTheExactArgument) {
  using Args = std::vector<std::string>;
  EXPECT_TRUE(kewo::has_hidden_flag(Args{"/usr/bin/kewo", "--hidden"}));
  EXPECT_TRUE(kewo::has_hidden_flag(Args{"/usr/bin/kewo", "kewo://u/x", "--hidden"}));
  EXPECT_TRUE(kewo::has_hidden_flag(Args{"--hidden"}));  // the program path counts too
  // Near misses: a value attached, other case, one dash, stray spaces, no dashes, a shortened
  // word. The comparison neither trims nor folds case.
  for (const char* other : {"--hidden=1", "--HIDDEN", "-hidden", "--hidden ", " --hidden", "hidden", "--hide"}) {
    EXPECT_FALSE(kewo::has_hidden_flag(Args{"/usr/bin/kewo", other})) << other;
  }
  EXPECT_FALSE(kewo::has_hidden_flag(Args{}));
}

TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachTime) {
  // RFC 32's test vector.
  const std::uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  // Z85 turns every four bytes into five characters, so these eight bytes give ten, and a key of
  // twenty characters stands for sixteen bytes.
  EXPECT_EQ(platform::ipc::z85_encode(hello), "HelloWorld");
  auto a = platform::ipc::make_invoke_key();
  auto b = platform::ipc::make_invoke_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 20u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(platform::ipc::keys_equal(*a, *a));
  EXPECT_FALSE(platform::ipc::keys_equal(*a, *b));
  // A key of another length, here the empty string, compares as unequal.
  EXPECT_FALSE(platform::ipc::keys_equal(*a, ""));
}

TEST(OriginClassification, LocalOnlyForTheContentOrigins) {
  EXPECT_TRUE(platform::ipc::is_local_origin("kewoapp://localhost", kScheme));
  EXPECT_TRUE(platform::ipc::is_local_origin("kewoapp://localhost/index.html", kScheme));
  EXPECT_TRUE(platform::ipc::is_local_origin("https://kewoapp.localhost", kScheme));
  EXPECT_TRUE(platform::ipc::is_local_origin("http://kewoapp.localhost:8080", kScheme));
  // "null" is what browsers send for an opaque origin. The last entry begins with a whole local
  // origin, so a plain prefix comparison would wrongly accept it.
  for (const char* remote : {"http://127.0.0.1:8000", "https://kewo.example", "kewoapp://other", "null", "",
                             "ipc://localhost", "file:///", "https://kewoapp.localhost.evil.example"}) {
    EXPECT_FALSE(platform::ipc::is_local_origin(remote, kScheme)) << remote;
  }
}

}  // namespace
