/*
 * Checks pairing from the bottom up: hex text, the short-lived code, the proofs keyed by it, the
 * outcome of an attempt, and a new desk's identity. A proof comes from the code, the certificate
 * fingerprint and a nonce, and is handed as hex to check_pairing_attempt, which judges it against
 * an optional slot. That slot is the shared state: a wrong proof takes a try from it, while
 * acceptance, the last wrong try or the deadline empties it. The time is passed in, so no test has
 * to wait.
 */
#include "host/desk/pairing.h"

#include <gtest/gtest.h>

#include <set>

#include "host/desk/desk_hex.h"

namespace kestro::host::desk {
namespace {

const std::string kFingerprint(64, 'a');

TEST(DeskHex, WritesLowerCaseAndReadsEitherCase) {
  // The length 4 is needed because the bytes begin with a NUL, at which a plain literal would end
  // and give an empty string.
  EXPECT_EQ(hex_encode(std::string("\x00\x7f\xAB\xff", 4)), "007fabff");
  EXPECT_EQ(hex_decode("007FabFF"), std::string("\x00\x7f\xAB\xff", 4));
  EXPECT_EQ(hex_decode(""), std::string());
  // Odd lengths fail, and so does a pair holding a non-hex character: a space is not skipped and
  // 0x is not taken as a prefix.
  for (const char* bad : {"0", "abc", "0g", " 01", "0x"}) EXPECT_FALSE(hex_decode(bad).has_value()) << bad;
}

TEST(PairingCode, TenCharactersOfTheAlphabetShownWithAHyphen) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const PairingCode code = make_pairing_code(MonotonicClock::now());
    ASSERT_EQ(code.code.size(), 10u);
    for (const char c : code.code) EXPECT_NE(PAIRING_CODE_ALPHABET.find(c), std::string_view::npos) << c;
    const std::string shown = shown_code(code);
    ASSERT_EQ(shown.size(), 11u);
    EXPECT_EQ(shown[5], '-');
    EXPECT_EQ(shown.substr(0, 5) + shown.substr(6), code.code);
    EXPECT_EQ(code.tries, 5);
    seen.insert(code.code);
  }
  // Up to nine repeats in 200 draws would pass; a generator that keeps giving the same codes would
  // not.
  EXPECT_GT(seen.size(), 190u);
}

TEST(PairingProof, TypedFormsGiveTheStoredCodesProof) {
  const std::string stored = "ABCDE23456";
  const std::string expected = pairing_proof(stored, kFingerprint, "n1");
  ASSERT_EQ(expected.size(), 32u);
  // Case, spaces and hyphens drop out before the code is used as the key, so each of these becomes
  // ABCDE23456.
  for (const char* typed : {"ABCDE-23456", "abcde23456", "abcde-23456", "ABCDE 23456", " abCde - 23456 "}) {
    EXPECT_EQ(pairing_proof(typed, kFingerprint, "n1"), expected) << typed;
  }
  // Nothing is corrected: O for 0 or I for 1 is a different key.
  EXPECT_NE(pairing_proof("ABCDE2345O", kFingerprint, "n1"), pairing_proof("ABCDE23450", kFingerprint, "n1"));
  // Another certificate's fingerprint, or another nonce, gives another proof.
  EXPECT_NE(pairing_proof(stored, std::string(64, 'b'), "n1"), expected);
  EXPECT_NE(pairing_proof(stored, kFingerprint, "n2"), expected);
  // The empty nonce still takes part: the message ends in ":".
  EXPECT_NE(pairing_proof(stored, kFingerprint, ""), pairing_proof(stored, kFingerprint.substr(1), ""));
  // The counter's own proof is bound to the desk id and differs from the desk's.
  EXPECT_NE(counter_proof(stored, kFingerprint, "n1", "d1"), counter_proof(stored, kFingerprint, "n1", "d2"));
  EXPECT_NE(counter_proof(stored, kFingerprint, "n1", ""), expected);
}

