/*
 * Builds the list of scripts to inject into a page: built-in ones first, then the context's, then
 * the plugins', each stored as its own string in the result.
 */
#include "platform/app/script_assembly.hpp"

#include "platform/scripts/fill.hpp"
#include "platform/scripts/page_scripts.hpp"

namespace platform {

std::vector<std::string> assemble_page_scripts(const Context& context, std::string_view invoke_key,
                                               std::string_view native_entry,
                                               const std::vector<std::string>& plugin_scripts) {
  const scripts::Globals globals{context.identity.script_global, context.identity.event_global};
  std::vector<std::string> out;
  // The 2 covers the invoke script and the optional freeze script, so filling never reallocates.
  out.reserve(2 + context.page_scripts.size() + plugin_scripts.size());
  out.push_back(scripts::fill_invoke(scripts::invoke, globals, invoke_key, native_entry));
  // This text is added as it stands, without the globals.
  if (context.security.freeze_prototype) out.emplace_back(scripts::freeze);
  for (const auto& s : context.page_scripts) out.push_back(scripts::fill(s, globals));
  for (const auto& s : plugin_scripts) out.push_back(scripts::fill(s, globals));
  return out;
}

}  // namespace platform
