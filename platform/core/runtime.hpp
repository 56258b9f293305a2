// Threads of the framework: the GTK main thread and the async runtime's
// worker lanes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

// NOLINTBEGIN(bugprone-reserved-identifier): the toolkit's own struct tags
using GThreadPool = struct _GThreadPool;
// NOLINTEND(bugprone-reserved-identifier)

namespace platform {

// Marks the calling thread as the main (GTK) thread. Called once at start-up.
void mark_main_thread();
bool on_main_thread();

// Guards the functions that only the main thread may call: in debug builds a
// call from another thread (once the main thread is marked) stops the
// process, naming the function.
#ifdef NDEBUG
inline void assert_main_thread(const char* = nullptr) {}
#else
void assert_main_thread(const char* function = __builtin_FUNCTION());
#endif

// Runs `fn` on the main thread's loop (soon, in order). Callable from any thread.
void run_on_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for it; runs it at once when the
// caller already is the main thread.
void run_on_main_sync(const std::function<void()>& fn);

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

// A queue of work for the async runtime with its own bound on concurrent
// workers, so that work stuck in one lane (a keyring prompt, a silent
// server) never takes the workers of another. Workers start on first use
// and are shared between lanes while idle. A lane lives as long as the
// process: declare it static.
class Lane {
 public:
  Lane(const char* name, int max_workers);
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  // Deliberately leaves its pool alone: workers that outlive the shutdown
  // bound may still be inside it while the process ends.
  ~Lane() = default;

  // Queues `fn`. After shutdown() began, `fn` is dropped unrun (its captures
  // are still destroyed).
  void spawn(std::function<void()> fn);
  const char* name() const { return name_; }

 private:
  GThreadPool* pool();
  const char* name_;
  int max_workers_;
  GThreadPool* pool_ = nullptr;
  std::once_flag started_;
};

// Runs `fn` on the runtime's general lane.
void spawn(std::function<void()> fn);

// Starts ending the runtime: work not yet started is dropped from now on,
// and the call waits until every lane is empty or `bound` has passed.
// Returns the number of tasks still queued or running (stuck ones); those
// must own whatever they touch. Main thread, once, after the loop ended.
std::size_t shutdown_runtime(std::chrono::milliseconds bound);

// Ends the process at once with `code`, without the exit handlers: used when
// tasks are still stuck, since libraries they are inside (OpenSSL's cleanup,
// for one) would be torn down under them. Standard streams are flushed; a
// sanitizer build still checks for leaks first.
[[noreturn]] void end_process_now(int code);

// Whether shutdown_runtime() has begun.
bool runtime_closing();

}  // namespace platform
