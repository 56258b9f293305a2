// The three key-custody bodies against the real gnome-keyring of the test
// session. Every test uses an application identifier of its own, so its
// items never meet those of other tests sharing the keyring.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "src/local_key.hpp"
#include "tests/integration/local_key/support.hpp"

namespace kewo {
namespace {

using test::RawKeyring;

// Two different valid keys, each 43 base64 characters and one "=". Tests put one in the file and
// the other in the keyring to see which of them a call used.
const std::string kKeyA = test::make_key(1);
const std::string kKeyB = test::make_key(2);

// Each test gets a fresh folder and application identifier, so both places a key can live, the
// file and the keyring, start out empty. The helpers read and write the keyring through RawKeyring
// instead of the keychain functions, so those functions are not checked against themselves.
class LocalKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.app_id = test::unique_app_id();
    env_.xdg_data_home = dir_.str() + "/data";
  }
  // The keyring outlives the test, unlike dir_, so its items must be removed by hand. This also
  // runs after a failed assertion.
  void TearDown() override { RawKeyring::remove_all(env_.app_id); }

  // Must give the same path that the code under test derives from env_: data home, application
  // identifier, then the fixed file name.
  std::string key_path() const { return dir_.str() + "/data/" + env_.app_id + "/local-db-key"; }
  void put_key_file(std::string_view bytes) const { test::write_file(key_path(), bytes); }
  std::vector<test::StoredItem> items() const { return RawKeyring::items(env_.app_id); }
  // Tests compare this whole list with a one-element vector, which checks the number of items and
  // their content at once.
  std::vector<std::string> secrets() const {
    std::vector<std::string> out;
    for (const auto& it : items()) out.push_back(it.secret);
    return out;
  }
  // An item as another client would write it (no application tag of ours).
  std::string add_item(std::string_view secret, bool with_target = true, const std::string& label = "other") const {
    // These two attributes are enough for the code under test to find the item; "target" decides
    // only which item is preferred. The returned string identifies the item, and the error about
    // two matches is expected to contain it.
    std::map<std::string, std::string> attrs{{"service", env_.app_id}, {"username", "local-db-key"}};
    if (with_target) attrs["target"] = "default";
    return RawKeyring::add(attrs, secret, label);
  }

  test::TempDir dir_;
  LocalKeyEnv env_;
};

// Having no key is a success with an empty optional, not an error, and deleting nothing succeeds
// too.
TEST_F(LocalKeyTest, NothingStoredReadsNullAndDeletesCleanly) {
  auto got = keychain_get(env_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::nullopt);
  auto deleted = keychain_delete(env_);
  EXPECT_TRUE(deleted) << deleted.error();
  EXPECT_TRUE(items().empty());
}

TEST_F(LocalKeyTest, SetThenGetAndWhatOtherProgramsSee) {
  ASSERT_TRUE(keychain_set(env_, kKeyA));
  auto got = keychain_get(env_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, kKeyA);

  const auto stored = items();
  ASSERT_EQ(stored.size(), 1u);
  const auto& it = stored.front();
  EXPECT_EQ(it.secret, kKeyA);
  EXPECT_EQ(it.content_type, "text/plain");
  EXPECT_EQ(it.attributes.at("service"), env_.app_id);
  EXPECT_EQ(it.attributes.at("username"), "local-db-key");
  EXPECT_EQ(it.attributes.at("target"), "default");
  EXPECT_EQ(it.attributes.at("application"), "kewo-desktop-secret-service");
  // rfind with position 0 can match only at the start, so this is a prefix test. What stands
  // between the prefix and the closing bracket is left open.
  EXPECT_EQ(it.label.rfind("local-db-key@" + env_.app_id + ":default (kewo-desktop-secret-service ", 0), 0u)
      << it.label;
  EXPECT_EQ(it.label.back(), ')');
}

