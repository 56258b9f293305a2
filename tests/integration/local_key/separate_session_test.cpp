// Cases that need a session bus other than the test process's own: no
// Secret Service, no bus at all, a keyring whose collection is locked, a
// keyring with no collection. The bodies run in the probe program, a fresh
// process that sees only that bus (libsecret and GDBus keep the bus of a
// process for its whole life).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/integration/local_key/support.hpp"

namespace kewo {
namespace {

using test::ProbeAnswer;

const std::string kKeyA = test::make_key(11);
const std::string kKeyB = test::make_key(12);

struct Call {
  const char* name;
  std::vector<std::string> op;  // probe operation and its argument
  bool with_key_file;
};

class SeparateSessionTest : public ::testing::Test {
 protected:
  std::string data_home() const { return dir_.str() + "/data"; }
  std::string key_path(const std::string& app) const { return data_home() + "/" + app + "/local-db-key"; }

  ProbeAnswer probe(const std::string& app, const std::vector<std::string>& op,
                    const std::vector<std::string>& env) const {
    std::vector<std::string> args{app, data_home()};
    args.insert(args.end(), op.begin(), op.end());
    return test::run_probe(args, env);
  }

  // Runs each call with its own application, and expects `error` from all.
  void expect_all_fail(const std::vector<Call>& calls, const std::vector<std::string>& env,
                       const std::string& error) const {
    for (const auto& c : calls) {
      SCOPED_TRACE(c.name);
      const std::string app = test::unique_app_id();
      if (c.with_key_file) test::write_file(key_path(app), kKeyA + "\n");
      const ProbeAnswer a = probe(app, c.op, env);
      ASSERT_TRUE(a.ran) << a.raw;
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.error, error);
      if (c.with_key_file) {
        EXPECT_EQ(test::read_file(key_path(app)), kKeyA + "\n");
      }
    }
  }

  test::TempDir dir_;
};

const std::vector<Call> kEveryKeyringStep = {
    {"get without a key file", {"get"}, false},
    {"get moving a valid key file", {"get"}, true},
    {"set", {"set", kKeyB}, false},
    {"delete", {"delete"}, false},
};

TEST_F(SeparateSessionTest, BusWithoutSecretServiceFailsEveryKeyringStep) {
  test::PrivateSession session(test::Keyring::None);
  expect_all_fail(kEveryKeyringStep, session.env(),
                  "Platform secure storage failure: No DBus session or Secret Service provider found");
}

TEST_F(SeparateSessionTest, NoSessionBusFailsEveryKeyringStep) {
  // No address, no display to autolaunch one, and a runtime folder without
  // a bus socket in it.
  test::TempDir runtime;
  expect_all_fail(kEveryKeyringStep, test::child_env({"XDG_RUNTIME_DIR=" + runtime.str()}),
                  "Platform secure storage failure: No DBus session or Secret Service provider found");
}

TEST_F(SeparateSessionTest, LockedCollectionIsReportedWithoutHanging) {
  test::PrivateSession session(test::Keyring::Unlocked);
  const std::string app = test::unique_app_id();
  ProbeAnswer stored = probe(app, {"set", kKeyA}, session.env());
  ASSERT_TRUE(stored.ran && stored.ok) << stored.raw;

  session.lock_default_collection();
  ASSERT_TRUE(session.default_collection_locked());
  // The keyring cannot show its prompt here (no display, no prompter), so
  // the unlock ends at once and the collection stays locked.
  const std::string locked = "Couldn't access platform secure storage: Secret Service: object locked";
  const struct {
    const char* name;
    std::vector<std::string> op;
    bool with_key_file;
    bool same_app;
  } cases[] = {
      {"get of a locked item", {"get"}, false, true},
      {"get moving a key file over a locked item", {"get"}, true, true},
      {"set of a locked item", {"set", kKeyB}, false, true},
      {"delete of a locked item", {"delete"}, false, true},
      {"set of a new item into the locked collection", {"set", kKeyB}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target_app = c.same_app ? app : test::unique_app_id();
    if (c.with_key_file) test::write_file(key_path(target_app), kKeyB);
    const ProbeAnswer a = probe(target_app, c.op, session.env());
    ASSERT_TRUE(a.ran) << a.raw;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, locked);
    if (c.with_key_file) {
      EXPECT_EQ(test::read_file(key_path(target_app)), kKeyB);
    }
  }
  EXPECT_TRUE(session.default_collection_locked());
}

TEST_F(SeparateSessionTest, UnlockPromptWaitsForThePersonsAnswer) {
  if (access("/usr/libexec/gcr-prompter", X_OK) != 0) GTEST_SKIP() << "needs gcr-prompter";
  test::PrivateSession session(test::Keyring::Unlocked);
  const std::string display = session.start_display();
  const std::string app = test::unique_app_id();
  ProbeAnswer stored = probe(app, {"set", kKeyA}, session.env());
  ASSERT_TRUE(stored.ran && stored.ok) << stored.raw;
  session.start_prompter(display);

  {
    SCOPED_TRACE("cancelled");
    session.lock_default_collection();
    auto running = test::start_probe({app, data_home(), "get"}, session.env());
    const bool answered = test::answer_unlock_dialog(display, {{"key", "Escape"}});
    const ProbeAnswer a = test::finish_probe(running);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(a.ran) << a.raw;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "Couldn't access platform secure storage: Secret Service: object locked");
    EXPECT_TRUE(session.default_collection_locked());
  }
  {
    SCOPED_TRACE("password given");
    auto running = test::start_probe({app, data_home(), "get"}, session.env());
    const bool answered = test::answer_unlock_dialog(
        display, {{"type", "--delay", "5", test::kPrivateKeyringPassword}, {"key", "Return"}});
    const ProbeAnswer a = test::finish_probe(running);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(a.ran) << a.raw;
    EXPECT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, kKeyA);
    EXPECT_FALSE(session.default_collection_locked());
  }
}

TEST_F(SeparateSessionTest, KeyringWithoutCollectionsReadsNullAndCannotStore) {
  // A fresh keyring has no default collection; making one needs a prompt
  // for its password, which cannot be shown here.
  test::PrivateSession session(test::Keyring::NoCollections);
  const std::string app = test::unique_app_id();
  ProbeAnswer got = probe(app, {"get"}, session.env());
  ASSERT_TRUE(got.ran) << got.raw;
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, std::nullopt);

  ProbeAnswer set = probe(app, {"set", kKeyA}, session.env());
  ASSERT_TRUE(set.ran) << set.raw;
  EXPECT_FALSE(set.ok);
  EXPECT_EQ(set.error, "Couldn't access platform secure storage: Secret Service: no result found");
}

}  // namespace
}  // namespace kewo
