// Threads of the framework: the GTK main thread and a shared worker pool.
#pragma once

#include <functional>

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

}  // namespace platform
