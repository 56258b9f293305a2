/*
 * Keeps one process-wide record behind a mutex and hands out shared pointers to it. Setting swaps
 * in a new record and leaves the old one unchanged, so a reader's record stays consistent while it
 * holds the pointer.
 */
#include "platform/core/identity.hpp"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {
std::mutex identity_mutex;
// Call with `identity_mutex` held: the reference is to the shared slot itself.
std::shared_ptr<const Identity>& current() {
  static std::shared_ptr<const Identity> record = std::make_shared<const Identity>();
  return record;
}
}  // namespace

std::shared_ptr<const Identity> identity() {
  std::lock_guard lock(identity_mutex);
  return current();
}

void set_identity(Identity identity) {
  auto record = std::make_shared<const Identity>(std::move(identity));
  std::lock_guard lock(identity_mutex);
  current() = std::move(record);
}

void report(std::string_view message) {
  const auto id = identity();
  std::fprintf(stderr, "%s: %.*s\n", id->message_prefix.c_str(), static_cast<int>(message.size()), message.data());
}

}  // namespace platform
