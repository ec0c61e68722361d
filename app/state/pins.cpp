/*
 * Turns a PIN into a salted PBKDF2-HMAC-SHA256 text and finds out whose PIN an entered one is. The
 * text has four parts split by "$": the word pbkdf2, the iteration count, the salt and the key,
 * both in hex. verifyPin repeats the derivation with the count and salt it reads there, so texts
 * made with different counts stay valid side by side. Salts are random, so equal PINs give
 * different texts, and the staff searches must run verifyPin person by person instead of comparing
 * texts.
 */
#include "app/state/pins.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "app/data/permissions.h"

namespace kestro::state {

namespace {

// verifyPin demands exactly these sizes, 32 and 64 hex digits, so changing either one makes the
// hashes already stored fail.
constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t KEY_BYTES = 32;

std::string lowerHex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return out;
}

// Capitals are refused because hexValue reads only lowercase and the key is compared as text.
bool isLowerHex(std::string_view s, std::size_t length) {
  if (s.size() != length) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Only for a character isLowerHex has passed; 'b' gives 11.
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// The derived key as lowercase hex; none when OpenSSL fails.
std::optional<std::string> derive(std::string_view pin, const unsigned char* salt, std::size_t saltLen,
                                  std::int64_t iterations) {
  std::array<unsigned char, KEY_BYTES> key{};
  // Both callers hold iterations to MAX_PIN_HASH_ITERATIONS first, which the narrowing to int
  // relies on.
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt, static_cast<int>(saltLen),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()),
                        key.data()) != 1) {
    return std::nullopt;
  }
  std::string hex = lowerHex(key.data(), key.size());
  // Wipes the raw key before the stack is reused; the hex copy is left to the caller.
  OPENSSL_cleanse(key.data(), key.size());
  return hex;
}

}  // namespace

std::string hashPinWithCount(std::string_view pin, std::int64_t iterations) {
  if (iterations < 1 || iterations > MAX_PIN_HASH_ITERATIONS) {
    throw std::invalid_argument("A PIN hash takes 1 to 10,000,000 iterations.");
  }
  std::array<unsigned char, SALT_BYTES> salt{};
  // A failure must throw, or the PIN would be hashed with the zeros the array starts with.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    throw std::runtime_error("The PIN could not be protected: no random salt could be made.");
  }
  auto key = derive(pin, salt.data(), salt.size(), iterations);
  if (!key) throw std::runtime_error("The PIN could not be protected.");
  return "pbkdf2$" + std::to_string(iterations) + "$" + lowerHex(salt.data(), salt.size()) + "$" + *key;
}

std::string hashPin(std::string_view pin) { return hashPinWithCount(pin, PIN_HASH_ITERATIONS); }

// Text that does not parse, a failed derivation and an exception all answer false, the same as a
// wrong PIN.
bool verifyPin(std::string_view pin, std::string_view stored) noexcept {
  try {
    std::array<std::string_view, 4> parts;
    std::size_t n = 0;
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = stored.find('$', from);
      // Stands before the write, since a fifth part would land past the end of the array. A
      // trailing "$" counts as one more, empty part.
      if (n == parts.size()) return false;  // a fifth part
      parts[n++] = stored.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
      if (at == std::string_view::npos) break;
      from = at + 1;
    }
    if (n != 4 || parts[0] != "pbkdf2") return false;

    const std::string_view count = parts[1];
    // Eight digits keep the sum below at most 99,999,999. Refusing a leading 0 also rules out a
    // count of zero.
    if (count.empty() || count.size() > 8 || count[0] == '0') return false;
    std::int64_t iterations = 0;
    for (char c : count) {
      if (c < '0' || c > '9') return false;
      iterations = iterations * 10 + (c - '0');
    }
    // Bounds the work a stored text can ask for before any derivation starts.
    if (iterations > MAX_PIN_HASH_ITERATIONS) return false;
    if (!isLowerHex(parts[2], SALT_BYTES * 2) || !isLowerHex(parts[3], KEY_BYTES * 2)) return false;

    std::array<unsigned char, SALT_BYTES> salt{};
    for (std::size_t i = 0; i < SALT_BYTES; ++i) {
      // The first digit of a pair is the high half: "3f" gives 3 * 16 + 15 = 63.
      salt[i] = static_cast<unsigned char>(hexValue(parts[2][2 * i]) * 16 + hexValue(parts[2][2 * i + 1]));
    }
    auto derived = derive(pin, salt.data(), salt.size(), iterations);
    // The comparison reads the same number of bytes from both sides, so the lengths must agree
    // first.
    if (!derived || derived->size() != parts[3].size()) return false;
    // Every character pair is compared, whatever the first difference: the time says nothing
    // about how much of the key a guess got right.
    const bool same = CRYPTO_memcmp(derived->data(), parts[3].data(), derived->size()) == 0;
    OPENSSL_cleanse(derived->data(), derived->size());
    return same;
  } catch (...) {
    return false;
  }
}

// Takes what lies between the second and third "$" without checking it: in "pbkdf2$5$ab$cd" they
// sit at 8 and 11, which gives "ab". With fewer than three, the missing position carries through
// and the answer is empty.
std::string pinSalt(std::string_view stored) {
  const auto first = stored.find('$');
  const auto second = first == std::string_view::npos ? first : stored.find('$', first + 1);
  const auto third = second == std::string_view::npos ? second : stored.find('$', second + 1);
  if (third == std::string_view::npos) return {};
  return std::string(stored.substr(second + 1, third - second - 1));
}

ApprovalPinMatch matchApprovalPin(const std::vector<data::Staff>& staff, std::string_view pin) {
  ApprovalPinMatch match;
  if (pin.empty()) return match;
  // Everybody is checked, approver or not: a cashier holding an owner's PIN must stop the owner's
  // name being taken as much as a second owner would.
  for (const auto& person : staff) {
    // The search goes on after a match, because a second holder changes the answer. Inactive staff
    // do not count.
    if (person.active && verifyPin(pin, person.pinHash)) match.holders.push_back(person);
  }
  // Two holders give no approver even if both may approve; holders still lets the caller tell
  // nobody, several and one without the right apart.
  if (match.holders.size() == 1 && data::hasPermission(&match.holders.front(), "approve")) {
    match.approver = match.holders.front();
  }
  return match;
}

std::optional<data::Staff> approverByPin(const std::vector<data::Staff>& staff, std::string_view pin) {
  return matchApprovalPin(staff, pin).approver;
}

// The person named by except may keep their own PIN, and one held only by inactive staff counts as
// free.
bool pinTakenByAnother(const std::vector<data::Staff>& staff, std::string_view pin, std::string_view except) {
  if (pin.empty()) return false;
  return std::any_of(staff.begin(), staff.end(), [&](const data::Staff& person) {
    return person.active && person.id != except && verifyPin(pin, person.pinHash);
  });
}

}  // namespace kestro::state