TEST_F(LocalKeyTest, SetTwiceKeepsOneItemWithTheSecondKey) {
  ASSERT_TRUE(keychain_set(env_, kKeyA));
  ASSERT_TRUE(keychain_set(env_, kKeyB));
  auto got = keychain_get(env_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, kKeyB);
  EXPECT_EQ(secrets(), std::vector<std::string>{kKeyB});
}

// A valid key file is moved on get: its trimmed text replaces the keyring's key, and the file is
// then removed.
TEST_F(LocalKeyTest, KeyFileMovesIntoTheKeyringTrimmed) {
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"trailing newline", kKeyA + "\n"},
      {"blanks and tabs around", "  \t" + kKeyA + " \r\n"},
      {"unicode white space around", "\u00A0\u2003" + kKeyA + "\u3000\u2029"},
      {"exact text", kKeyA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the keyring held before, the file wins.
    ASSERT_TRUE(keychain_set(env_, kKeyB));
    put_key_file(c.file);
    auto got = keychain_get(env_);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, kKeyA);
    EXPECT_FALSE(test::path_exists(key_path()));
    EXPECT_EQ(secrets(), std::vector<std::string>{kKeyA});
    // The file is gone by now, so this second answer can come only from the keyring.
    auto again = keychain_get(env_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, kKeyA);
  }
}

// Each case breaks the form of a key in one way. The replaced characters keep the length: 20 + 1 +
// 23 is still 44, so "padding inside" and "blank inside" fail for the character alone. An empty
// file counts as malformed, not as missing.
TEST_F(LocalKeyTest, MalformedKeyFileStaysAndKeyringIsUntouched) {
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"43 characters, no padding", kKeyA.substr(0, 43)},
      {"two padding characters", kKeyA.substr(0, 42) + "=="},
      {"45 bytes", kKeyA.substr(0, 43) + "A="},
      {"url-safe alphabet", "-" + kKeyA.substr(1)},
      {"padding inside", kKeyA.substr(0, 20) + "=" + kKeyA.substr(21)},
      {"blank inside", kKeyA.substr(0, 20) + " " + kKeyA.substr(21)},
      {"empty file", ""},
      {"only white space", " \n\t"},
  };
  // With a good key in the keyring, a get that fell back to it would succeed. It must fail instead
  // and leave both the file and this key as they were.
  ASSERT_TRUE(keychain_set(env_, kKeyB));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_key_file(c.file);
    auto got = keychain_get(env_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "local key: malformed");
    EXPECT_EQ(test::read_file(key_path()), c.file);
    EXPECT_EQ(secrets(), std::vector<std::string>{kKeyB});
  }
}

