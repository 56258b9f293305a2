// Custody of the local database key: tasks on the async runtime.
#include "src/commands/entries.hpp"
#include "src/local_key.hpp"

namespace kewo::commands {

// There are three outcomes: an error rejects, success without a key resolves with null, and a
// found key resolves with its text. Hence the two checks before the double dereference.
void keychain_get(App& app, Invocation&& call) {
  run_as_task(keyring_lane(), std::move(call), [id = app.context().identifier](Invocation& c) {
    auto key = kewo::keychain_get(LocalKeyEnv::from_process(id));
    if (!key) return c.responder->reject(std::move(key.error()));
    if (!*key) return c.responder->resolve(nullptr);
    c.responder->resolve(**key);
  });
}

void keychain_set(App& app, Invocation&& call) {
  run_as_task(keyring_lane(), std::move(call), [id = app.context().identifier](Invocation& c) {
    // The argument is read inside the task because the payload moved there with the call. A bad
    // one is rejected before the key store is touched.
    auto arg = args::extract(payload_of(c), "keychain_set", args::Text{"key"});
    if (!arg) return c.responder->reject(std::move(arg.error()));
    auto done = kewo::keychain_set(LocalKeyEnv::from_process(id), std::get<0>(*arg));
    if (!done) return c.responder->reject(std::move(done.error()));
    c.responder->resolve(nullptr);
  });
}

void keychain_delete(App& app, Invocation&& call) {
  run_as_task(keyring_lane(), std::move(call), [id = app.context().identifier](Invocation& c) {
    // The kewo:: prefix is needed: inside this namespace the bare name would find the command
    // itself.
    auto done = kewo::keychain_delete(LocalKeyEnv::from_process(id));
    if (!done) return c.responder->reject(std::move(done.error()));
    c.responder->resolve(nullptr);
  });
}

}  // namespace kewo::commands
