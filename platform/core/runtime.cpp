#include "platform/core/runtime.hpp"

#include <glib.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/core/glib.hpp"
#include "platform/core/identity.hpp"
#include "platform/core/loop_thread.hpp"

namespace platform {
namespace {

std::thread::id g_main_thread;

// Every task from spawn to the end of its destruction, so the shutdown knows
// when nothing runs any more. Never destroyed: stuck workers may still use it
// while the process ends.
struct Tracker {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t pending = 0;
  std::atomic<bool> closing{false};
};

Tracker& tracker() {
  static auto* t = new Tracker;
  return *t;
}

void run_task(gpointer data, gpointer) {
  auto* fn = static_cast<std::function<void()>*>(data);
  Tracker& t = tracker();
  if (!t.closing.load()) (*fn)();
  // The captures go too (a call answered or dropped), still counted.
  delete fn;
  std::lock_guard lock(t.mutex);
  if (--t.pending == 0) t.idle.notify_all();
}

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

#ifndef NDEBUG
void assert_main_thread(const char* function) {
  if (g_main_thread == std::thread::id() || on_main_thread()) return;
  std::fprintf(stderr, "%s called off the main thread\n", function ? function : "a main-thread function");
  std::abort();
}
#endif

// Always queued, never run inline, so callers keep their ordering.
void run_on_main(std::function<void()> fn) { post_to(nullptr, std::move(fn)); }

void run_on_main_sync(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  post_and_wait(nullptr, fn);
}

void CoalescedMainCall::request(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  // Release: what the caller did before asking is seen by the run.
  if (state_->queued.exchange(true, std::memory_order_acq_rel)) return;
  run_on_main([state = state_, fn = std::move(fn)] {
    // Cleared before the work: a request from now on queues another run. The
    // exchange reads the last request's store, so the run sees its effects.
    state->queued.exchange(false, std::memory_order_acq_rel);
    fn();
  });
}

Lane::Lane(const char* name, int max_workers) : name_(name), max_workers_(std::max(1, max_workers)) {}

GThreadPool* Lane::pool() {
  std::call_once(started_, [this] {
    glib::Error err;
    // Not exclusive: idle threads are shared by every lane and reclaimed by GLib.
    pool_ = g_thread_pool_new(run_task, nullptr, max_workers_, FALSE, err.out());
    if (!pool_) {
      report(std::string("cannot start the worker lane ") + name_ + ": " + err.message());
      std::abort();
    }
  });
  return pool_;
}

void Lane::spawn(std::function<void()> fn) {
  Tracker& t = tracker();
  {
    std::lock_guard lock(t.mutex);
    ++t.pending;
  }
  g_thread_pool_push(pool(), new std::function<void()>(std::move(fn)), nullptr);
}

void spawn(std::function<void()> fn) {
  static Lane* general = new Lane("general", 8);
  general->spawn(std::move(fn));
}

std::size_t shutdown_runtime(std::chrono::milliseconds bound) {
  Tracker& t = tracker();
  t.closing.store(true);
  std::unique_lock lock(t.mutex);
  t.idle.wait_for(lock, bound, [&] { return t.pending == 0; });
  return t.pending;
}

void end_process_now(int code) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  _exit(code);
}

bool runtime_closing() { return tracker().closing.load(); }

}  // namespace platform
