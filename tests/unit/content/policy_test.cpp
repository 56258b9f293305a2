// Composing the policy header, and the policy the program ships.
#include <gtest/gtest.h>

#include "platform/content/policy.hpp"
#include "src/manifest/csp.hpp"

namespace {

using platform::assets::HashKind;
using platform::assets::ScriptHash;
using platform::content::Policy;
using platform::content::policy_header;

TEST(PolicyHeader, ExtendsOnlyWhatIsNotExempt) {
  const ScriptHash s1{HashKind::script, "'sha256-s1'"}, s2{HashKind::script, "'sha256-s2'"};
  const ScriptHash st{HashKind::style, "'sha256-st'"};
  struct Case {
    const char* name;
    Policy policy;
    std::vector<ScriptHash> hashes;
    std::vector<std::string> nonces;
    std::string header;
  };
  const Policy base{
      {{"default-src", "'self'"}, {"script-src", "'self' 'wasm-unsafe-eval'"}, {"style-src", "'self' 'unsafe-inline'"}},
      {"style-src"}};
  const std::vector<Case> cases = {
      {"nothing to add",
       base,
       {},
       {},
       "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'"},
      {"script hashes in order; style hash ignored on exempt style-src",
       base,
       {s2, st, s1},
       {},
       "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-s2' 'sha256-s1'; style-src 'self' "
       "'unsafe-inline'"},
      {"nonces before hashes",
       base,
       {s1},
       {"12", "34"},
       "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'nonce-12' 'nonce-34' 'sha256-s1'; "
       "style-src 'self' 'unsafe-inline'"},
      {"style hashes go to a style-src that is not exempt",
       {{{"style-src", "'self'"}, {"script-src", "'none'"}}, {}},
       {st},
       {},
       "style-src 'self' 'sha256-st'; script-src 'none'"},
      {"'self' added when missing",
       {{{"script-src", "'wasm-unsafe-eval'"}}, {}},
       {s1},
       {},
       "script-src 'wasm-unsafe-eval' 'self' 'sha256-s1'"},
      {"'self' is a whole source, not a prefix",
       {{{"script-src", "'selfish'"}}, {}},
       {},
       {"1"},
       "script-src 'selfish' 'self' 'nonce-1'"},
      {"empty sources",
       {{{"script-src", ""}, {"upgrade-insecure-requests", ""}}, {}},
       {s1},
       {},
       "script-src 'self' 'sha256-s1'; upgrade-insecure-requests"},
      {"exempt script-src", {{{"script-src", "'self'"}}, {"script-src"}}, {s1}, {"9"}, "script-src 'self'"},
      {"other directives never change",
       {{{"img-src", "'self'"}, {"worker-src", "blob:"}}, {}},
       {s1, st},
       {"9"},
       "img-src 'self'; worker-src blob:"},
      {"no directives", {}, {s1}, {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_header(c.policy, c.hashes, c.nonces), c.header) << c.name;
}

TEST(ShippedPolicy, HasTheThirteenDirectives) {
  const Policy p = kewo::manifest::content_security_policy("api.example.org", "media.example.org");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"base-uri", "'none'"},
      {"connect-src",
       "'self' ipc: http://ipc.localhost https://api.example.org wss://api.example.org https://media.example.org "
       "wss://media.example.org"},
      {"default-src", "'self'"},
      {"font-src", "'self'"},
      {"form-action", "'self'"},
      {"frame-ancestors", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' blob: data:"},
      {"media-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"script-src", "'self' 'wasm-unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
  EXPECT_EQ(p.directives, want);
  EXPECT_EQ(p.exempt, std::vector<std::string>{"style-src"});
}

}  // namespace
