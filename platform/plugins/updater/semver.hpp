// Semantic versions (SemVer 2.0.0) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"

namespace platform::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata; no part of precedence

  // "1.2.3-rc.1+b5"
  std::string to_string() const;
};

// Parses a version; a single leading "v" (as in a release tag) is accepted.
Result<Version> parse_version(std::string_view text);

// Precedence: build metadata ignored, a pre-release below its release,
// numeric identifiers numerically and below alphanumeric ones.
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) { return std::is_lt(compare(a, b)); }
inline bool operator>(const Version& a, const Version& b) { return std::is_gt(compare(a, b)); }

// Same precedence and same build metadata.
bool identical(const Version& a, const Version& b);

}  // namespace platform::updater
