// The till's relay keys and the one way a package is sealed and opened. Each till owns an Ed25519
// pair that signs what it sends and an X25519 pair to which phones seal what they send it. A
// package is the message signed by its sender (pure Ed25519 over the package's facts followed by
// the message), then sealed to its receiver with HPKE base mode (DHKEM(X25519, HKDF-SHA256),
// HKDF-SHA256, AES-256-GCM) with the facts as its context information, so a relay that changes the
// body, the kind, the shop, either device or the number leaves a package that no longer opens.
//
// Failures are thrown as RelayError, whose what() is the sentence for the user; no sentence ever
// holds a key. Secret bytes are wiped when dropped. Pure functions over their arguments and the
// operating system's random source: no lock, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/relay/secret_bytes.h"

namespace kestro::host::relay {

// A failure of the relay's own work; what() is one complete sentence for the user.
class RelayError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* PACKAGE_DAMAGED = "The package is damaged.";
inline constexpr const char* PACKAGE_NOT_OURS =
    "The package was not sealed for this device, or was changed on the way.";
inline constexpr const char* SENDER_NOT_USABLE = "The sender's key is not usable.";
inline constexpr const char* SIGNATURE_MISMATCH = "The package's signature does not match its sender.";
inline constexpr const char* SEAL_FAILED = "The package could not be sealed.";
inline constexpr const char* SENDER_KEY = "sender's key";
inline constexpr const char* RECEIVER_KEY = "receiver's key";

using Key32 = std::array<unsigned char, 32>;

// The Ed25519 signing key: its 32-byte seed and the public key derived from it.
struct SigningKey {
  Key32 seed{};
  Key32 pub{};
};

// The till's keys, in memory only; the secrets are wiped when dropped.
struct DeviceKeys {
  SigningKey signing_key;
  Key32 box_secret{};
  // X25519(box_secret, 9), kept beside it.
  Key32 box_pub{};

  DeviceKeys() = default;
  DeviceKeys(const DeviceKeys&) = default;
  DeviceKeys& operator=(const DeviceKeys&) = default;
  ~DeviceKeys();
};

// New keys: the seed from the random source, the box secret through the KEM's DeriveKeyPair of
// further random bytes. Throws RelayError only when the random source fails.
DeviceKeys generate_device_keys();
// The 64-byte secret form: the Ed25519 seed, then the X25519 secret.
SecretBytes device_keys_secret_bytes(const DeviceKeys& keys);
// The keys from their secret form; both public keys are recomputed, and any 64 bytes are accepted.
// Throws std::invalid_argument for another length (the caller checks it first).
DeviceKeys rebuild_device_keys(const SecretBytes& secret_form);

// Standard base64 of the public keys: 44 characters each.
std::string sign_pub_text(const DeviceKeys& keys);
std::string box_pub_text(const DeviceKeys& keys);

// The 32 bytes of a public-key text (white space around it trimmed), or RelayError with "The
// <label> is not a key." or "The <label> is the wrong length.".
Key32 decode_key_text(std::string_view text, std::string_view label);

// Whether 32 bytes decode to a point of the Ed25519 curve (RFC 8032 section 5.1.3): y below the
// field prime, x recoverable, and no sign bit on x = 0.
bool ed25519_point_decodes(const Key32& encoded);

// Pure Ed25519 (RFC 8032: no context, no pre-hash). Signing throws std::runtime_error only for a
// fault of OpenSSL's; verifying refuses a signature whose S is not below the group order.
std::array<unsigned char, 64> ed25519_sign(const Key32& seed, std::string_view data);
bool ed25519_verify(const Key32& pub, std::string_view signature, std::string_view data);

// The facts bound into a package. `from` is the sender's device id and `to` the receiver's.
struct PackageInfo {
  std::string kind;
  std::string shop;
  std::string from;
  std::string to;
  std::int64_t seq = 0;
};

// "kestro-relay v1|kind|shop|from|to|seq", nothing escaped.
std::string package_info_text(const PackageInfo& info);

// The package body: standard base64 of the encapsulated key followed by the ciphertext of signature
// and message. Throws RelayError with the receiver's key sentences or SEAL_FAILED.
std::string seal_package(const DeviceKeys& keys, std::string_view receiver_box_pub, const PackageInfo& info,
                         std::string_view message);
// The message of a body sealed to these keys and signed by the sender's key. Throws RelayError with
// PACKAGE_DAMAGED, PACKAGE_NOT_OURS, the sender's key sentences, SENDER_NOT_USABLE or
// SIGNATURE_MISMATCH, in that order of checking: the sender's key is read only once the package has
// opened.
std::string open_package(const DeviceKeys& keys, std::string_view sender_sign_pub, const PackageInfo& info,
                         std::string_view body);

// The longest body text open_package reads; a longer one is damaged before any work.
inline constexpr std::size_t MAX_BODY_TEXT = 48u * 1024u * 1024u;

}  // namespace kestro::host::relay
