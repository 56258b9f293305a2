// Runs the web-platform-tests URL data (tests/data/url) against the parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/url/url.hpp"
#include "tests/unit/url/url_checks.hpp"

namespace {

using nlohmann::json;
using platform::url::parse;
using platform::url::Url;

// Cases this build cannot pass, each with the reason. A listed case that
// starts passing fails the test, so the list never goes stale.
struct KnownDifference {
  const char* file;
  const char* input;
  const char* reason;
};
constexpr KnownDifference kKnownDifferences[] = {
    // "1.\u064A": the label "1" begins with a European digit, which rule 1
    // of the Bidi Rule (RFC 5893) does not allow in a domain that has a
    // right-to-left label. ICU 72's CheckBidi applies the rule and reports
    // UIDNA_ERROR_BIDI; the data (like Node's URL) expects "1.xn--mhb". We
    // keep ICU's answer rather than a Bidi check of our own.
    {"toascii.json", "1.\u064A", "ICU 72 CheckBidi rejects an all-digit label beside an RTL label"},
};

bool is_known_difference(const std::string& file, const std::string& input) {
  for (const auto& k : kKnownDifferences) {
    if (file == k.file && input == k.input) return true;
  }
  return false;
}

json load(const std::string& name) {
  const char* root = std::getenv("KEWO_SOURCE_DIR");
  const std::string path = std::string(root ? root : ".") + "/tests/data/url/" + name;
  std::ifstream f(path);
  if (!f) throw std::runtime_error("cannot read " + path);
  return json::parse(f);
}

std::string quoted(const std::string& s) { return json(s).dump(); }

// Tallies one data file: every case either passes, or is a listed known
// difference that still fails.
class Tally {
 public:
  explicit Tally(std::string file) : file_(std::move(file)) {}

  void record(const std::string& input, const std::vector<std::string>& problems, const std::string& what) {
    ++total_;
    const bool known = is_known_difference(file_, input);
    if (problems.empty()) {
      ++passed_;
      EXPECT_FALSE(known) << file_ << ": " << what << " is listed as a known difference but passes now";
      return;
    }
    if (known) {
      ++known_;
      return;
    }
    std::string text;
    for (const auto& p : problems) text += "\n    " + p;
    ADD_FAILURE() << file_ << ": " << what << text;
  }

  ~Tally() {
    std::cout << file_ << ": " << passed_ << " of " << total_ << " cases pass";
    if (known_ != 0) std::cout << " (" << known_ << " known differences)";
    std::cout << "\n";
  }

 private:
  std::string file_;
  int total_ = 0, passed_ = 0, known_ = 0;
};

void compare(std::vector<std::string>& problems, const char* field, const std::string& got, const std::string& want) {
  if (got != want) problems.push_back(std::string(field) + ": got " + quoted(got) + ", want " + quoted(want));
}

TEST(UrlConformance, UrlTestData) {
  const json data = load("urltestdata.json");
  Tally tally("urltestdata.json");
  for (const auto& t : data) {
    if (!t.is_object()) continue;  // comments
    const std::string input = t.at("input").get<std::string>();
    const bool has_base = t.contains("base") && t.at("base").is_string();
    const std::string base_text = has_base ? t.at("base").get<std::string>() : "";
    const std::string what = quoted(input) + (has_base ? " against " + quoted(base_text) : "");
    std::vector<std::string> problems;

    std::optional<Url> base;
    if (has_base) {
      base = parse(base_text);
      if (!base) {
        problems.push_back("the base does not parse");
        tally.record(input, problems, what);
        continue;
      }
    }
    const auto u = parse(input, base ? &*base : nullptr);
    if (t.value("failure", false)) {
      if (u) problems.push_back("parses to " + quoted(u->href()) + ", want failure");
      tally.record(input, problems, what);
      continue;
    }
    if (!u) {
      problems.push_back("fails, want " + quoted(t.at("href").get<std::string>()));
      tally.record(input, problems, what);
      continue;
    }
    compare(problems, "href", u->href(), t.at("href"));
    compare(problems, "protocol", url_checks::protocol(*u), t.at("protocol"));
    compare(problems, "username", std::string(u->username()), t.at("username"));
    compare(problems, "password", std::string(u->password()), t.at("password"));
    compare(problems, "host", url_checks::host(*u), t.at("host"));
    compare(problems, "hostname", std::string(u->host()), t.at("hostname"));
    compare(problems, "port", url_checks::port(*u), t.at("port"));
    compare(problems, "pathname", std::string(u->pathname()), t.at("pathname"));
    compare(problems, "search", url_checks::search(*u), t.at("search"));
    compare(problems, "hash", url_checks::hash(*u), t.at("hash"));
    if (t.contains("origin")) compare(problems, "origin", u->origin(), t.at("origin"));
    // Not in the data, but true of every URL: the components tile the href,
    // and the href parses again to itself.
    compare(problems, "reassembled href", url_checks::reassemble(*u), u->href());
    if (const std::string d = url_checks::reparse_difference(*u); !d.empty()) problems.push_back(d);
    tally.record(input, problems, what);
  }
}

TEST(UrlConformance, ToAscii) {
  const json data = load("toascii.json");
  Tally tally("toascii.json");
  for (const auto& t : data) {
    if (!t.is_object()) continue;
    const std::string input = t.at("input").get<std::string>();
    std::vector<std::string> problems;
    const auto u = parse("https://" + input + "/x");
    if (t.at("output").is_null()) {
      if (u) problems.push_back("parses with host " + quoted(std::string(u->host())) + ", want failure");
    } else if (!u) {
      problems.push_back("fails, want " + quoted(t.at("output").get<std::string>()));
    } else {
      compare(problems, "host", url_checks::host(*u), t.at("output"));
      compare(problems, "hostname", std::string(u->host()), t.at("output"));
      compare(problems, "pathname", std::string(u->pathname()), "/x");
    }
    tally.record(input, problems, quoted(input));
  }
}

}  // namespace
