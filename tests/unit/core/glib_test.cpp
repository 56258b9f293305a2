#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/core/glib.hpp"
#include "platform/core/loop_thread.hpp"

namespace {

using platform::LoopThread;
namespace glib = platform::glib;

TEST(GlibError, CatchesFreesAndDescribes) {
  glib::Error error;
  EXPECT_FALSE(error);
  EXPECT_EQ(error.message(), "unknown error");
  gchar* contents = nullptr;
  EXPECT_FALSE(g_file_get_contents("/nonexistent/kewo", &contents, nullptr, error.out()));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_NE(error.message().find("/nonexistent/kewo"), std::string::npos);
  // A second use drops the first error instead of tripping over it.
  EXPECT_FALSE(g_file_get_contents("/nonexistent/other", &contents, nullptr, error.out()));
  EXPECT_NE(error.message().find("other"), std::string::npos);
}

TEST(GlibHandles, ReleaseWhatTheyHold) {
  GObject* raw = G_OBJECT(g_simple_action_new("a", nullptr));
  bool finalized = false;
  g_object_weak_ref(
      raw, +[](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized);
  {
    glib::Object<GObject> held(raw);
    auto second = glib::ref(held.get());
    held.reset();
    EXPECT_FALSE(finalized);
  }
  EXPECT_TRUE(finalized);
  glib::Strv parts(g_strsplit("a,b,c", ",", -1));
  EXPECT_EQ(g_strv_length(parts.get()), 3u);
  glib::Text text(g_strdup_printf("%d", 42));
  EXPECT_STREQ(text.get(), "42");
}

TEST(LoopThreadTest, RunsPostedWorkInOrderOnItsOwnThreadWithItsContext) {
  LoopThread loop("kewo-test-loop");
  std::vector<int> order;
  std::thread::id ran_on;
  bool default_context = false;
  for (int i = 0; i < 100; ++i) loop.post([&, i] { order.push_back(i); });
  loop.run_and_wait([&] {
    ran_on = std::this_thread::get_id();
    default_context = g_main_context_get_thread_default() == loop.context();
  });
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_TRUE(default_context);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(LoopThreadTest, StopRunsWhatIsQueuedAndReturnsAtOnceOnAFreshThread) {
  std::atomic<int> ran{0};
  {
    LoopThread loop("kewo-test-loop");
    loop.stop();  // before the loop may even run: must not hang
  }
  {
    LoopThread loop("kewo-test-loop");
    for (int i = 0; i < 10; ++i) loop.post([&] { ++ran; });
  }  // the destructor stops it
  EXPECT_EQ(ran.load(), 10);
}

TEST(LoopThreadTest, AQuitFromTheThreadEndsTheLoop) {
  LoopThread loop("kewo-test-loop");
  loop.post([&] { loop.quit(); });
  loop.join();
  loop.stop();  // already ended: nothing to wait for
}

}  // namespace
