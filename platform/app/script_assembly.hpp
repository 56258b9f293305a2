// Which scripts every page of the content origin gets, in injection order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app/context.hpp"

namespace platform {

// The framework's own bridge scripts (the command call holding the invoke
// key, then prototype freezing when the security settings ask for it), the
// context's page-script table in order, then the plugins' own page scripts.
// Every script gets the identity's page globals filled in.
std::vector<std::string> assemble_page_scripts(const Context& context, std::string_view invoke_key,
                                               std::string_view native_entry,
                                               const std::vector<std::string>& plugin_scripts);

}  // namespace platform