// Only a file that does not exist sends get on to the keyring; any other failure to read it ends
// the call with that failure's text.
TEST_F(LocalKeyTest, UnreadableKeyFileFailsWithTheSystemTextAndKeyringIsNotUsed) {
  ASSERT_TRUE(keychain_set(env_, kKeyB));
  const std::string parent = dir_.str() + "/data/" + env_.app_id;

  {
    SCOPED_TRACE("a directory in place of the file");
    test::make_dirs(key_path());
    auto got = keychain_get(env_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Is a directory (os error 21)");
    std::filesystem::remove(key_path());
  }
  {
    SCOPED_TRACE("not UTF-8");
    // Replaces the two characters at offsets 10 and 11, so the length stays 44. The bytes 0xff and
    // 0xfe never occur in UTF-8, and the decoding error comes before any check of the key's form.
    put_key_file(kKeyA.substr(0, 10) + "\xff\xfe" + kKeyA.substr(12));
    auto got = keychain_get(env_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "stream did not contain valid UTF-8");
    EXPECT_TRUE(test::path_exists(key_path()));
  }
  {
    SCOPED_TRACE("a path through a file");
    // The application folder is a plain file here.
    std::filesystem::remove_all(parent);
    // Opening a path below a plain file gives error 20, not the "no such file" error 2, so it must
    // not pass for a missing key file.
    test::write_file(parent, "x");
    auto got = keychain_get(env_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Not a directory (os error 20)");
    std::filesystem::remove(parent);
  }
  {
    SCOPED_TRACE("no read permission");
    // Root reads anything, so the probe gives up root first; it also has no
    // keyring, so reaching for it would show as a different error.
    put_key_file(kKeyA + "\n");
    ASSERT_EQ(chmod(key_path().c_str(), 0), 0);
    // Giving up root cannot be undone, so it happens in a child process. If the tests do not run
    // as root the probe keeps its user, and mode 0 shuts out the file's owner as well.
    auto a = test::run_probe({"--as-nobody", env_.app_id, dir_.str() + "/data", "get"}, test::child_env({}));
    ASSERT_TRUE(a.ran) << a.raw;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "Permission denied (os error 13)");
    EXPECT_TRUE(test::path_exists(key_path()));
  }
  EXPECT_EQ(secrets(), std::vector<std::string>{kKeyB});
}

// A secret from the keyring is taken exactly as stored: the trailing newline that is trimmed from
// a key file is an error here. In the last case 0xc3 opens a two-byte character that 0x28 cannot
// complete.
TEST_F(LocalKeyTest, BadSecretInTheKeyringIsReportedAndLeftAlone) {
  const struct {
    const char* name;
    std::string secret;
    const char* error;
  } cases[] = {
      {"not a key text", "hunter2", "local key: malformed"},
      {"key with a newline", kKeyA + "\n", "local key: malformed"},
      {"not UTF-8", "\xc3\x28" + kKeyA.substr(2), "Data is not UTF-8 encoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_item(c.secret);
    auto got = keychain_get(env_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    // The error text must not quote the secret it rejects.
    EXPECT_EQ(got.error().find(c.secret), std::string::npos);
    EXPECT_EQ(secrets(), std::vector<std::string>{c.secret});
    // Without this the next case would add a second matching item and get the error about two
    // matches instead.
    RawKeyring::remove_all(env_.app_id);
  }
}

// Set does not trim either, so a key that would be accepted from a file with its newline is
// refused here, before anything reaches the keyring.
TEST_F(LocalKeyTest, SetRefusesTextsThatAreNotKeysAndStoresNothing) {
  const struct {
    const char* name;
    std::string key;
  } cases[] = {
      {"leading blank", " " + kKeyA}, {"trailing blank", kKeyA + " "},   {"trailing newline", kKeyA + "\n"},
      {"45 bytes", kKeyA + "A"},      {"43 bytes", kKeyA.substr(0, 43)}, {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = keychain_set(env_, c.key);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "local key: malformed");
    EXPECT_TRUE(items().empty());
  }
}

// The file wins over the keyring on get, so one left behind would replace the new key at the next
// read or, if malformed, make that read fail.
TEST_F(LocalKeyTest, SetRemovesALeftoverKeyFile) {
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"an older valid key", kKeyA + "\n"},
      {"a malformed key", "garbage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put_key_file(c.file);
    auto set = keychain_set(env_, kKeyB);
    ASSERT_TRUE(set) << set.error();
    EXPECT_FALSE(test::path_exists(key_path()));
    auto got = keychain_get(env_);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, kKeyB);
  }
}

TEST_F(LocalKeyTest, SetReportsALeftoverItCannotRemoveButKeepsTheNewKey) {
  // A non-empty folder where the key file would be: unlink refuses it.
  test::write_file(key_path() + "/inside", "x");
  // The key is stored first and the leftover removed second, so a failed removal is reported
  // although the new key is already in place.
  auto set = keychain_set(env_, kKeyB);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Is a directory (os error 21)");
  EXPECT_EQ(secrets(), std::vector<std::string>{kKeyB});
}

// The file and the keyring hold different keys, and the closing get would find either one if it
// had survived.
TEST_F(LocalKeyTest, DeleteRemovesFileAndItem) {
  ASSERT_TRUE(keychain_set(env_, kKeyB));
  put_key_file(kKeyA);
  auto deleted = keychain_delete(env_);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(test::path_exists(key_path()));
  EXPECT_TRUE(items().empty());
  auto got = keychain_get(env_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, std::nullopt);
}

// Delete removes the file first and stops if that fails, so the item in the keyring is still there
// after both blocks.
TEST_F(LocalKeyTest, DeleteThatCannotRemoveTheFileKeepsTheItem) {
  ASSERT_TRUE(keychain_set(env_, kKeyB));
  const std::string parent = dir_.str() + "/data/" + env_.app_id;
  {
    SCOPED_TRACE("folder not writable");
    // Root may write anywhere, so the probe gives up root; the folder
    // belongs to root and allows others only to read and enter.
    put_key_file(kKeyA);
    // Removing a file needs write permission on its folder, not on the file, so mode 0555 on the
    // parent is what blocks the probe.
    ASSERT_EQ(chmod(parent.c_str(), 0555), 0);
    auto a = test::run_probe({"--as-nobody", env_.app_id, dir_.str() + "/data", "delete"}, test::child_env({}));
    // Restored before the assertions, which may leave the test early, so that the temporary folder
    // can still be cleaned up.
    chmod(parent.c_str(), 0755);
    ASSERT_TRUE(a.ran) << a.raw;
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "Permission denied (os error 13)");
    EXPECT_TRUE(test::path_exists(key_path()));
    // Clears the path so that the next block can create a folder with the same name.
    std::filesystem::remove(key_path());
  }
  {
    SCOPED_TRACE("a non-empty folder at the file's path");
    test::write_file(key_path() + "/inside", "x");
    auto deleted = keychain_delete(env_);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "Is a directory (os error 21)");
  }
  EXPECT_EQ(secrets(), std::vector<std::string>{kKeyB});
}