class PairingAttempt : public ::testing::Test {
 protected:
  void SetUp() override {
    now = MonotonicClock::now();
    slot = PairingCode{"ABCDE23456", now + PAIRING_CODE_LIFETIME, PAIRING_CODE_TRIES};
  }
  // The default nonce must match the one attempt() passes, or the proof would be judged Wrong.
  std::string right(const std::string& nonce = "nonce") const {
    return hex_encode(pairing_proof("ABCDE23456", kFingerprint, nonce));
  }
  PairingOutcome attempt(const std::string& proof, MonotonicClock::time_point at) {
    return check_pairing_attempt(slot, proof, "nonce", kFingerprint, at);
  }
  MonotonicClock::time_point now;
  std::optional<PairingCode> slot;
};

TEST_F(PairingAttempt, FourWrongLeaveTheCodeTheFifthEndsItASixthFindsNone) {
  const std::string wrong = hex_encode(pairing_proof("ZZZZZ22222", kFingerprint, "nonce"));
  // The slot starts with 5 tries, so the four rounds leave 4, 3, 2 and 1, and the fifth wrong
  // proof below empties it.
  for (int left = 4; left >= 1; --left) {
    EXPECT_EQ(attempt(wrong, now), PairingOutcome::Wrong);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->tries, left);
  }
  EXPECT_EQ(attempt(wrong, now), PairingOutcome::TooManyWrong);
  EXPECT_FALSE(slot);
  EXPECT_EQ(attempt(right(), now), PairingOutcome::NotOpen);
}

TEST_F(PairingAttempt, UndecodableOrShortProofsUseATry) {
  // In order: not hex, no bytes at all, 31 bytes, and 33 bytes whose first 32 are right.
  for (const std::string& bad : {std::string("zz"), std::string(""), right().substr(2), right() + "00"}) {
    // Refills the slot, so each bad proof is counted from 5 tries down to 4.
    SetUp();
    EXPECT_EQ(attempt(bad, now), PairingOutcome::Wrong) << bad;
    EXPECT_EQ(slot->tries, 4);
  }
}

TEST_F(PairingAttempt, RightProofInEitherCaseIsAcceptedOnceAndEndsTheCode) {
  std::string upper = right();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The slot is empty after acceptance, so the code that was used is handed back through this
  // string.
  std::string used;
  EXPECT_EQ(check_pairing_attempt(slot, upper, "nonce", kFingerprint, now, &used), PairingOutcome::Accepted);
  EXPECT_EQ(used, "ABCDE23456");
  EXPECT_FALSE(slot);
  EXPECT_EQ(attempt(right(), now), PairingOutcome::NotOpen);
}

TEST_F(PairingAttempt, AtTheDeadlineIsLate) {
  EXPECT_EQ(attempt(right(), now + PAIRING_CODE_LIFETIME - std::chrono::nanoseconds(1)), PairingOutcome::Accepted);
  // The accepted attempt emptied the slot. Setting up again also moves now, which keeps the
  // deadline exactly one lifetime after it.
  SetUp();
  EXPECT_EQ(attempt(right(), now + PAIRING_CODE_LIFETIME), PairingOutcome::RunOut);
  EXPECT_FALSE(slot);
}

TEST_F(PairingAttempt, ProofOverAnotherFingerprintIsWrong) {
  const std::string other = hex_encode(pairing_proof("ABCDE23456", std::string(64, 'b'), "nonce"));
  EXPECT_EQ(attempt(other, now), PairingOutcome::Wrong);
}

TEST(DeskIdentity, TokenHashIsTheDigestOfTheSecretsText) {
  const DeskIdentity id = make_desk_identity();
  EXPECT_EQ(id.desk_id.size(), 32u);
  EXPECT_EQ(id.secret.size(), 64u);
  EXPECT_EQ(hex_encode(*hex_decode(id.desk_id)), id.desk_id);
  EXPECT_EQ(id.token_hash, token_hash_of(id.secret));
  EXPECT_EQ(id.token_hash_hex, hex_encode(id.token_hash));
  EXPECT_EQ(hex_decode(id.token_hash_hex), id.token_hash);
  // The hash covers the 64 hex characters as text; hashing the 32 bytes they stand for gives
  // another value.
  EXPECT_NE(id.token_hash, token_hash_of(*hex_decode(id.secret)));
  EXPECT_NE(make_desk_identity().secret, id.secret);
}

}  // namespace
}  // namespace kestro::host::desk
