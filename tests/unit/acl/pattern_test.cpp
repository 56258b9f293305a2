/*
 * Checks which window labels and URLs the access list's glob patterns accept. Both tests walk a
 * table of pattern, subject and expected answer. Labels go through the free function glob_match
 * and through a Pattern object, which have to agree. URLs go through UrlPattern, where a wildcard
 * in the host must not reach into the path, query or fragment.
 */
#include "platform/acl/pattern.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::acl::glob_match;
using platform::acl::Pattern;
using platform::acl::UrlPattern;

// The subject is a label in the first table and a URL in the second.
struct GlobCase {
  std::string pattern;
  std::string subject;
  bool match;
};

TEST(LabelPattern, ShellWildcards) {
  const GlobCase cases[] = {
      // Without wildcards only the identical label matches.
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main ", false},
      {"main", " main", false},
      {"main", "mai", false},
      {"main", "main2", false},
      {"main", "", false},
      {"", "", true},
      {"", "x", false},
      // Stars.
      {"*", "", true},
      {"*", "anything at all", true},
      {"main*", "main-2", true},
      {"main*", "xmain", false},
      {"*-view", "chat-view", true},
      {"*-view", "chat-view2", false},
      {"a*b*c", "aXXbYYc", true},
      {"*a*b*c", "xxaxxcxxb", false},
      {"**", "x", true},
      // One character, counted as a Unicode scalar value.
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"?", "\xc3\xa9", true},
      {"??", "\xc3\xa9", false},
      {"?", "\xff", true},
      // Classes.
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[!abc]x", "bx", false},
      {"[!abc]x", "dx", true},
      {"[^a]", "b", true},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"win[0-9]", "win7", true},
      {"win[0-9]", "win77", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[\xce\xb1-\xce\xb3]", "\xce\xb2", true},
      {"[\xce\xb1-\xce\xb3]", "\xce\xb4", false},
      {"[\\]]", "]", true},
      // An unclosed bracket is a literal.
      {"[", "[", true},
      {"[ab", "[ab", true},
      {"[ab", "a", false},
      // Escapes.
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\?", "?", true},
      {"a\\", "a\\", true},
      {"\\\xc3\xa9", "\xc3\xa9", true},
      // Ill-formed bytes compare as the bytes they are.
      {"\xff", "\xff", true},
      {"\xff", "\xfe", false},
      // No exponential backtracking.
      {"*a*a*a*a*a*a*a*a*b", std::string(5000, 'a'), false},
  };
  for (const GlobCase& c : cases) {
    // Cut to 40 characters, because one subject is 5000 long.
    SCOPED_TRACE("pattern '" + c.pattern + "' subject '" + c.subject.substr(0, 40) + "'");
    EXPECT_EQ(glob_match(c.pattern, c.subject), c.match);
    EXPECT_EQ(Pattern(c.pattern).matches(c.subject), c.match);
  }
}

TEST(UrlPattern, HostWildcardsStayInTheAuthority) {
  const GlobCase cases[] = {
      {"https://kewo.example/*", "https://kewo.example/", true},
      {"https://kewo.example/*", "https://kewo.example/a/b?c=d#e", true},
      {"https://kewo.example/*", "http://kewo.example/", false},
      {"https://kewo.example/*", "https://kewo.example.evil.test/", false},
      {"https://kewo.example/*", "https://kewo.example@evil.test/", false},
      {"https://kewo.example/*", "https://kewo.example:8443/", false},
      {"https://kewo.example:*/*", "https://kewo.example:8443/x", true},
      {"https://*.kewo.example/*", "https://a.kewo.example/x", true},
      {"https://*.kewo.example/*", "https://evil.test/x.kewo.example/", false},
      {"https://*.kewo.example/*", "https://evil.test?.kewo.example/", false},
      {"https://*.kewo.example/*", "https://evil.test#.kewo.example/", false},
      {"https://kewo.example", "https://kewo.example/", false},
      {"https://kewo.example/app/*", "https://kewo.example/app/x", true},
      {"https://kewo.example/app/*", "https://kewo.example/other", false},
      {"https://kewo.example/*", "kewo.example/", false},
      // Without "://" the whole URL is one glob.
      {"*", "https://anything.test/", true},
      {"mailto:*", "mailto:someone@kewo.example", true},
      {"mailto:*", "tel:123", false},
  };
  for (const GlobCase& c : cases) {
    SCOPED_TRACE("pattern '" + c.pattern + "' url '" + c.subject + "'");
    EXPECT_EQ(UrlPattern(c.pattern).matches(c.subject), c.match);
  }
}

}  // namespace
