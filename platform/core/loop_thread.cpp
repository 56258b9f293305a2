#include "platform/core/loop_thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to(GMainContext* context, std::function<void()> fn) {
  // An idle source, never g_main_context_invoke: invoke would run `fn` at
  // once on a thread that happens to own the context, before the loop.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &run_posted, new std::function<void()>(std::move(fn)), &free_posted);
  g_source_attach(source, context);
  g_source_unref(source);
}

void post_and_wait(GMainContext* context, const std::function<void()>& fn) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  post_to(context, [&] {
    fn();
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

LoopThread::LoopThread(std::string name)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_.get(), FALSE)) {
  thread_ = std::thread([this, name = std::move(name)] {
    // Linux keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    g_main_context_push_thread_default(context_.get());
    g_main_loop_run(loop_.get());
    g_main_context_pop_thread_default(context_.get());
  });
}

LoopThread::~LoopThread() { stop(); }

void LoopThread::post(std::function<void()> fn) { post_to(context_.get(), std::move(fn)); }

void LoopThread::run_and_wait(const std::function<void()>& fn) {
  if (on_thread()) {
    fn();
    return;
  }
  post_and_wait(context_.get(), fn);
}

void LoopThread::stop() {
  if (!thread_.joinable()) return;
  // Queued, not g_main_loop_quit at once: a quit made before the loop runs
  // would be lost and the join would wait for ever.
  post([this] { quit(); });
  join();
}

void LoopThread::join() {
  if (thread_.joinable() && !on_thread()) thread_.join();
}

}  // namespace platform
