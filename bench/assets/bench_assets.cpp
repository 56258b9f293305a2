// Figures of the embedded assets: lookup time and allocations per lookup, and
// serve() throughput on a 1 MB script beside plain brotli decoding of the
// same stream.
#include <brotli/decode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "assets/kewo_test_assets.hpp"
#include "platform/content/serve.hpp"
#include "src/manifest/csp.hpp"
#include "tests/unit/assets/runtime_table.hpp"

namespace {
// Counts calls, not bytes: both throwing forms of operator new below add one, and the array forms
// forward to them, so an array counts once. The benchmarks read the counter before and after a
// loop and use the difference. Memory that C code takes straight from malloc doesn't show up here.
std::atomic<std::size_t> g_allocations{0};
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, but operator new must return a usable pointer, so a request for
  // zero bytes is served as one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // aligned_alloc expects a size that is a multiple of the alignment, so the size is rounded up.
  // The mask works because alignments are powers of two: 100 bytes at alignment 64 give 163 & ~63
  // = 128.
  if (void* p = std::aligned_alloc(static_cast<std::size_t>(a),
                                   (n + static_cast<std::size_t>(a) - 1) & ~(static_cast<std::size_t>(a) - 1)))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return ::operator new(n, a); }
// free() releases blocks from malloc and aligned_alloc alike, so the delete forms can ignore the
// size and alignment they are given.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// About 1 MB of script-like text that compresses like a bundled chunk.
std::string make_script(std::size_t size) {
  static const char* words[] = {"function", "return", "const",   "let",    "await", "async", "=>",   "{",
                                "}",        "(",      ")",       ";",      "if",    "else",  "for",  "of",
                                "new",      "import", "export",  "from",   "null",  "this.", "true", "false",
                                "document", "window", "Promise", "length", "push",  "map"};
  // The fixed seed yields the same text in each run, which keeps the compressed size and the
  // throughput comparable between runs.
  std::mt19937 rng(11);
  std::string s;
  while (s.size() < size) {
    // Remainders 0 to 6 pick a word from the list, so about seven tokens in ten repeat; the others
    // are numbered names such as v48213, which compress less well.
    if (rng() % 10 < 7)
      s += words[rng() % std::size(words)];
    else
      s += "v" + std::to_string(rng() % 100000);
    s += (rng() % 12 == 0) ? '\n' : ' ';
  }
  // The loop stops only after passing the requested size, so the surplus is cut off, possibly in
  // the middle of a token. Callers can rely on the exact length.
  s.resize(size);
  return s;
}

// Sorts its own copy, leaving the caller's order alone. The list must not be empty; 15 values give
// index 7, the true middle, while an even count gives the upper of the two middle values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void bench_lookup() {
  const auto& table = kewo_test_assets();
  std::vector<std::string> keys;
  for (const auto& e : table.entries.slots) keys.emplace_back(e.key);
  std::vector<std::string> misses;
  // An absent key shares its whole text with a present one and differs only in the added last
  // character.
  for (const auto& k : keys) misses.push_back(k + "x");

  constexpr std::size_t kRounds = 400000;
  std::size_t found = 0;
  // The same loop times hits first, then misses; the strings are built beforehand, so their
  // allocations stay out of the count.
  for (const auto* set : {&keys, &misses}) {
    const std::size_t before = g_allocations.load();
    const auto t = Clock::now();
    for (std::size_t r = 0; r < kRounds; ++r)
      for (const auto& k : *set) found += table.find(k) != nullptr;
    const double s = seconds_since(t);
    const std::size_t allocs = g_allocations.load() - before;
    const double n = static_cast<double>(kRounds * set->size());
    std::printf("lookup (%s): %zu keys, %.0f lookups, %.1f ns per lookup, %.3f allocations per lookup (target 0)\n",
                set == &keys ? "present" : "absent", set->size(), n, s * 1e9 / n, static_cast<double>(allocs) / n);
  }
  // The misses should add nothing, so the total must equal one hit per present key per round.
  // Using the sum also keeps the lookups from being optimized away.
  if (found != kRounds * keys.size()) std::printf("lookup: WRONG: %zu found\n", found);
}

void bench_serve() {
  const std::string script = make_script(1 << 20);
  kewo::testing::RuntimeTable rt;
  rt.add("/index.html", "<!doctype html><title>bench</title>");
  rt.add("/assets/big-00000000.js", script);
  const auto& table = rt.table();
  const auto* entry = table.find("/assets/big-00000000.js");
  const auto policy = kewo::manifest::content_security_policy("api.kewo.example", "rtc.kewo.example");
  const std::string url = "kewoapp://localhost/assets/big-00000000.js";
  std::printf("serve: script of %zu bytes, stored as %zu bytes of brotli (quality 11)\n", script.size(),
              entry->brotli.size());

  // Sized to the decoded length before the timing starts, so the plain decoder never waits for an
  // output buffer to be allocated.
  std::vector<std::uint8_t> plain_out(entry->size);
  constexpr int kRounds = 15, kPerRound = 20;
  std::vector<double> serve_mbs, plain_mbs;
  std::size_t allocs = 0, bad = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Alternate the two in every round so drift in clock speed hits both alike.
    auto t = Clock::now();
    const std::size_t before = g_allocations.load();
    for (int i = 0; i < kPerRound; ++i) {
      // The response goes out of scope at the end of each turn, so releasing its body is part of
      // the measured time.
      const auto r = platform::content::serve(table, policy, "kewoapp://localhost", url, "__KEWO_SCRIPT_NONCE__");
      bad += r.status != 200 || r.body.size() != script.size();
    }
    // MB means 1,000,000 bytes here: 20 answers of 1,048,576 bytes are about 20.97 MB, so a round
    // of 0.1 s scores about 209.7 MB/s.
    serve_mbs.push_back(kPerRound * static_cast<double>(script.size()) / 1e6 / seconds_since(t));
    allocs += g_allocations.load() - before;

    t = Clock::now();
    for (int i = 0; i < kPerRound; ++i) {
      // The decoder reads this as the buffer's capacity and overwrites it with the number of bytes
      // produced, so it is set afresh for each call.
      std::size_t n = plain_out.size();
      bad += BrotliDecoderDecompress(entry->brotli.size(), reinterpret_cast<const std::uint8_t*>(entry->brotli.data()),
                                     &n, plain_out.data()) != BROTLI_DECODER_RESULT_SUCCESS;
    }
    plain_mbs.push_back(kPerRound * static_cast<double>(script.size()) / 1e6 / seconds_since(t));
  }
  const double s = median(serve_mbs), p = median(plain_mbs);
  std::printf("serve():                 %7.1f MB/s (median of %d rounds), %.1f allocations per request\n", s, kRounds,
              static_cast<double>(allocs) / (kRounds * kPerRound));
  std::printf("BrotliDecoderDecompress: %7.1f MB/s (same stream, into a reused buffer)\n", p);
  std::printf("ratio serve/plain: %.3f (target >= 0.9)\n", s / p);
  if (bad) std::printf("serve: WRONG: %zu bad answers\n", bad);
}

}  // namespace

int main() {
  bench_lookup();
  bench_serve();
  return 0;
}
