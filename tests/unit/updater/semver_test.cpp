/*
 * Checks parsing, printing and ordering of semantic versions. The helper `v` turns literals into
 * `Version` values for the comparison and printing tests, while the rejection test calls
 * `parse_version` directly to see the error. Ordering ignores build metadata; `identical` does
 * not.
 */
#include <gtest/gtest.h>

#include "platform/plugins/updater/semver.hpp"

namespace platform::updater {
namespace {

// A literal that does not parse fails the test and yields a default `Version`, so the remaining
// rows still run.
Version v(const char* s) {
  auto r = parse_version(s);
  EXPECT_TRUE(r) << s << ": " << (r ? "" : r.error());
  return r ? *r : Version{};
}

TEST(Semver, PrecedenceChainOfTheStandard) {
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "2.0.0",
                         "2.1.0",       "2.1.1"};
  // Compares all 121 pairs, in both directions and with themselves. The chain is sorted, so the
  // order of the indices is the expected result.
  for (std::size_t i = 0; i < std::size(chain); ++i)
    for (std::size_t j = 0; j < std::size(chain); ++j)
      EXPECT_EQ(compare(v(chain[i]), v(chain[j])), i <=> j) << chain[i] << " vs " << chain[j];
}

TEST(Semver, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of compare(a, b)
  };
  // Numeric identifiers compare by value, so 2 is below 10, and rank below alphanumeric ones.
  // Those too long for 64 bits must still compare correctly. The last row uses 2^64 - 1, the
  // largest major number accepted.
  const Case cases[] = {
      {"1.0.1", "1.0.2", -1},
      {"1.0.1", "1.0.1-rc.1", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-beta", -1},
      {"1.0.0+build.1", "1.0.0+build.2", 0},
      {"1.0.0-rc.1+a", "1.0.0-rc.1", 0},
      {"v1.0.2", "1.0.2", 0},
      {"1.10.0", "1.9.0", 1},
      {"1.0.0-2", "1.0.0-10", -1},
      {"1.0.0-10", "1.0.0-a", -1},
      {"1.0.0-a-b", "1.0.0-a", 1},
      {"1.0.0-99999999999999999999999", "1.0.0-100000000000000000000000", -1},
      {"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
  };
  for (const auto& c : cases) {
    const auto got = compare(v(c.a), v(c.b));
    const int sign = got < 0 ? -1 : got > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.expected) << c.a << " vs " << c.b;
  }
}

TEST(Semver, ParsesAndPrints) {
  struct Case {
    const char* in;
    const char* printed;
  };
  // Leading zeros are kept in build metadata such as `0001`, although the pre-release `01` is
  // refused below.
  const Case cases[] = {
      {"1.0.2", "1.0.2"},
      {"v1.0.2", "1.0.2"},
      {"0.0.0", "0.0.0"},
      {"1.0.0-0A.is.legal", "1.0.0-0A.is.legal"},
      {"1.0.0-rc.1+build.0001", "1.0.0-rc.1+build.0001"},
      {"1.0.0+21AF26D3----117B344092BD", "1.0.0+21AF26D3----117B344092BD"},
      {"1.2.3----RC-SNAPSHOT.12.9.1--.12+788", "1.2.3----RC-SNAPSHOT.12.9.1--.12+788"},
  };
  for (const auto& c : cases) EXPECT_EQ(v(c.in).to_string(), c.printed) << c.in;
}

TEST(Semver, RejectsWhatIsNoVersion) {
  // A lower-case `v` is the only prefix allowed, and just once. 18446744073709551616 is 2^64, one
  // more than fits.
  const char* bad[] = {"",
                       "v",
                       "1",
                       "1.0",
                       "1.0.0.0",
                       "01.0.0",
                       "1.01.0",
                       "1.0.01",
                       "1.0.0-01",
                       "1.0.0-",
                       "1.0.0+",
                       "1.0.0-a..b",
                       "1.0.0+a..b",
                       " 1.0.0",
                       "1.0.0 ",
                       "1.0.0-α",
                       "V1.0.0",
                       "vv1.0.0",
                       "-1.0.0",
                       "1.-1.0",
                       "18446744073709551616.0.0",
                       "1.0.0-rc+b+c",
                       "1..0",
                       "a.b.c"};
  for (const char* s : bad) {
    auto r = parse_version(s);
    EXPECT_FALSE(r) << "accepted `" << s << "`";
    if (!r) {
      EXPECT_NE(r.error().find("is not a semantic version"), std::string::npos) << r.error();
    }
  }
}

TEST(Semver, IdenticalAlsoComparesBuildMetadata) {
  EXPECT_TRUE(identical(v("1.0.2"), v("v1.0.2")));
  // `compare` would call these two equal, since they differ only in build metadata.
  EXPECT_FALSE(identical(v("1.0.2"), v("1.0.2+b1")));
  EXPECT_FALSE(identical(v("1.0.2"), v("1.0.3")));
}

}  // namespace
}  // namespace platform::updater
