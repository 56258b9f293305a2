// Keyring operations against the real gnome-keyring leave nothing behind:
// every operation's D-Bus proxies, subscriptions and callbacks are released
// with it. Meaningful in the sanitizer build, where LeakSanitizer looks.
#include <gtest/gtest.h>

#include "src/local_key.hpp"
#include "tests/integration/local_key/support.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kewo {
namespace {

TEST(KeyringLeakTest, HundredsOfOperationsLeakNothing) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "needs LeakSanitizer (the sanitizer build)";
#else
  test::TempDir dir;
  LocalKeyEnv env;
  env.app_id = test::unique_app_id();
  env.xdg_data_home = dir.str() + "/data";
  const std::string key = test::make_key(7);
  // Library state made on first use is not a leak: warm up, then look.
  ASSERT_TRUE(keychain_set(env, key));
  for (int i = 0; i < 100; ++i) {
    auto set = keychain_set(env, key);
    ASSERT_TRUE(set) << set.error();
    auto got = keychain_get(env);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(*got, key);
    auto deleted = keychain_delete(env);
    ASSERT_TRUE(deleted) << deleted.error();
  }
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (see its report above)";
#endif
}

}  // namespace
}  // namespace kewo
