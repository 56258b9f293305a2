// Prints every command name that the manifest table knows, as JSON: the
// shell's own and the framework's in module-command form.
#include <iostream>

#include <nlohmann/json.hpp>

#include "src/manifest/acl.hpp"

int main() {
  nlohmann::json out;
  out["shell"] = nlohmann::json::array();
  for (auto name : kewo::manifest::shell_commands()) out["shell"].push_back(std::string(name));
  out["modules"] = kewo::manifest::module_commands();
  std::cout << out.dump() << "\n";
}
