// The pairing code shown at the counter, the proofs made from it, and the identity a desk gets
// when its proof is accepted. The code itself never travels: both sides compute an HMAC over
// the counter's fingerprint and the desk's nonce, so a desk talking to another machine than the
// one that showed the code produces a proof the counter refuses. The counter proves itself the
// same way, so a machine that answers "/hello" without knowing the code cannot pair a desk.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::host::desk {

inline constexpr std::string_view PAIRING_CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t PAIRING_CODE_LENGTH = 10;
inline constexpr std::chrono::seconds PAIRING_CODE_LIFETIME{300};
inline constexpr std::uint8_t PAIRING_CODE_TRIES = 5;
inline constexpr std::size_t PAIRING_NONCE_MAX = 128;

using MonotonicClock = std::chrono::steady_clock;

struct PairingCode {
  std::string code;  // 10 characters of the alphabet, no hyphen
  MonotonicClock::time_point deadline;
  std::uint8_t tries = PAIRING_CODE_TRIES;
};

// A new code from 10 random bytes, open until `now` + 300 s with 5 tries. Throws
// std::runtime_error with the generator's text.
PairingCode make_pairing_code(MonotonicClock::time_point now);
// "ABCDE-FGHJK".
std::string shown_code(const PairingCode& code);

// The code's ASCII letters and digits, lower case raised; everything else dropped.
std::string proof_key(std::string_view code);
// HMAC-SHA-256 under the code's proof key of fingerprint ":" nonce; 32 bytes.
std::string pairing_proof(std::string_view code, std::string_view fingerprint, std::string_view nonce);
// The counter's own proof for an accepted pairing: HMAC-SHA-256 under the code's proof key of
// "counter:" fingerprint ":" nonce ":" deskId; 32 bytes.
std::string counter_proof(std::string_view code, std::string_view fingerprint, std::string_view nonce,
                          std::string_view desk_id);

enum class PairingOutcome { NotOpen, RunOut, Wrong, TooManyWrong, Accepted };

// One attempt against the open code; the caller holds the slot's lock. An accepted attempt
// answers the code it used in `used` (for the counter's proof) and empties the slot.
PairingOutcome check_pairing_attempt(std::optional<PairingCode>& slot, std::string_view proof_hex,
                                     std::string_view nonce, std::string_view fingerprint,
                                     MonotonicClock::time_point now, std::string* used = nullptr);

struct DeskIdentity {
  std::string desk_id;     // 32 lower-case hex digits
  std::string secret;      // 64 lower-case hex digits; only the desk keeps it
  std::string token_hash;  // SHA-256 of the secret's text, 32 bytes
  std::string token_hash_hex;
};

// Throws std::runtime_error with the generator's text.
DeskIdentity make_desk_identity();
// SHA-256 of the secret's text (the 64 characters as sent), 32 bytes.
std::string token_hash_of(std::string_view secret);

}  // namespace kestro::host::desk
