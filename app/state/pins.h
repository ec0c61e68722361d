// PIN hashes: "pbkdf2$<count>$<salt>$<key>", PBKDF2-HMAC-SHA-256 over the PIN's UTF-8 bytes,
// the salt 16 bytes and the key 32 bytes, both as lowercase hex. The PIN itself is never kept,
// logged or compared; only its derivation is.
//
// Each derivation costs `count` rounds of HMAC-SHA-256 (about 50 ms at the 100,000 of a new
// hash), so callers check one candidate at a time. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/core_repository_records.h"

namespace kestro::state {

inline constexpr std::int64_t PIN_HASH_ITERATIONS = 100000;
inline constexpr std::int64_t MAX_PIN_HASH_ITERATIONS = 10000000;

// A new hash with a fresh salt from OpenSSL's secure random source. Throws std::runtime_error
// when that source or the derivation fails.
std::string hashPin(std::string_view pin);
// The same with another count (1 to MAX_PIN_HASH_ITERATIONS), for hashes that must be cheap to
// check, such as a test's. Throws std::invalid_argument for a count out of range.
std::string hashPinWithCount(std::string_view pin, std::int64_t iterations);

// Whether the PIN derives to the stored hash. A stored text not exactly of the form above
// (four parts, "pbkdf2" in lowercase, a count of digits not starting with 0 and at most
// MAX_PIN_HASH_ITERATIONS, 32 and 64 lowercase hex digits) never matches. Never throws.
bool verifyPin(std::string_view pin, std::string_view stored) noexcept;

// The salt part of a stored hash ("" when it is not of the form above). Every new hash has a
// fresh one, so a salt kept from a hash says whether the PIN was changed since.
std::string pinSalt(std::string_view stored);

// What an approval PIN finds among the active people of a list: every one whose hash it matches
// (in list order), and the approver, only when the PIN is exactly one person's and that person
// holds `approve`. A PIN two people hold names neither: taking the first found would let the
// other approve in their name. Every active person costs one derivation.
struct ApprovalPinMatch {
  std::optional<data::Staff> approver;
  std::vector<data::Staff> holders;
};
ApprovalPinMatch matchApprovalPin(const std::vector<data::Staff>& staff, std::string_view pin);
// The approver of `matchApprovalPin`; none for an empty PIN, when nobody matches, or when the
// PIN is more than one person's.
std::optional<data::Staff> approverByPin(const std::vector<data::Staff>& staff, std::string_view pin);

// Whether the PIN is already held by an active person of the list other than `except` (an id).
// One derivation per person, stopping at the first match.
bool pinTakenByAnother(const std::vector<data::Staff>& staff, std::string_view pin, std::string_view except);

// The answer of the actions that need an approver and find none.
inline constexpr std::string_view NOT_A_VALID_APPROVER_PIN = "Not a valid manager or owner PIN";
// The refusal of a PIN another active person already holds, when a person's PIN is saved.
inline constexpr std::string_view PIN_TAKEN = "Choose another PIN: this one is taken.";

}  // namespace kestro::state
