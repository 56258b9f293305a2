/*
 * Assembles the application and runs its event loop. Plugins, shared state, the command handler
 * and the setup hook go into the builder first; the context is then built on a separate thread,
 * passed through the optional adjustment and moved into build(). Failing to start that thread, to
 * find memory for the context or to build the application ends in platform::stop.
 */
#include "src/app_main.hpp"

#include <pthread.h>

#include <new>

#include "platform/plugins/single_instance/single_instance.hpp"
#include "platform/plugins/window_state/window_state.hpp"
#include "src/commands/dispatch.hpp"
#include "src/link_intake.hpp"
#include "src/manifest/context.hpp"
#include "src/plugins.hpp"
#include "src/setup.hpp"

namespace kewo {

namespace {

// 8 * 1048576 = 8388608 bytes, the 8MiB named in the failure message.
constexpr std::size_t kContextStack = 8u << 20;

// Lives on the creating thread's stack. The worker writes context and the creator reads it only
// after the join, so no lock is needed.
struct ContextJob {
  const platform::assets::AssetTable* assets;
  platform::Context context;
};

// The context is built on a thread of its own with a large stack and
// joined at once.
platform::Context build_context_on_thread(const platform::assets::AssetTable* assets) {
  ContextJob job{assets, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  // The && skips pthread_create when the stack size is refused, so thread holds a usable id only
  // if started is true.
  const bool started = pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
                       pthread_create(
                           &thread, &attr,
                           +[](void* p) -> void* {
                             auto* j = static_cast<ContextJob*>(p);
                             try {
                               j->context = build_app_context(j->assets);
                             } catch (const std::bad_alloc&) {
                               platform::stop("Kewo: out of memory while building the application context");
                             }
                             return nullptr;
                           },
                           &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) platform::stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

}  // namespace

int app_main(AppMainOptions options) {
  platform::Builder builder;
  builder.plugin(std::make_unique<platform::plugins::SingleInstance>(on_second_instance));
  add_desktop_plugins(builder);
  builder.manage(std::make_shared<PendingLinks>());
  builder.invoke_handler(handle_invoke);
  builder.setup(setup_app);

  platform::Context context = build_context_on_thread(options.assets);
  if (options.adjust_context) options.adjust_context(context);

  auto app = builder.build(std::move(context), std::move(options.args));
  if (!app) platform::stop("Kewo 桌面端启动失败: " + app.error());
  platform::RunEventHandler extra = std::move(options.on_run_event);
  return (*app)->run([extra](platform::App& a, const platform::RunEvent& e) {
    if (extra) extra(a, e);
  });
}

}  // namespace kewo
