/*
 * Fills placeholders in script text by plain substitution, one pass per placeholder.
 */
#include "platform/scripts/fill.hpp"

namespace platform::scripts {

namespace {
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value containing its own placeholder cannot
  // loop. `from` must not be empty.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}
}  // namespace

std::string fill(std::string_view script, const Globals& globals) {
  return replace_all(replace_all(std::string(script), "@GLOBAL@", globals.bridge), "@EVENT_GLOBAL@", globals.event);
}

std::string fill_invoke(std::string_view invoke, const Globals& globals, std::string_view key,
                        std::string_view native_entry) {
  return replace_all(replace_all(fill(invoke, globals), "@INVOKE_KEY@", key), "@NATIVE_ENTRY@", native_entry);
}

}  // namespace platform::scripts
