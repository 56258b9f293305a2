// Main-thread work asked for from other threads, coalesced: requests share a
// queued run, and every request is followed by a run that sees what the
// requester did before asking.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "platform/core/runtime.hpp"

namespace {

using platform::CoalescedMainCall;

// Runs the main context until `done` holds or ten seconds pass.
bool iterate_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return true;
}

constexpr int kThreads = 8;
constexpr int kRequests = 20000;

// Each thread writes its counter, then asks; the work reads every counter.
struct Flood {
  CoalescedMainCall call;
  std::atomic<int> written[kThreads] = {};
  int seen[kThreads] = {};
  int runs = 0;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;

  void start() {
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([this, t] {
        for (int i = 1; i <= kRequests; ++i) {
          written[t].store(i, std::memory_order_relaxed);
          call.request([this] {
            ++runs;
            for (int k = 0; k < kThreads; ++k) seen[k] = written[k].load(std::memory_order_relaxed);
          });
        }
        ++finished;
      });
    }
  }
  void join() {
    for (auto& t : threads) t.join();
  }
};

TEST(CoalescedMainCall, RequestsWhileARunIsQueuedShareIt) {
  platform::mark_main_thread();
  Flood flood;
  flood.start();
  flood.join();  // the main loop has not turned meanwhile
  ASSERT_TRUE(iterate_until([&] { return flood.runs > 0; }));
  EXPECT_EQ(flood.runs, 1);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(flood.seen[t], kRequests) << "thread " << t;
}

TEST(CoalescedMainCall, EveryRequestIsFollowedByARunThatSeesIt) {
  platform::mark_main_thread();
  Flood flood;
  flood.start();
  // The main loop turns while the requests come, as in the program.
  ASSERT_TRUE(iterate_until([&] { return flood.finished == kThreads; }));
  flood.join();
  ASSERT_TRUE(iterate_until([] { return true; }));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(flood.seen[t], kRequests) << "thread " << t;
  std::printf("%d requests from %d threads: %d runs\n", kThreads * kRequests, kThreads, flood.runs);

  // A request after the last run queues a new one.
  const int before = flood.runs;
  std::thread([&] { flood.call.request([&] { ++flood.runs; }); }).join();
  ASSERT_TRUE(iterate_until([&] { return flood.runs > before; }));
  EXPECT_EQ(flood.runs, before + 1);
}

TEST(CoalescedMainCall, OnTheMainThreadItRunsAtOnce) {
  platform::mark_main_thread();
  CoalescedMainCall call;
  int runs = 0;
  call.request([&] { ++runs; });
  call.request([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

}  // namespace
