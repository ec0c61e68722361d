// The desk's pairing file and held pairing: read strictly, written owner-only, the secret only
// ever sealed, and a found address installed only while its pairing is still the one held.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "host/desk/find_counters.h"
#include "host/desk/pairing_file.h"
#include "host/platform/secrets/secret_store.h"
#include "host/core/shared_state.h"
#include "tests/support/test_db.h"

namespace kestro::host::desk {
namespace {

// Takes desk pairings through a throwaway folder and through the held state, checking what the
// file contains, which texts are refused and when a moved address may be installed. The fixture
// ties one SecretStore and one DeskFiles to the same folder, so saving, loading, installing and
// forgetting act on the same file and key. Hand-written files go in through write and come back
// through loadFailure. The generation that current_pairing fills in links a later
// install_moved_pairing to the pairing it was read from.
class PairingFileTest : public ::testing::Test {
 protected:
  PairingFileTest() : folder_(testing::detail::makeTempFolder("kestro-desk-pairing-")), secrets_(folder_) {
    files_.folder = folder_;
    // A plain pointer to the fixture's own store: files_ doesn't own it and is usable only while
    // the fixture lives.
    files_.secrets = &secrets_;
  }
  ~PairingFileTest() override { std::filesystem::remove_all(folder_); }

  DeskPairing sample() const {
    // The two 64-character strings use different letters, so a load that swapped secret and
    // fingerprint would fail the comparisons.
    return {"0123456789abcdef0123456789abcdef", std::string(64, 'a'), std::string(64, 'f'),
            parse_counter_address("192.168.1.20:5000")};
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
  // test loads the file.
  void write(const std::string& text) { std::ofstream(folder_ / PAIRING_FILE, std::ios::binary) << text; }
  std::string fileText() {
    std::ifstream in(folder_ / PAIRING_FILE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Sealed with the fixture's own store, so a hand-written file that fails does so for its one
  // defect and not for its key.
  std::string wrapped(const std::string& secret) { return base::encodeBase64(secrets_.dpapi_protect(secret)); }
  // An empty result means only that nothing was thrown. load_pairing also returns quietly when
  // there is no file.
  std::string loadFailure() {
    try {
      load_pairing(files_);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Must stay declared before secrets_: members are initialised in declaration order, and secrets_
  // is built from this path.
  std::filesystem::path folder_;
  SecretStore secrets_;
  DeskFiles files_;
};

TEST_F(PairingFileTest, SavedPairingLoadsBackOwnerOnlyWithTheSecretSealed) {
  save_pairing(files_, sample());
  const std::string text = fileText();
  EXPECT_EQ(text.find(sample().secret), std::string::npos);
  // rfind with position 0 can match only at the start, so this is a prefix test that also pins
  // member order and indentation.
  EXPECT_EQ(text.rfind("{\n  \"deskId\": \"0123456789abcdef0123456789abcdef\",\n  \"fingerprint\": ", 0), 0u);
  EXPECT_NE(text.find(",\n  \"address\": \"192.168.1.20:5000\",\n  \"wrappedSecret\": \""), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / PAIRING_FILE).c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  for (const auto& e : std::filesystem::directory_iterator(folder_)) {
    EXPECT_FALSE(e.path().filename().string().ends_with(".partial")) << "left staged: " << e.path();
  }

  const auto loaded = load_pairing(files_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->deskId, sample().deskId);
  EXPECT_EQ(loaded->secret, sample().secret);
  EXPECT_EQ(loaded->fingerprint, sample().fingerprint);
  EXPECT_EQ(loaded->address, sample().address);
}

TEST_F(PairingFileTest, FilesThatAreNoPairing) {
  const std::string good = wrapped("s3cret");
  const auto file = [&](const std::string& members) { return "{" + members + "}"; };
  const std::string rest = R"("fingerprint": "ff", "address": "10.0.0.2:47810", "wrappedSecret": ")" + good + "\"";
  std::string unpadded = good;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  // Base64 ends in '=' only when the input length is no multiple of 3. Without this check the
  // missing padding case could silently test a good blob.
  ASSERT_NE(unpadded, good) << "the sample blob needs padding for this case";
  struct Case {
    const char* what;
    std::string text;
    std::string failure;  // empty: reads
  };
  // An unknown member is tolerated, while a wrong type, a repeated name or an absent member is
  // not. A host name has its own message, NOT_AN_ADDRESS, because the file itself reads well.
  const std::vector<Case> cases = {
      {"extra member", file(R"("deskId": "d", "extra": 1, )" + rest), ""},
      {"numeric deskId", file(R"("deskId": 7, )" + rest), PAIRING_UNREADABLE},
      {"deskId twice", file(R"("deskId": "d", "deskId": "e", )" + rest), PAIRING_UNREADABLE},
      {"missing member", file(R"("deskId": "d", "fingerprint": "ff", "address": "10.0.0.2:1")"), PAIRING_UNREADABLE},
      {"missing padding",
       file(R"("deskId": "d", "fingerprint": "ff", "address": "10.0.0.2:1", "wrappedSecret": ")" + unpadded + "\""),
       PAIRING_UNREADABLE},
      {"not JSON", "{\"deskId\": ", PAIRING_UNREADABLE},
      {"a host name", file(R"("deskId": "d", "fingerprint": "ff", "address": "counter:47810", "wrappedSecret": ")" + good + "\""),
       NOT_AN_ADDRESS},
  };
  for (const auto& c : cases) {
    // Opening the file truncates it, so nothing of the previous case remains.
    write(c.text);
    EXPECT_EQ(loadFailure(), c.failure) << c.what;
  }
}

TEST_F(PairingFileTest, NoFileOrNotUtf8IsNoPairingAndAnotherUsersKeyIsRefused) {
  EXPECT_FALSE(load_pairing(files_));
  // The byte FF never occurs in UTF-8. Such a file counts as no pairing and throws nothing, unlike
  // the broken JSON above.
  write("{\"deskId\": \"\xff\"}");
  EXPECT_FALSE(load_pairing(files_));

  // Sealed under another user's key: this user's key cannot open it.
  const auto other = testing::detail::makeTempFolder("kestro-desk-other-");
  {
    // The inner scope ends this store before its folder is removed below.
    SecretStore theirs(other);
    DeskFiles theirFiles{other, &theirs};
    save_pairing(theirFiles, sample());
  }
  // The non-UTF-8 file from the step above is still in place, and copy_file would throw on it
  // without overwrite_existing.
  std::filesystem::copy_file(other / PAIRING_FILE, folder_ / PAIRING_FILE,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove_all(other);
  EXPECT_EQ(loadFailure(), PAIRING_FOREIGN);
}

TEST(CounterAddressTest, TypedAndStoredAddresses) {
  struct Case {
    const char* typed;
    const char* text;  // empty: refused
  };
  // Surrounding blanks are dropped, a missing port becomes 47810 and a bare IPv6 address gains
  // brackets. 65536 is one above the highest port, and brackets around an IPv4 address are
  // refused.
  const std::vector<Case> cases = {
      {"  192.168.1.20:5000 \t", "192.168.1.20:5000"}, {"192.168.1.20", "192.168.1.20:47810"},
      {"fe80::1", "[fe80::1]:47810"},                   {"[fe80::1]:9", "[fe80::1]:9"},
      {"192.168.1.20:", ""},                            {"counter.local", ""},
      {"counter:47810", ""},                            {"192.168.1.20:65536", ""},
      {"[192.168.1.20]:1", ""},                         {"", ""},
  };
  for (const auto& c : cases) {
    // Stays empty when parsing throws, which is how a refused address matches the empty text in
    // its row.
    std::string got;
    try {
      got = parse_counter_address(c.typed).text();
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), NOT_AN_ADDRESS) << c.typed;
    }
    EXPECT_EQ(got, c.text) << c.typed;
  }
}

TEST_F(PairingFileTest, AFoundAddressStaysOutWhenThePairingWasForgottenOrReplaced) {
  DeskClientState state;
  save_pairing(files_, sample());
  std::uint64_t generation = 0;
  // Fills in generation as well as returning the pairing. The number has to be taken here, before
  // the forget, to stand for a search that began earlier.
  auto held = current_pairing(state, files_, generation);
  ASSERT_TRUE(held);
  DeskPairing moved = *held;
  moved.address = parse_counter_address("192.168.1.21:5000");

  forget_pairing(state, files_);
  EXPECT_FALSE(install_moved_pairing(state, files_, moved, generation));
  // The refused install must not bring the deleted file back either.
  EXPECT_FALSE(std::filesystem::exists(folder_ / PAIRING_FILE));
  EXPECT_FALSE(current_pairing(state, files_));

  DeskPairing other = sample();
  other.deskId = "another";
  install_pairing(state, files_, other);
  std::uint64_t now = 0;
  // Called for its generation alone, which now belongs to the replacement.
  current_pairing(state, files_, now);
  EXPECT_FALSE(install_moved_pairing(state, files_, moved, generation));
  EXPECT_EQ(current_pairing(state, files_)->deskId, "another");
  EXPECT_EQ(load_pairing(files_)->deskId, "another");

  // moved still carries the first deskId, yet it is accepted with the current generation: the
  // number decides, not a comparison of desk ids.
  EXPECT_TRUE(install_moved_pairing(state, files_, moved, now));
  EXPECT_EQ(load_pairing(files_)->address.text(), "192.168.1.21:5000");
}

TEST_F(PairingFileTest, AFileWrittenWhileNothingIsHeldIsFoundNextTime) {
  DeskClientState state;
  // Finding nothing must not be remembered, or the file saved next would go unseen by the same
  // state.
  EXPECT_FALSE(current_pairing(state, files_));
  save_pairing(files_, sample());
  ASSERT_TRUE(current_pairing(state, files_));
  // Whole dumps are compared, so any further member, the secret above all, would fail the test.
  EXPECT_EQ(pairing_info(*current_pairing(state, files_)).dump(),
            nlohmann::json({{"deskId", sample().deskId}, {"fingerprint", sample().fingerprint},
                            {"address", "192.168.1.20:5000"}})
                .dump());
  forget_pairing(state, files_);
  forget_pairing(state, files_);  // nothing left to delete is no failure
}

}  // namespace
}  // namespace kestro::host::desk
