// Start at login and updates: tasks on the async runtime.
#include "platform/plugins/autostart/plugin.hpp"
#include "platform/plugins/updater/plugin.hpp"
#include "src/commands/entries.hpp"

namespace kewo::commands {

void autostart_set(App& app, Invocation&& call) {
  // A copy of the plugin's settings: the task must not reach into the application.
  auto* plugin = app.plugin<platform::plugins::AutostartPlugin>();
  std::optional<platform::autostart::Autostart> entry;
  if (plugin) entry = plugin->autostart();
  run_as_task(autostart_lane(), std::move(call), [entry = std::move(entry)](Invocation& c) {
    auto arg = args::extract(payload_of(c), "autostart_set", args::Flag{"enabled"});
    if (!arg) return c.responder->reject(std::move(arg.error()));
    if (!entry) return c.responder->reject("the start-at-login plugin is not registered");
    auto done = std::get<0>(*arg) ? entry->enable() : entry->disable();
    if (!done) return c.responder->reject(std::move(done.error()));
    c.responder->resolve(nullptr);
  });
}

namespace {
// Makes a fresh updater from a copy of the configuration; every check starts from it.
platform::plugins::UpdaterPlugin::Builder updater_builder(App& app) {
  if (auto* plugin = app.plugin<platform::plugins::UpdaterPlugin>()) return plugin->builder();
  return [] {
    return platform::Result<platform::updater::Updater>(platform::fail("the updater plugin is not registered"));
  };
}
}  // namespace

void update_check(App& app, Invocation&& call) {
  run_as_task(update_lane(), std::move(call), [build = updater_builder(app)](Invocation& c) {
    auto updater = build();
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

void update_install(App& app, Invocation&& call) {
  run_as_task(update_lane(), std::move(call), [build = updater_builder(app), handle = app.handle()](Invocation& c) {
    auto updater = build();
    if (!updater) return c.responder->reject(std::move(updater.error()));
    auto outcome = updater->install_latest();
    if (!outcome) return c.responder->reject(std::move(outcome.error()));
    if (*outcome == platform::updater::InstallOutcome::no_update) return c.responder->reject("no_update");
    // The call is never answered: the program starts anew.
    handle->restart();
  });
}

}  // namespace kewo::commands
