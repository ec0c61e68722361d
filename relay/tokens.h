// The relay's secrets and their checks: random ids and tokens from the operating system's
// source, SHA-256 of what is stored in place of a token, constant-time comparison, and the
// access tokens, signed with HMAC-SHA256 over the device and the expiry.
//
// An access token is "<device>.<expiry in Unix seconds>.<signature>", the signature URL-safe
// base64 without padding. It is checked by signing the same text again and comparing the two
// signatures in constant time; nothing of it is stored. Pure functions and an immutable class:
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::relay {

// `bytes` random bytes as URL-safe base64 without padding. Throws std::runtime_error when the
// random source fails.
std::string randomToken(std::size_t bytes);
// A version-4 UUID in its text form.
std::string newId();
// SHA-256 in lower-case hex.
std::string sha256Hex(std::string_view text);
// Whether the two texts are equal, taking the same time whatever they hold (both are hashed
// first, so not even their lengths show).
bool sameSecret(std::string_view a, std::string_view b);
// Whether the text is 64 lower-case hex digits.
bool isSha256Hex(std::string_view text);

enum class TokenCheck { Valid, Expired, Invalid };

struct CheckedToken {
  TokenCheck result = TokenCheck::Invalid;
  std::string device;  // when valid
};

class AccessTokens {
 public:
  // `secret`: the signing key's bytes (at least 32). Throws std::invalid_argument when shorter.
  explicit AccessTokens(std::string secret);
  ~AccessTokens();
  AccessTokens(const AccessTokens&) = delete;
  AccessTokens& operator=(const AccessTokens&) = delete;

  std::string issue(std::string_view device, std::int64_t expiresUnix) const;
  CheckedToken check(std::string_view token, std::int64_t nowUnix) const;

 private:
  std::string sign(std::string_view device, std::string_view expiry) const;
  std::string secret_;
};

}  // namespace kestro::relay
