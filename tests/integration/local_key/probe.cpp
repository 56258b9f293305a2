// Runs one key-custody body in a process of its own, for the cases that
// need another session bus or another user than the test process has.
//
//   local_key_probe [--as-nobody] APP_ID DATA_HOME get|set KEY|delete
//
// Prints one JSON line: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "src/local_key.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: local_key_probe [--as-nobody] APP_ID DATA_HOME get|set KEY|delete\n");
  return 2;
}

// Root ignores permission bits; a child that gives up root sees them.
bool drop_to_nobody() {
  if (geteuid() != 0) return true;
  const gid_t gid = 65534;
  const uid_t uid = 65534;
  return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--as-nobody") == 0) {
    if (!drop_to_nobody()) {
      std::perror("dropping privileges");
      return 3;
    }
    ++i;
  }
  if (argc - i < 3) return usage();
  kewo::LocalKeyEnv env{argv[i], std::string(argv[i + 1]), std::nullopt};
  const std::string op = argv[i + 2];

  nlohmann::json out;
  auto answer = [&](const auto& result, auto&& value) {
    if (result) {
      out = {{"ok", true}, {"value", value()}};
    } else {
      out = {{"ok", false}, {"error", result.error()}};
    }
  };
  if (op == "get") {
    auto r = kewo::keychain_get(env);
    answer(r, [&]() -> nlohmann::json { return *r ? nlohmann::json(**r) : nlohmann::json(); });
  } else if (op == "set" && argc - i == 4) {
    auto r = kewo::keychain_set(env, argv[i + 3]);
    answer(r, [] { return nlohmann::json(); });
  } else if (op == "delete") {
    auto r = kewo::keychain_delete(env);
    answer(r, [] { return nlohmann::json(); });
  } else {
    return usage();
  }
  std::cout << out.dump() << std::endl;
  return 0;
}
