/*
 * Binds the links functions to a running App. Each entry point builds a LinkSink over the App's
 * PendingLinks and lets the matching links function apply the rules. Queueing happens on the
 * calling thread, while showing the window and emitting the event are requested through coalesced
 * main-thread calls, so a link is already queued when the page is told.
 */
#include "src/link_intake.hpp"

#include "platform/core/runtime.hpp"
#include "platform/plugins/deep_link/plugin.hpp"
#include "src/manifest/build_settings.hpp"
#include "src/shell.hpp"
#include "src/tray.hpp"

namespace kewo {

using platform::App;

namespace {

const LinkRules& rules() {
  static const LinkRules r(build::kSiteHost);
  return r;
}

// What the link sources ask of the main thread. A flood of second launches
// must not flood the main loop: requests made while one is queued share it.
platform::CoalescedMainCall& show_requests() {
  static platform::CoalescedMainCall calls;
  return calls;
}
// Kept apart from show_requests, since sharing one instance would let a queued show request
// swallow an event request.
platform::CoalescedMainCall& links_event_requests() {
  static platform::CoalescedMainCall calls;
  return calls;
}

// Runs `fn` with the sink over the application's PendingLinks.
template <class Fn>
void with_sink(App& app, Fn fn) {
  auto pending = app.state<PendingLinks>();
  // Without managed PendingLinks `fn` never runs, so a second launch then neither reaches the
  // plugin nor shows the window.
  if (!pending) return;
  const LinkSink sink{*pending, [&app] { show_requests().request([&app] { show_main_window(app); }); },
                      [&app]() -> platform::Result<void> {
                        // The empty result means only that the request was made; a missing main
                        // window is found later and ignored.
                        links_event_requests().request([&app] { (void)emit_links_event(app); });
                        return {};
                      }};
  fn(sink);
}

platform::deep_link::DeepLink* deep_link_of(App& app) {
  auto* plugin = app.plugin<platform::plugins::DeepLinkPlugin>();
  return plugin ? plugin->deep_link() : nullptr;
}

}  // namespace

platform::Result<void> emit_links_event(App& app) {
  if (!app.window(kMainWindow)) return platform::fail("no window labelled `main`");
  app.emit_to(kMainWindow, kLinksEvent, nullptr);
  return {};
}

void take_in_links_at_start(App& app) {
  if (auto* plugin = app.plugin<platform::plugins::DeepLinkPlugin>()) plugin->register_schemes(app);
  // Subscribing before reading the current links leaves no gap between the two; a link seen both
  // ways is queued once while it still waits.
  app.listen_global(std::string(platform::deep_link::NEW_URL_EVENT), [&app](const std::string& payload) {
    with_sink(app, [&](const LinkSink& sink) { links::on_deep_link_urls(rules(), payload, sink); });
  });
  // Starts as a success holding no URLs, so without the plugin only the process arguments count.
  CurrentLinks current = std::optional<std::vector<std::string>>();
  if (auto* dl = deep_link_of(app)) current = dl->current_links();
  with_sink(app, [&](const LinkSink& sink) { links::take_in_links_at_start(rules(), current, app.args(), sink); });
}

void on_second_instance(App& app, std::vector<std::string> args, std::string cwd) {
  const DeepLinkHandoff handoff = [&app](const std::vector<std::string>& a) {
    if (auto* dl = deep_link_of(app)) dl->handle_second_instance(a);
  };
  with_sink(app, [&](const LinkSink& sink) { links::on_second_instance(rules(), args, cwd, handoff, sink); });
}

}  // namespace kewo
