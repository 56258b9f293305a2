/*
 * Reads the plugin's JSON section into a checked Config and builds the text pieces of a desktop
 * entry, without touching a file or starting a process. Scheme names must pass is_scheme_name
 * before they are stored. An Exec value goes through two layers in a fixed order: exec_command
 * quotes the path as one argument, then entry_text runs the result through escape_value like the
 * other variable values. The functions share no state and work only on their arguments.
 */
#include "platform/plugins/deep_link/handler_entry.hpp"

#include "platform/core/text.hpp"

namespace platform::deep_link {

bool is_scheme_name(std::string_view name) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.empty() || !alpha(name.front())) return false;
  for (char c : name) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

Result<std::optional<Config>> parse_config(const nlohmann::json& section) {
  // An empty optional and a Config without schemes are different results: null gives the first,
  // while {} or a missing "desktop" gives the second, and DeepLinkPlugin::init creates the service
  // only for the second.
  if (section.is_null()) return std::optional<Config>{};
  if (!section.is_object()) return fail("deep-link configuration: expected an object");
  Config config;
  const auto desktop = section.find("desktop");
  if (desktop == section.end() || desktop->is_null()) return std::optional<Config>{std::move(config)};
  if (!desktop->is_object()) return fail("deep-link configuration: `desktop` must be an object");
  const auto schemes = desktop->find("schemes");
  if (schemes == desktop->end()) return std::optional<Config>{std::move(config)};
  if (!schemes->is_array()) return fail("deep-link configuration: `desktop.schemes` must be an array of strings");
  for (const auto& s : *schemes) {
    if (!s.is_string()) return fail("deep-link configuration: `desktop.schemes` must be an array of strings");
    std::string name = s.get<std::string>();
    if (!is_scheme_name(name)) return fail("deep-link configuration: \"" + name + "\" is not a URL scheme");
    // Lower-cases ASCII by arithmetic, independent of the locale: "My-App" is stored as "my-app".
    // Repeated names are kept.
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    config.schemes.push_back(std::move(name));
  }
  return std::optional<Config>{std::move(config)};
}

std::string scheme_mime_type(std::string_view scheme) { return "x-scheme-handler/" + std::string(scheme); }

std::string handler_file_name(std::string_view program_file_name) {
  return std::string(program_file_name) + "-handler.desktop";
}

std::string escape_value(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Only a leading blank would be lost when the line is read back.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Result<std::string> exec_command(std::string_view program_path) {
  if (program_path.empty()) return fail("The program path is empty");
  if (!text::is_valid_utf8(program_path))
    return fail("The program path is not UTF-8 and cannot be written into a desktop entry");
  std::string out = "\"";
  for (char c : program_path) {
    switch (c) {
      case '\n':
      case '\r':
        return fail("The program path contains a line break and cannot be written into a desktop entry");
      case '"':
      case '`':
      case '$':
      case '\\':
        // This backslash belongs to the Exec quoting alone. A path /a$b becomes "/a\$b" here, and
        // escape_value later doubles the backslash for the file.
        out += '\\';
        out += c;
        break;
      case '%':
        out += "%%";
        break;
      default:
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
        // negative there and be refused as control characters. A tab passes and is written as \t
        // by escape_value.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
          return fail("The program path contains a control character and cannot be written into a desktop entry");
        out += c;
    }
  }
  // The field code stays outside the quotes, since it is not to be used inside a quoted argument.
  out += "\" %u";
  return out;
}

std::string entry_text(std::string_view product_name, std::string_view command, std::string_view mime_type) {
  std::string s = "[Desktop Entry]\nType=Application\nName=";
  s += escape_value(product_name);
  s += "\nExec=";
  s += escape_value(command);
  s += "\nTerminal=false\nMimeType=";
  s += escape_value(mime_type);
  s += "\nNoDisplay=true\n";
  return s;
}

std::optional<std::string> mime_types_with(std::string_view current, std::string_view mime_type) {
  std::vector<std::string_view> values;
  std::size_t start = 0;
  // With <=, a text ending in ";" yields one last empty item, and the empty text does too. The
  // last item sets start to size + 1, which ends the loop.
  while (start <= current.size()) {
    std::size_t end = current.find(';', start);
    if (end == std::string_view::npos) end = current.size();
    const std::string_view value = current.substr(start, end - start);
    if (value == mime_type) return std::nullopt;
    // Empty items ("a;;b", the tail after the last ";") name no type.
    if (!value.empty()) values.push_back(value);
    start = end + 1;
  }
  // For "text/html" and x-scheme-handler/app this gives "x-scheme-handler/app;text/html;".
  std::string out(mime_type);
  out += ';';
  for (auto v : values) {
    out += v;
    out += ';';
  }
  return out;
}

}  // namespace platform::deep_link
