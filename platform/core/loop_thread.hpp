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

class LoopThread {
 public:
  // Starts the thread; its loop runs until stop() or quit().
  explicit LoopThread(std::string name);
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
  // stop(): what is queued before it still runs.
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
