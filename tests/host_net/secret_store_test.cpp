/*
 * Runs SecretStore against real key files under a temporary directory, with one folder standing
 * for each pretend user. Base64 text goes in through secret_protect and comes back through
 * secret_unprotect, while dpapi_protect and dpapi_unprotect take raw bytes, so the damage and race
 * tests can work on blobs directly. Protecting makes the folder and key file when they are absent;
 * unprotecting does not, so a test that needs a second user with a key has to protect something
 * for him first.
 */
#include "host/platform/secrets/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/base64.h"

namespace kestro::host {
namespace {

namespace fs = std::filesystem;

// The unwrap error is checked by its fixed start and this fixed end, which leaves the cause in the
// middle free to vary.
const std::string kUnwrapTail =
    ". This usually means the database was copied from another machine or another user account, which is "
    "what the wrapping is for.";

class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run at the same time out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("kestro-secret-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a run that died could have left a key here, and the
    // first-use test needs to start without one.
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path userDir(const std::string& user) const { return root_ / user / "com.kestrolabs.pos"; }

  fs::path root_;
};

TEST_F(SecretStoreTest, RoundTripsEveryCanonicalText) {
  SecretStore store(userDir("ana"));
  std::string random(300, '\0');
  // 131 is odd, so the first 256 positions hit every byte value once (7, 138, 13, ...) and the
  // last 44 repeat.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  // The short cases decode to no bytes, to one zero byte and to 00 01, which would expose code
  // that stops at a zero byte. The 300 bytes encode without padding and the 23 bytes of words need
  // one "=".
  for (const std::string& plain : {std::string(""), std::string("AA=="), std::string("AAE="), base::encodeBase64(random),
                                  base::encodeBase64("four brave little words")}) {
    const std::string wrapped = store.secret_protect(plain);
    EXPECT_FALSE(wrapped.empty());
    EXPECT_EQ(store.secret_unprotect(wrapped), plain);
  }
}

TEST_F(SecretStoreTest, WrappingTheSameSecretTwiceGivesDifferentBlobs) {
  SecretStore store(userDir("ana"));
  const std::string plain = base::encodeBase64("pin 4321");
  // Both calls share one store and so one key; the difference has to come from something fresh in
  // each call.
  EXPECT_NE(store.secret_protect(plain), store.secret_protect(plain));
}

TEST_F(SecretStoreTest, RefusesNonCanonicalBase64WithTheDecodersReason) {
  SecretStore store(userDir("ana"));
  struct Case {
    std::string input;
    std::string reason;
  };
  // 32 is the space after "four", at offset 4. "QQ" is not a multiple of four long. In "QR==" the
  // R (82) stands for 010001, whose last four bits fall outside the single decoded byte and must
  // be zero. "Q===" has only six bits, too few for a byte.
  for (const auto& c : {Case{"four brave little words", "Invalid symbol 32, offset 4."},
                        Case{"QQ", "Invalid input length."}, Case{"QR==", "Invalid last symbol 82, offset 1."},
                        Case{"Q===", "Invalid padding."}}) {
    try {
      store.secret_protect(c.input);
      // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
      ADD_FAILURE() << c.input;
    } catch (const SecretError& e) {
      EXPECT_EQ(std::string(e.what()), "Secret was not valid base64: " + c.reason);
    }
  }
  // The inner catch checks the text and throws again, because the outer check passes only if the
  // exception reaches it.
  EXPECT_THROW(
      {
        try {
          store.secret_unprotect("not base64!");
        } catch (const SecretError& e) {
          EXPECT_EQ(std::string(e.what()).rfind("Wrapped secret was not valid base64: Invalid symbol 32", 0), 0u);
          throw;
        }
      },
      SecretError);
}

TEST_F(SecretStoreTest, KeyFileIsMadeOnFirstUseOwnerOnlyAndHoldsNoSecret) {
  SecretStore store(userDir("ana"));
  // Building a store writes no key; the first protect does.
  EXPECT_FALSE(fs::exists(store.keyFile()));
  const std::string wrapped = store.secret_protect(base::encodeBase64("device-key-bytes"));
  ASSERT_TRUE(fs::exists(store.keyFile()));
  struct stat st {};
  ASSERT_EQ(::stat(store.keyFile().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Nothing else is left behind in the folder (no temporary key files).
  EXPECT_EQ(std::distance(fs::directory_iterator(userDir("ana")), fs::directory_iterator()), 1);
  // The blob does not carry the secret in the clear.
  EXPECT_EQ(base::decodeBase64OrThrow(wrapped).find("device-key-bytes"), std::string::npos);
}

TEST_F(SecretStoreTest, AnotherUsersKeyFileCannotUnwrap) {
  SecretStore ana(userDir("ana"));
  SecretStore ben(userDir("ben"));
  // Without this the unwrap would fail for want of a key and not because the key is the wrong one.
  ben.secret_protect("");  // ben has a key of his own
  const std::string wrapped = ana.secret_protect(base::encodeBase64("ecocash credentials"));
  try {
    ben.secret_unprotect(wrapped);
    FAIL() << "unwrapped with another user's key";
  } catch (const SecretError& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.rfind("The device key could not be unwrapped on this machine: ", 0), 0u) << m;
    EXPECT_TRUE(m.ends_with(kUnwrapTail)) << m;
  }
  // A user with no key at all fails the same way, and no key is made for him by trying.
  SecretStore cara(userDir("cara"));
  EXPECT_THROW(cara.secret_unprotect(wrapped), SecretError);
  EXPECT_FALSE(fs::exists(cara.keyFile()));
}

TEST_F(SecretStoreTest, DamagedOrTruncatedBlobsFailToUnwrap) {
  SecretStore store(userDir("ana"));
  std::string blob = store.dpapi_protect("the fiscal signing key");
  // One bit is flipped at the front, near the front and in the last byte, each time on a fresh
  // copy of the blob.
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, blob.size() - 1}) {
    std::string damaged = blob;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    EXPECT_THROW(store.dpapi_unprotect(damaged), SecretError) << at;
  }
  EXPECT_THROW(store.dpapi_unprotect(blob.substr(0, 20)), SecretError);
  // The untouched blob still opens, so the failures above come from the damage and not from the
  // store.
  EXPECT_EQ(store.dpapi_unprotect(blob), "the fiscal signing key");
}

TEST_F(SecretStoreTest, TwoStoresStartingTogetherAgreeOnOneKey) {
  // Only the first protect in a folder makes a key, so each round needs a folder of its own.
  for (int round = 0; round < 5; ++round) {
    const auto dir = userDir("race" + std::to_string(round));
    SecretStore a(dir);
    SecretStore b(dir);
    std::string wa, wb;
    std::atomic<bool> go{false};
    std::thread ta([&] {
      // Both threads spin until go is set, so that their first protects overlap as closely as
      // possible.
      while (!go) {
      }
      wa = a.dpapi_protect("from a");
    });
    std::thread tb([&] {
      while (!go) {
      }
      wb = b.dpapi_protect("from b");
    });
    go = true;
    ta.join();
    tb.join();
    // Each store opens the other's blob, which works only if both ended up with the same key.
    EXPECT_EQ(b.dpapi_unprotect(wa), "from a");
    EXPECT_EQ(a.dpapi_unprotect(wb), "from b");
  }
}

TEST_F(SecretStoreTest, AKeyFileOpenedToOthersIsClosedAgainBeforeUse) {
  const auto dir = userDir("ana");
  std::string wrapped;
  {
    SecretStore store(dir);
    wrapped = store.secret_protect("AA==");
  }
  ::chmod((dir / SecretStore::KEY_FILE_NAME).c_str(), 0644);
  // A new store has to take the key from the file, whatever the first one held in memory. The
  // unwrap must come before the stat, since using the key is what restores the mode.
  SecretStore again(dir);
  EXPECT_EQ(again.secret_unprotect(wrapped), "AA==");
  struct stat st {};
  ::stat((dir / SecretStore::KEY_FILE_NAME).c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SecretStoreTest, CommandsReadTheirArgumentsLikeTheBridge) {
  SecretStore store(userDir("ana"));
  EXPECT_TRUE(secret_protection_available_command(store, nlohmann::json::object()).get<bool>());
  // The command answers JSON, so wrapped can go straight back in as an argument.
  const auto wrapped = secret_protect_command(store, {{"plaintext", "aGVsbG8="}});
  EXPECT_EQ(secret_unprotect_command(store, {{"wrapped", wrapped}}), "aGVsbG8=");
  try {
    secret_protect_command(store, nlohmann::json::object());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "invalid args `plaintext` for command `secret_protect`: command secret_protect missing required key "
                 "plaintext");
  }
  try {
    secret_unprotect_command(store, {{"wrapped", 5}});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid args `wrapped` for command `secret_unprotect`: invalid type: integer `5`, expected a string");
  }
}

TEST_F(SecretStoreTest, ProtectionIsUnavailableWhereNoKeyCanBeMade) {
  fs::create_directories(root_);
  // A regular file cannot have a folder beneath it, whoever runs the test; permission bits would
  // not stop root.
  std::ofstream(root_ / "a-file") << "x";
  SecretStore store(root_ / "a-file" / "inside");
  EXPECT_FALSE(store.secret_protection_available());
  try {
    store.secret_protect("AA==");
    FAIL();
  } catch (const SecretError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("The key could not be protected on this machine: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace kestro::host
