// Threads of the framework: the GTK main thread and a shared worker pool.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

// Marks the calling thread as the main (GTK) thread. Called once at start-up.
void mark_main_thread();
bool on_main_thread();

// Runs `fn` on the main thread's loop (soon, in order). Callable from any thread.
void run_on_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for it; runs it at once when the
// caller already is the main thread.
void run_on_main_sync(const std::function<void()>& fn);

// Runs `fn` on a worker of the shared async runtime, started on first use.
void spawn(std::function<void()> fn);

// Work that other threads ask of the main thread where only the last request
// matters (bring a window forward, tell a page to look again): at most one
// run is queued at a time, and requests made while it waits share it. A
// request made once that run has begun queues the next one, so every request
// is followed by at least one whole run, which sees what the requester did
// before asking. On the main thread the work runs at once.
class CoalescedMainCall {
 public:
  CoalescedMainCall() : state_(std::make_shared<State>()) {}
  // Any thread. `fn` is the work of the run this request queues; requests
  // that share a queued run are expected to ask for the same work.
  void request(std::function<void()> fn);

 private:
  struct State {
    std::atomic<bool> queued{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace platform