// An item lacking the target attribute serves as a fallback for get, set and delete alike. Set
// changes its secret but adds no target.
TEST_F(LocalKeyTest, ItemWithoutTargetIsUsedWhenNoneHasOne) {
  add_item(kKeyA, /*with_target=*/false);
  auto got = keychain_get(env_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, kKeyA);

  // Updated in place, not joined by a second item.
  ASSERT_TRUE(keychain_set(env_, kKeyB));
  const auto stored = items();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.front().secret, kKeyB);
  EXPECT_EQ(stored.front().attributes.count("target"), 0u);

  ASSERT_TRUE(keychain_delete(env_));
  EXPECT_TRUE(items().empty());
}

// Both items match by service and user name, yet this is not the error about two matches: the one
// carrying the target is chosen.
TEST_F(LocalKeyTest, ItemWithTargetWinsOverOneWithout) {
  add_item(kKeyA, /*with_target=*/false);
  add_item(kKeyB, /*with_target=*/true);
  auto got = keychain_get(env_);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, kKeyB);
}

TEST_F(LocalKeyTest, TwoMatchingItemsAreAnErrorThatNamesThemButNoSecret) {
  const std::string first = add_item(kKeyA, true, "first copy");
  const std::string second = add_item(kKeyB, true, "second copy");
  // Takes Result<void> so that one check serves all three calls. The result of get has another
  // type, so only its success or its error text is carried over below.
  const auto check = [&](const platform::Result<void>& r, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(r);
    const std::string& e = r.error();
    EXPECT_EQ(e.rfind("Entry is matched by 2 credentials: ", 0), 0u) << e;
    EXPECT_NE(e.find(first), std::string::npos) << e;
    EXPECT_NE(e.find(second), std::string::npos) << e;
    EXPECT_NE(e.find("first copy"), std::string::npos) << e;
    EXPECT_EQ(e.find(kKeyA), std::string::npos) << e;
    EXPECT_EQ(e.find(kKeyB), std::string::npos) << e;
  };
  auto got = keychain_get(env_);
  check(got ? platform::Result<void>() : platform::fail(got.error()), "get");
  check(keychain_set(env_, test::make_key(3)), "set");
  check(keychain_delete(env_), "delete");
  // None of the three failed calls picked an item to change or remove, nor added one.
  EXPECT_EQ(items().size(), 2u);
}

