#include "platform/app/access.hpp"

#include "platform/acl/acl.hpp"

namespace platform {

bool access_allowed(const Context& context, const ipc::Invocation& call) {
  if (!context.access_list) return false;
  const acl::AccessList& list = *context.access_list;
  const bool framework = call.command.starts_with("plugin:");
  // Without the check flag, the application's own commands from its own
  // pages pass; framework commands and remote pages are always checked.
  if (!framework && call.origin.local && !list.app_check) return true;
  const acl::Origin origin = call.origin.local ? acl::Origin::local() : acl::Origin::remote(call.origin.url);
  return acl::resolve(list, call.command, call.window_label, call.webview_label, origin).has_value();
}

}  // namespace platform
