// A thread that runs a main loop of its own: its GMainContext is the
// thread-default context there, so GDBus and other async GLib calls made on
// it are dispatched on that thread whatever the caller's thread does.
#pragma once

#include <glib.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/core/glib.hpp"

namespace platform {

// Queues `fn` on `context` (nullptr: the global default context) to run once
// when that context's loop dispatches; never runs it inline, so callers keep
// their order. Thread-safe.
void post_to(GMainContext* context, std::function<void()> fn);
// Queues `fn` there and returns once it has run. Never call it from the
// thread that runs that context's loop: it would wait for itself.
void post_and_wait(GMainContext* context, const std::function<void()>& fn);

class LoopThread {
 public:
  // Starts the thread; its loop runs until stop() or quit().
  explicit LoopThread(std::string name);
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
  // stop(): what is queued before it still runs. Never destroy it from its
  // own thread, which cannot join itself.
  ~LoopThread();

  GMainContext* context() const { return context_.get(); }
  GMainLoop* loop() const { return loop_.get(); }
  bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Queues `fn` to run on the thread. Thread-safe.
  void post(std::function<void()> fn);
  // Runs `fn` on the thread and returns when it has returned. Not from the
  // thread itself (there it runs at once).
  void run_and_wait(const std::function<void()>& fn);
  // Ends the loop from the thread itself (or any thread) once it runs.
  void quit() { g_main_loop_quit(loop_.get()); }
  // Queues the end of the loop behind what is queued now, then joins.
  void stop();
  // Waits for the loop to end, by a quit() made on the thread.
  void join();

 private:
  glib::MainContext context_;
  glib::MainLoop loop_;
  std::thread thread_;
};

}  // namespace platform