// Eight threads of 200 rounds use the seeds 1000 to 2599: thread 7 in round 199 gives 1000 + 1400
// + 199. Each set therefore has a key of its own, and the size check proves that all 1600 differ.
TEST_F(LocalKeyTest, ConcurrentSetsAndGetsNeverSeeAnythingButStoredKeys) {
  constexpr unsigned kThreads = 8;
  constexpr unsigned kRounds = 200;
  std::set<std::string> keys;
  for (unsigned t = 0; t < kThreads; ++t) {
    for (unsigned r = 0; r < kRounds; ++r) keys.insert(test::make_key(1000 + t * kRounds + r));
  }
  ASSERT_EQ(keys.size(), kThreads * kRounds);

  std::atomic<bool> stored{false};
  std::atomic<unsigned> failures{0};
  std::mutex m;
  std::vector<std::string> problems;
  // Counts every failure but keeps only the first ten texts. The counter is atomic; the mutex
  // guards the list.
  const auto report = [&](std::string text) {
    failures++;
    std::lock_guard lock(m);
    if (problems.size() < 10) problems.push_back(std::move(text));
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (unsigned r = 0; r < kRounds; ++r) {
        // In a given round the even and odd threads do opposite things, and each thread
        // alternates, so sets and gets overlap.
        if ((t + r) % 2 == 0) {
          auto set = keychain_set(env_, test::make_key(1000 + t * kRounds + r));
          if (set) {
            stored = true;
          } else {
            report("set: " + set.error());
          }
        } else {
          // Read before the get, not after it. Otherwise a first set finishing between the two
          // would make a correct null look like a failure.
          const bool after_a_store = stored;
          auto got = keychain_get(env_);
          if (!got) {
            report("get: " + got.error());
          } else if (!*got) {
            if (after_a_store) report("get: null after a key was stored");
          } else if (!keys.count(**got)) {
            report("get: a value that was never stored");
          }
        }
      }
    });
  }
  // After the joins no thread touches problems any more, so it is read without the lock.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0u) << ::testing::PrintToString(problems);
  // Concurrent first stores made one item, not several.
  const auto stored_items = secrets();
  ASSERT_EQ(stored_items.size(), 1u);
  EXPECT_TRUE(keys.count(stored_items.front()));
}

// Here a get may return null, since a delete can have run just before it. What it may not do is
// fail or return a value outside the 360 prepared keys.
TEST_F(LocalKeyTest, ConcurrentDeletesNeverMakeASetOrGetFail) {
  constexpr unsigned kThreads = 6;
  constexpr unsigned kRounds = 60;
  std::set<std::string> keys;
  for (unsigned n = 0; n < kThreads * kRounds; ++n) keys.insert(test::make_key(5000 + n));
  std::atomic<unsigned> failures{0};
  std::mutex m;
  std::vector<std::string> problems;
  const auto report = [&](std::string text) {
    failures++;
    std::lock_guard lock(m);
    if (problems.size() < 10) problems.push_back(std::move(text));
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (unsigned r = 0; r < kRounds; ++r) {
        // Rotates the roles: in round 0 threads 0 and 3 set, 1 and 4 get, 2 and 5 delete, and each
        // thread moves on one role per round.
        switch ((t + r) % 3) {
          case 0:
            if (auto set = keychain_set(env_, test::make_key(5000 + t * kRounds + r)); !set) {
              report("set: " + set.error());
            }
            break;
          case 1:
            if (auto got = keychain_get(env_); !got) {
              report("get: " + got.error());
            } else if (*got && !keys.count(**got)) {
              report("get: a value that was never stored");
            }
            break;
          default:
            if (auto deleted = keychain_delete(env_); !deleted) report("delete: " + deleted.error());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0u) << ::testing::PrintToString(problems);
  // One item or none, depending on whether a set or a delete came last.
  EXPECT_LE(items().size(), 1u);
}

}  // namespace
}  // namespace kewo
