// Start at login and updates: tasks on the async runtime.
#include "platform/plugins/adapters/adapters.hpp"
#include "src/commands/entries.hpp"

namespace kewo::commands {

void autostart_set(App& app, Invocation& call) {
  run_as_task(app, call, [](App& a, Invocation& c) {
    auto arg = args::extract(payload_of(c), "autostart_set", args::Flag{"enabled"});
    if (!arg) return c.responder->reject(std::move(arg.error()));
    auto* plugin = a.plugin<platform::plugins::AutostartPlugin>();
    if (!plugin) return c.responder->reject("the start-at-login plugin is not registered");
    auto done = std::get<0>(*arg) ? plugin->autostart().enable() : plugin->autostart().disable();
    if (!done) return c.responder->reject(std::move(done.error()));
    c.responder->resolve(nullptr);
  });
}

namespace {
// A fresh updater from the configuration; every check starts from it.
platform::Result<platform::updater::Updater> build_updater(App& app) {
  auto* plugin = app.plugin<platform::plugins::UpdaterPlugin>();
  if (!plugin) return platform::fail("the updater plugin is not registered");
  return plugin->build();
}
}  // namespace

void update_check(App& app, Invocation& call) {
  run_as_task(app, call, [](App& a, Invocation& c) {
    auto updater = build_updater(a);
    if (!updater) return c.responder->reject(std::move(updater.error()));
    auto release = updater->check();
    if (!release) return c.responder->reject(std::move(release.error()));
    if (!*release) return c.responder->resolve(nullptr);
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    info["version"] = (*release)->version;
    info["notes"] = (*release)->notes;
    c.responder->resolve(info);
  });
}

void update_install(App& app, Invocation& call) {
  run_as_task(app, call, [](App& a, Invocation& c) {
    auto updater = build_updater(a);
    if (!updater) return c.responder->reject(std::move(updater.error()));
    auto outcome = updater->install_latest();
    if (!outcome) return c.responder->reject(std::move(outcome.error()));
    if (*outcome == platform::updater::InstallOutcome::no_update) return c.responder->reject("no_update");
    // The call is never answered: the program starts anew.
    a.restart();
  });
}

}  // namespace kewo::commands
