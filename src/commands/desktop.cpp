// The synchronous desktop commands.
#include "platform/launcher/badge.hpp"
#include "platform/plugins/autostart/plugin.hpp"
#include "platform/plugins/notification/plugin.hpp"
#include "platform/plugins/opener/plugin.hpp"
#include "src/commands/entries.hpp"
#include "src/desktop_text.hpp"
#include "src/links.hpp"
#include "src/shell.hpp"

namespace kewo::commands {

using nlohmann::ordered_json;
using platform::Result;

// Takes no arguments and has no rejection path of its own: when the autostart plugin is not
// registered or its state can't be read, autostart is reported as false.
void desktop_info(App& app, Invocation&& call) {
  bool autostart = false;
  if (auto* plugin = app.plugin<platform::plugins::AutostartPlugin>()) {
    autostart = plugin->autostart().is_enabled().value_or(false);
  }
  ordered_json info = ordered_json::object();
  info["version"] = app.context().package.version;
  info["os"] = "linux";
  info["autostart"] = autostart;
  call.responder->resolve(info);
}

// The tray and the main window are both optional. Whichever is absent is skipped, and the call
// still resolves with null.
void set_unread(App& app, Invocation&& call) {
  auto a = args::extract(payload_of(call), "set_unread", args::Count{"count"});
  if (!a) return call.responder->reject(std::move(a.error()));
  const std::uint32_t count = std::get<0>(*a);
  if (auto* tray = app.tray(kTrayId)) tray->set_tooltip(unread_tooltip(count));
  if (app.window(kMainWindow)) {
    // A count of 0 is passed as no value, not as the number 0; a count of 5 is passed as 5.
    // Widening to 64 bits keeps the full unsigned range positive.
    platform::launcher::set_badge(app.context().product_name + ".desktop",
                                  count == 0 ? std::nullopt : std::optional<std::int64_t>(count));
  }
  call.responder->resolve(nullptr);
}

// The arguments are checked before the menu is looked up, so a bad payload is rejected even when
// there are no items to relabel; a good one then resolves with null.
void set_tray_labels(App& app, Invocation&& call) {
  auto a = args::extract(payload_of(call), "set_tray_labels", args::Text{"open"}, args::Text{"quit"});
  if (!a) return call.responder->reject(std::move(a.error()));
  auto items = app.state<TrayMenuItems>();
  if (!items) return call.responder->resolve(nullptr);
  const auto& [open, quit] = *a;
  // The labels are set one after the other: if setting quit fails, the call is rejected but open
  // already has its new text.
  if (auto r = items->open->set_text(sanitize_tray_label(open, kOpenLabel)); !r) {
    return call.responder->reject(std::move(r.error()));
  }
  if (auto r = items->quit->set_text(sanitize_tray_label(quit, kQuitLabel)); !r) {
    return call.responder->reject(std::move(r.error()));
  }
  call.responder->resolve(nullptr);
}

void notify(App& app, Invocation&& call) {
  auto a = args::extract(payload_of(call), "notify", args::Text{"title"}, args::Text{"body"});
  if (!a) return call.responder->reject(std::move(a.error()));
  // These names refer into the tuple held by a, so a has to stay alive and unmoved while they are
  // in use.
  const auto& [title, body] = *a;
  const NotifyTexts texts = notify_texts(title, body);
  auto* plugin = app.plugin<platform::plugins::NotificationPlugin>();
  if (!plugin) return call.responder->reject("the notification plugin is not registered");
  if (auto r = plugin->notifier().notify(texts.title, texts.body); !r) {
    return call.responder->reject(std::move(r.error()));
  }
  call.responder->resolve(nullptr);
}

// The request argument must be present and a boolean, but its value does not change the answer:
// true and false both resolve with "granted".
void notify_permission(App&, Invocation&& call) {
  auto a = args::extract(payload_of(call), "notify_permission", args::Flag{"request"});
  if (!a) return call.responder->reject(std::move(a.error()));
  call.responder->resolve("granted");
}

void open_external(App& app, Invocation&& call) {
  auto a = args::extract(payload_of(call), "open_external", args::Text{"url"});
  if (!a) return call.responder->reject(std::move(a.error()));
  const std::string& url = std::get<0>(*a);
  // Checked before the plugin lookup, so a disallowed address never reaches the opener and is
  // answered "refused" whether or not the plugin is registered.
  if (!open_external_allowed(url)) return call.responder->reject("refused");
  auto* plugin = app.plugin<platform::plugins::OpenerPlugin>();
  if (!plugin) return call.responder->reject("the opener plugin is not registered");
  // The text as received, not the parser's serialization.
  if (auto r = plugin->open_url(url); !r) return call.responder->reject(std::move(r.error()));
  call.responder->resolve(nullptr);
}

// Answers with the links in the order take() returns them. Without a PendingLinks state the page
// gets an empty array, not an error, so it can treat the result as a list in either case.
void take_links(App& app, Invocation&& call) {
  ordered_json links = ordered_json::array();
  if (auto pending = app.state<PendingLinks>()) {
    for (auto& link : pending->take()) links.push_back(std::move(link));
  }
  call.responder->resolve(links);
}

}  // namespace kewo::commands
