/*
 * Creates short-lived pairing codes, computes the HMAC proofs for both sides, judges a desk's
 * attempt and issues the identity of a new desk. A code from make_pairing_code sits in an optional
 * slot owned by the caller; check_pairing_attempt recomputes pairing_proof from it, compares, and
 * updates or empties the slot. Because acceptance empties the slot, the code is handed out through
 * `used`, and counter_proof needs it from there.
 */
#include "host/desk/pairing.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "host/desk/desk_hex.h"

namespace kestro::host::desk {
namespace {

std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
  static const unsigned char empty = 0;
  const auto* k = key.empty() ? &empty : reinterpret_cast<const unsigned char*>(key.data());
  if (HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), out, &len) == nullptr) {
    throw std::runtime_error("HMAC-SHA-256 failed");
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

PairingCode make_pairing_code(MonotonicClock::time_point now) {
  const std::string bytes = random_bytes(PAIRING_CODE_LENGTH);
  PairingCode code;
  code.code.reserve(PAIRING_CODE_LENGTH);
  // 256 is a multiple of 32, so the low five bits give every character the same chance.
  for (const char b : bytes) code.code.push_back(PAIRING_CODE_ALPHABET[static_cast<unsigned char>(b) & 31]);
  code.deadline = now + PAIRING_CODE_LIFETIME;
  code.tries = PAIRING_CODE_TRIES;
  return code;
}

// Expects at least five characters; substr throws std::out_of_range on a shorter code.
std::string shown_code(const PairingCode& code) { return code.code.substr(0, 5) + "-" + code.code.substr(5); }

// "abcde-fghjk" and "ABCDEFGHJK" give the same key, so the hyphen and the case a person types do
// not matter. Look-alikes are not mapped: a typed 0 stays 0 and the proof fails.
std::string proof_key(std::string_view code) {
  std::string key;
  for (const char c : code) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) key.push_back(c);
    else if (c >= 'a' && c <= 'z') key.push_back(static_cast<char>(c - 'a' + 'A'));
  }
  return key;
}

std::string pairing_proof(std::string_view code, std::string_view fingerprint, std::string_view nonce) {
  std::string message;
  message.reserve(fingerprint.size() + 1 + nonce.size());
  message.append(fingerprint).append(":").append(nonce);
  return hmac_sha256(proof_key(code), message);
}

std::string counter_proof(std::string_view code, std::string_view fingerprint, std::string_view nonce,
                          std::string_view desk_id) {
  // The prefix and the desk id set this message apart from pairing_proof's for the same
  // fingerprint and nonce, so sending the desk's own proof back does not match.
  std::string message = "counter:";
  message.append(fingerprint).append(":").append(nonce).append(":").append(desk_id);
  return hmac_sha256(proof_key(code), message);
}

PairingOutcome check_pairing_attempt(std::optional<PairingCode>& slot, std::string_view proof_hex,
                                     std::string_view nonce, std::string_view fingerprint,
                                     MonotonicClock::time_point now, std::string* used) {
  if (!slot) return PairingOutcome::NotOpen;
  // Tested before the proof, so even a right proof is refused from the deadline onwards, and the
  // slot is emptied.
  if (now >= slot->deadline) {
    slot.reset();
    return PairingOutcome::RunOut;
  }
  const std::string expected = pairing_proof(slot->code, fingerprint, nonce);
  const auto presented = hex_decode(proof_hex);
  // Text that is not valid hex falls through and costs a try like a wrong proof.
  if (presented && same_secret(*presented, expected)) {
    // Copied before the reset, which destroys the code.
    if (used) *used = slot->code;
    slot.reset();
    return PairingOutcome::Accepted;
  }
  // With 5 tries, the first four wrong proofs see 5, 4, 3 and 2 and answer Wrong; the fifth sees
  // 1, empties the slot and answers TooManyWrong. A count of 0 is kept from wrapping to 255.
  const std::uint8_t before = slot->tries;
  slot->tries = before > 0 ? static_cast<std::uint8_t>(before - 1) : 0;
  if (before >= 2) return PairingOutcome::Wrong;
  slot.reset();
  return PairingOutcome::TooManyWrong;
}

std::string token_hash_of(std::string_view secret) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

DeskIdentity make_desk_identity() {
  DeskIdentity id;
  id.desk_id = random_hex(16);
  id.secret = random_hex(32);
  // Hashes the hex text, not the bytes it stands for, so a later comparison must hash the secret
  // in that same text form.
  id.token_hash = token_hash_of(id.secret);
  id.token_hash_hex = hex_encode(id.token_hash);
  return id;
}

}  // namespace kestro::host::desk
