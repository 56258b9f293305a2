#include "platform/app/runtime.hpp"

#include <glib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/core/glib.hpp"

namespace platform {
namespace {

std::thread::id g_main_thread;

gboolean invoke_once(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void destroy_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void run_task(gpointer data, gpointer) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
}

GThreadPool* pool() {
  static GThreadPool* p = [] {
    // Blocking work (D-Bus, HTTP, keyring prompts) runs here, so allow more
    // threads than cores; idle ones are reclaimed by GLib.
    const int n = std::max(8, static_cast<int>(std::thread::hardware_concurrency()) * 2);
    glib::Error err;
    GThreadPool* created = g_thread_pool_new(run_task, nullptr, n, FALSE, err.out());
    if (!created) {
      std::fprintf(stderr, "Kewo: cannot start the worker pool: %s\n", err.message().c_str());
      std::abort();
    }
    return created;
  }();
  return p;
}

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void run_on_main(std::function<void()> fn) {
  // Always queued, never run inline, so callers keep their ordering.
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, invoke_once, new std::function<void()>(std::move(fn)), destroy_fn);
  g_source_attach(src, nullptr);
  g_source_unref(src);
}

void run_on_main_sync(const std::function<void()>& fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  run_on_main([&] {
    fn();
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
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

void spawn(std::function<void()> fn) { g_thread_pool_push(pool(), new std::function<void()>(std::move(fn)), nullptr); }

}  // namespace platform
