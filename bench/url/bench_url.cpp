// Parse + serialize throughput over the web-platform-tests URL inputs,
// next to Node.js's `new URL(input, base)` over the same inputs.
//
//   bench_url [urltestdata.json] [milliseconds per figure]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/url/url.hpp"

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
};

// Parses the base text as well on every turn, as `new URL(input, base)` does.
std::size_t run(const std::vector<Case>& cases) {
  // Collects the length of each serialized URL, and 1 for each failure, so the results are used
  // and the work can't be dropped.
  std::size_t sink = 0;
  for (const auto& c : cases) {
    std::optional<platform::url::Url> u;
    if (c.base) {
      const auto b = platform::url::parse(*c.base);
      // The parsed base is passed by pointer and has to live until this call returns. A base that
      // doesn't parse is passed as null.
      u = platform::url::parse(c.input, b ? &*b : nullptr);
    } else {
      u = platform::url::parse(c.input);
    }
    sink += u ? u->href().size() : 1;
  }
  return sink;
}

double measure(const std::vector<Case>& cases, int ms) {
  using clock = std::chrono::steady_clock;
  std::size_t sink = 0;
  // These 200 passes are outside the timing and warm up caches and the allocator.
  for (int i = 0; i < 200; ++i) sink += run(cases);
  std::size_t rounds = 0;
  const auto start = clock::now();
  const auto limit = std::chrono::milliseconds(ms);
  while (clock::now() - start < limit) {
    // Twenty passes per look at the clock keep the cost of reading it small beside the parsing.
    for (int i = 0; i < 20; ++i) sink += run(cases);
    rounds += 20;
  }
  // The last batch runs past the limit, so the real elapsed time is divided, not the requested
  // one. With 800 cases, 1000 rounds in 1 s give 1e9 / 800,000 = 1250 ns per URL.
  const double ns = std::chrono::duration<double, std::nano>(clock::now() - start).count();
  // Any non-empty list makes the sum positive, so this stops on an empty one before the division
  // by its size.
  if (sink == 0) std::abort();
  return ns / static_cast<double>(rounds * cases.size());
}

// Inside single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : KEWO_URL_DATA;
  const int ms = argc > 2 ? std::stoi(argv[2]) : 1000;
  std::ifstream f(path);
  if (!f) {
    std::cerr << "bench_url: cannot read " << path << "\n";
    return 1;
  }
  const auto data = nlohmann::json::parse(f);
  std::vector<Case> all, parsing;
  for (const auto& t : data) {
    // Entries that aren't objects hold no test case and are passed over.
    if (!t.is_object()) continue;
    Case c{t.at("input").get<std::string>(), std::nullopt};
    if (t.at("base").is_string()) c.base = t.at("base").get<std::string>();
    // A missing "failure" member counts as a case that parses. The copy is made first because the
    // next line moves the case away.
    if (!t.value("failure", false)) parsing.push_back(c);
    all.push_back(std::move(c));
  }

  const double ours_parsing = measure(parsing, ms);
  const double ours_all = measure(all, ms);

  const std::string cmd = "node " + shell_quote(KEWO_URL_BENCH_JS) + " " + shell_quote(path) + " " + std::to_string(ms);
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // A non-zero exit status discards the output, so an incomplete answer isn't taken for a
    // result.
    if (pclose(p) != 0) out.clear();
  }

  std::printf("cases: %zu that parse, %zu in all (each with its base parsed too)\n", parsing.size(), all.size());
  std::printf("platform_url, inputs that parse: %8.1f ns per URL\n", ours_parsing);
  std::printf("platform_url, all inputs:        %8.1f ns per URL\n", ours_all);
  // Parsing without exceptions turns empty or malformed output into a discarded value, which leads
  // to the "not available" line and still exits 0.
  const auto node = nlohmann::json::parse(out, nullptr, false);
  if (node.is_discarded() || !node.contains("parsing")) {
    std::printf("node: not available (%s)\n", cmd.c_str());
    return 0;
  }
  const double node_parsing = node["parsing"].get<double>();
  const double node_all = node["all"].get<double>();
  std::printf("node %s, inputs that parse: %8.1f ns per URL\n", "new URL", node_parsing);
  std::printf("node %s, all inputs:        %8.1f ns per URL (failures throw)\n", "new URL", node_all);
  // Time is divided by time, so a value below 1 means platform_url is faster: 300 ns against 600
  // ns prints 0.50.
  std::printf("ratio platform_url / node, inputs that parse: %.2f\n", ours_parsing / node_parsing);
  std::printf("ratio platform_url / node, all inputs:        %.2f\n", ours_all / node_all);
  return 0;
}
