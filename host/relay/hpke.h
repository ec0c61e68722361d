// Hybrid public-key encryption, RFC 9180 base mode, for the one KEM and KDF the relay uses:
// DHKEM(X25519, HKDF-SHA256) with HKDF-SHA256, and AES-GCM whose key length picks the AEAD (16
// bytes: AES-128-GCM, id 0x0001; 32 bytes: AES-256-GCM, id 0x0002). Built over OpenSSL's X25519,
// its HKDF in extract-only and expand-only modes, and its AES-GCM.
//
// Every step answers none on failure (a peer key that gives an all-zero shared secret, an AEAD tag
// that does not match, a fault of OpenSSL's) and never throws but for memory. Keys and secrets are
// held in SecretBytes, wiped when dropped. Pure functions; a Context is one owner's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/relay/secret_bytes.h"

namespace kestro::host::relay::hpke {

using Key32 = std::array<unsigned char, 32>;

inline constexpr std::uint16_t KEM_ID = 0x0020;
inline constexpr std::uint16_t KDF_ID = 0x0001;
inline constexpr std::size_t NONCE_LENGTH = 12;
inline constexpr std::size_t TAG_LENGTH = 16;

// The AEAD, named by its key length.
struct Suite {
  std::size_t key_length = 32;
  // 0x0001 for 16, 0x0002 for 32.
  std::uint16_t aead_id() const { return key_length == 16 ? 0x0001 : 0x0002; }
};

inline std::string_view as_text(const Key32& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

// An X25519 key pair; the secret is wiped when dropped.
struct KeyPair {
  Key32 secret{};
  Key32 pub{};
  KeyPair() = default;
  KeyPair(const KeyPair&) = default;
  KeyPair& operator=(const KeyPair&) = default;
  ~KeyPair() { OPENSSL_cleanse(secret.data(), secret.size()); }
};

// X25519(secret, 9).
std::optional<Key32> x25519_public(const Key32& secret);
// X25519(secret, peer); none when the result is all zero (a peer key of low order).
std::optional<Key32> x25519(const Key32& secret, const Key32& peer);
// The KEM's DeriveKeyPair: the secret from the input keying material, its public key beside it.
std::optional<KeyPair> derive_key_pair(std::string_view ikm);

// The KEM's shared secret and the encapsulated key (the ephemeral public key).
struct Encapsulation {
  SecretBytes shared_secret;
  Key32 enc{};
};
// Encap with the given ephemeral pair (the caller draws it).
std::optional<Encapsulation> encap(const KeyPair& ephemeral, const Key32& receiver_pub);
std::optional<SecretBytes> decap(const Key32& enc, const Key32& receiver_secret);

// What the base mode's key schedule gives.
struct Schedule {
  std::string key_schedule_context;
  SecretBytes secret;
  SecretBytes key;
  std::array<unsigned char, NONCE_LENGTH> base_nonce{};
  SecretBytes exporter_secret;
};
std::optional<Schedule> key_schedule(const Suite& suite, const SecretBytes& shared_secret, std::string_view info);

// One encryption context: each seal or open takes the next sequence number.
class Context {
 public:
  explicit Context(Schedule schedule) : schedule_(std::move(schedule)) {}

  const Schedule& schedule() const { return schedule_; }
  std::uint64_t sequence() const { return seq_; }

  // Ciphertext followed by the tag.
  std::optional<std::string> seal(std::string_view aad, std::string_view plaintext);
  std::optional<std::string> open(std::string_view aad, std::string_view ciphertext);
  // Opens into `out`, which has room for ciphertext.size() - TAG_LENGTH bytes; false when the
  // ciphertext is shorter than its tag or does not open (then `out` holds nothing of use).
  bool open_into(std::string_view aad, std::string_view ciphertext, unsigned char* out);

 private:
  std::array<unsigned char, NONCE_LENGTH> next_nonce();

  Schedule schedule_;
  std::uint64_t seq_ = 0;
};

struct Sender {
  Key32 enc{};
  Context context;
};
std::optional<Sender> setup_base_sender(const Suite& suite, const Key32& receiver_pub, std::string_view info,
                                        const KeyPair& ephemeral);
std::optional<Context> setup_base_receiver(const Suite& suite, const Key32& enc, const Key32& receiver_secret,
                                           std::string_view info);

}  // namespace kestro::host::relay::hpke
