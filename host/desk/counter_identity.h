// The counter's own identity on the shop's network: one ECDSA P-256 key and one self-signed
// X.509 certificate, kept in the data folder as "desk-service.crt" (the DER) and
// "desk-service.key" (the PKCS#8 key sealed by the secret store). Desks pin the SHA-256 of the
// certificate's bytes, so the certificate is written field by field and never re-encoded.
//
// The signature's nonce is derived from the key and the digest (RFC 6979): OpenSSL 3.0 draws
// it at random, which is sound too, but a deterministic nonce cannot be spoiled by a weak
// generator at the one moment the key signs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestro::host {
class SecretStore;
}

namespace kestro::host::desk {

inline constexpr const char* COUNTER_CERT_FILE = "desk-service.crt";
inline constexpr const char* COUNTER_KEY_FILE = "desk-service.key";
inline constexpr const char* COUNTER_NAME = "kestro-counter";

struct CounterIdentity {
  std::string certificate;  // DER, exactly the bytes of the certificate file
  std::string key;          // PKCS#8 PrivateKeyInfo DER, in the clear
  std::string fingerprint;  // 64 lower-case hex digits
};

// Failures of the identity; what() is the sentence for the user.
class IdentityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// SHA-256 of the certificate's bytes as 64 lower-case hex digits.
std::string certificate_fingerprint(std::string_view certificate_der);
CounterIdentity counter_identity(std::string certificate_der, std::string key_der);

// A new key and certificate, not yet saved. Throws IdentityError.
CounterIdentity build_counter_certificate();
// Loads the pair from `folder`, or makes and saves a new one when either file is missing
// (the key first, each file written whole through a temporary file and a rename, owner-only).
// Throws IdentityError.
CounterIdentity load_counter_identity(const std::filesystem::path& folder, SecretStore& secrets);

// The encoders the certificate is written with.
std::string der_tlv(std::uint8_t tag, std::string_view content);
std::string der_sequence(std::initializer_list<std::string_view> parts);
// A DER INTEGER of a big-endian unsigned magnitude (leading zeros dropped, 0x00 added when the
// top bit is set).
std::string der_unsigned_integer(std::string_view magnitude);

// ECDSA P-256 over a 32-byte digest with the RFC 6979 nonce; answers the DER signature.
// `scalar` is the 32-byte private key. Throws IdentityError.
std::string ecdsa_p256_sign(std::string_view scalar, std::string_view digest);
// The RFC 6979 nonce k for P-256 / SHA-256, 32 bytes big-endian (exposed for its test vectors).
std::string rfc6979_nonce(std::string_view scalar, std::string_view digest);

}  // namespace kestro::host::desk
