/*
 * Draws random ids and tokens, hashes text, and signs and checks access tokens. randomToken and
 * newId both take their bytes from randomBytes, while sha256Hex and sameSecret share digest. issue
 * and check both go through sign, so a token verifies only when the two pass it the same device
 * and expiry text. The signing key is the one piece of state, unchanged from construction until
 * the destructor wipes it.
 */
#include "relay/tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <stdexcept>
#include <vector>

#include "base/base64.h"

namespace kestro::relay {
namespace {

std::string urlSafe(std::string text) {
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string randomBytes(std::size_t n) {
  std::string bytes(n, '\0');
  // Any result but 1 means the bytes are not random; throwing keeps the zero-filled buffer from
  // becoming a token or an id.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("The relay's random source failed.");
  }
  return bytes;
}

std::string digest(std::string_view text) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

}  // namespace

std::string randomToken(std::size_t bytes) { return urlSafe(base::encodeBase64(randomBytes(bytes))); }

std::string newId() {
  std::string b = randomBytes(16);
  // The version and variant bits overwrite random ones: 0xff becomes 0x4f here and 0xbf in b[8],
  // which leaves 122 random bits.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    // Where char is signed, a byte such as 0x9c would shift to a negative index; unsigned, it
    // gives 9 and 12, written "9c".
    const auto v = static_cast<unsigned char>(b[i]);
    out.push_back(HEX[v >> 4]);
    out.push_back(HEX[v & 15]);
  }
  return out;
}

std::string sha256Hex(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char v : digest(text)) {
    out.push_back(HEX[v >> 4]);
    out.push_back(HEX[v & 15]);
  }
  return out;
}

bool sameSecret(std::string_view a, std::string_view b) {
  const std::string x = digest(a);
  const std::string y = digest(b);
  return CRYPTO_memcmp(x.data(), y.data(), x.size()) == 0;
}

bool isSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

AccessTokens::AccessTokens(std::string secret) : secret_(std::move(secret)) {
  if (secret_.size() < 32) throw std::invalid_argument("The token-signing secret must be at least 32 bytes.");
}

AccessTokens::~AccessTokens() { OPENSSL_cleanse(secret_.data(), secret_.size()); }

std::string AccessTokens::sign(std::string_view device, std::string_view expiry) const {
  std::string message = "kestro-relay-access.1|";
  message.append(device).append("|").append(expiry);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length) == nullptr) {
    throw std::runtime_error("The relay could not sign a token.");
  }
  return urlSafe(base::encodeBase64(std::string_view(reinterpret_cast<const char*>(mac), length)));
}

std::string AccessTokens::issue(std::string_view device, std::int64_t expiresUnix) const {
  const std::string expiry = std::to_string(expiresUnix);
  return std::string(device) + "." + expiry + "." + sign(device, expiry);
}

CheckedToken AccessTokens::check(std::string_view token, std::int64_t nowUnix) const {
  CheckedToken out;
  // Splitting from the right keeps dots inside the device harmless: "a.b.170.XYZ" gives device
  // "a.b" and expiry "170". A dot at position 0 is refused before second - 1 could wrap round.
  const auto second = token.rfind('.');
  if (second == std::string_view::npos || second == 0) return out;
  const auto first = token.rfind('.', second - 1);
  if (first == std::string_view::npos || first == 0) return out;
  const std::string_view device = token.substr(0, first);
  const std::string_view expiry = token.substr(first + 1, second - first - 1);
  const std::string_view mac = token.substr(second + 1);
  std::int64_t expires = 0;
  const auto [end, ec] = std::from_chars(expiry.data(), expiry.data() + expiry.size(), expires);
  // from_chars stops at the first non-digit, so "170x" parses as 170 and only the end check
  // refuses it; a number too large for 64 bits sets ec.
  if (expiry.empty() || ec != std::errc() || end != expiry.data() + expiry.size()) return out;
  const std::string expected = sign(device, expiry);
  // The sizes must match first, because CRYPTO_memcmp reads expected.size() bytes from both sides.
  if (mac.size() != expected.size() || CRYPTO_memcmp(mac.data(), expected.data(), expected.size()) != 0) return out;
  // The signature has matched by now, so a forged token is reported as Invalid, not Expired. A
  // token whose expiry equals nowUnix has expired.
  out.result = expires > nowUnix ? TokenCheck::Valid : TokenCheck::Expired;
  if (out.result == TokenCheck::Valid) out.device = device;
  return out;
}

}  // namespace kestro::relay
