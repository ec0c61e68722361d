/*
 * Derives shared secrets over X25519, turns them into AEAD keys with labelled HKDF, and seals or
 * opens messages with AES-GCM. A sender runs encap and a receiver decap; both arrive at the same
 * shared secret, which key_schedule expands into the key, base nonce and exporter secret held by a
 * Context. The two sides agree only when the suite, info and both public keys match byte for byte,
 * since all of them enter the derivations. Each Context counts its messages, so they must be
 * opened in the order they were sealed. Failures travel up as an empty optional or false, with
 * OpenSSL's error queue cleared where its calls failed.
 */
#include "host/relay/hpke.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace kestro::host::relay::hpke {
namespace {
namespace hpke_detail {

// Output size of SHA-256. It is also the length asked for the KEM's shared secret and for the
// exporter secret.
constexpr std::size_t HASH_LENGTH = 32;
constexpr std::string_view VERSION_LABEL = "HPKE-v1";

// These deleters let every early return below release its OpenSSL object through unique_ptr.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Leaves no error behind for the next caller of OpenSSL on this thread.
template <class T>
std::optional<T> failed() {
  ERR_clear_error();
  return std::nullopt;
}

// Big-endian, high byte first: 0x0020 becomes the bytes 00 20. The string may hold zero bytes, so
// its length counts and it must not be handled as a C string.
std::string two_bytes(std::uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// Five bytes, "KEM" 00 20. The KEM steps use this id while key_schedule uses the ten-byte one
// below, so equal labels in the two stages cannot yield the same input.
std::string kem_suite_id() { return "KEM" + two_bytes(KEM_ID); }
std::string hpke_suite_id(const Suite& suite) {
  return "HPKE" + two_bytes(KEM_ID) + two_bytes(KDF_ID) + two_bytes(suite.aead_id());
}

// The HKDF of OpenSSL, fetched once for the process (the fetch is thread-safe and costs more than a
// derivation).
EVP_KDF* hkdf() {
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  return kdf;
}

// The single path to OpenSSL's HKDF: the mode decides whether this extracts or expands. The
// parameters hold pointers to mode, digest, key, salt and info rather than copies, so all of these
// must stay alive until the derive call returns.
std::optional<SecretBytes> run_hkdf(int mode, std::string_view key, std::string_view salt, std::string_view info,
                                    std::size_t length) {
  if (hkdf() == nullptr) return failed<SecretBytes>();
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf()));
  if (!ctx) return failed<SecretBytes>();
  char digest[] = "SHA256";
  // Room for the fullest case: mode, digest, key, salt, info and the end marker. Another parameter
  // needs a larger array.
  OSSL_PARAM params[6];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(key.data()), key.size());
  // Salt and info are left out when empty, so no parameter is built from a view whose data pointer
  // may be null.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
  }
  if (!info.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  }
  params[n] = OSSL_PARAM_construct_end();
  SecretBytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return failed<SecretBytes>();
  return out;
}

// Extract(salt, ikm); an empty salt stands for Nh zero bytes, as HMAC pads its key.
std::optional<SecretBytes> extract(std::string_view salt, std::string_view ikm) {
  return run_hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, {}, HASH_LENGTH);
}
std::optional<SecretBytes> expand(std::string_view prk, std::string_view info, std::size_t length) {
  return run_hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, length);
}

// Prefixes the input with version, suite id and label, so the same ikm gives unrelated results for
// different labels. The joined input may contain a secret such as the DH result, hence SecretBytes
// instead of a plain string. The salt is passed on without a label.
std::optional<SecretBytes> labeled_extract(std::string_view suite_id, std::string_view salt, std::string_view label,
                                           std::string_view ikm) {
  SecretBytes labeled;
  labeled.append(VERSION_LABEL);
  labeled.append(suite_id);
  labeled.append(label);
  labeled.append(ikm);
  return extract(salt, labeled.view());
}

// The info starts with the wanted length in two bytes, so asking for 16 or 32 bytes (00 10 or 00
// 20) gives unrelated output, not one a prefix of the other. The length must therefore fit in 16
// bits; the callers here ask for 32 bytes at most.
std::optional<SecretBytes> labeled_expand(std::string_view suite_id, std::string_view prk, std::string_view label,
                                          std::string_view info, std::size_t length) {
  std::string labeled = two_bytes(static_cast<std::uint16_t>(length));
  labeled += VERSION_LABEL;
  labeled += suite_id;
  labeled += label;
  labeled += info;
  auto out = expand(prk, labeled, length);
  wipe_string(labeled);
  return out;
}

// Gives an empty Pkey when OpenSSL fails; the callers test for that and clear the error queue.
Pkey x25519_private(const Key32& secret) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
}

// The raw DH result is not used as a key: it is extracted first, then expanded with kem_context,
// which ties the shared secret to both public keys.
std::optional<SecretBytes> extract_and_expand(const Key32& dh, std::string_view kem_context) {
  const std::string suite = kem_suite_id();
  const auto prk = labeled_extract(suite, {}, "eae_prk", as_text(dh));
  if (!prk) return std::nullopt;
  return labeled_expand(suite, prk->view(), "shared_secret", kem_context, HASH_LENGTH);
}

// AES-GCM over chunks that fit OpenSSL's int lengths.
constexpr std::size_t CHUNK = std::size_t{1} << 30;

// Any length but 16 selects AES-256, which reads 32 key bytes. key_schedule admits only 16 and 32,
// so the schedules it builds have a key of the right size.
const EVP_CIPHER* gcm(std::size_t key_length) { return key_length == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm(); }

// A CHUNK is 2^30 bytes, below INT_MAX, so the cast to int cannot overflow; 2.5 GiB takes three
// calls, the last of 2^29 bytes. GCM works as a stream and returns as many bytes as it takes, so a
// differing count is a failure. An empty input makes no call and succeeds.
bool gcm_update(EVP_CIPHER_CTX* ctx, bool encrypting, const unsigned char* in, std::size_t size, unsigned char* out) {
  for (std::size_t at = 0; at < size; at += CHUNK) {
    const int n = static_cast<int>(std::min(CHUNK, size - at));
    int written = 0;
    const int ok = encrypting ? EVP_EncryptUpdate(ctx, out + at, &written, in + at, n)
                              : EVP_DecryptUpdate(ctx, out + at, &written, in + at, n);
    if (ok != 1 || written != n) return false;
  }
  return true;
}

// A null output pointer is how OpenSSL is told that the input is additional data: authenticated,
// but not encrypted. It has to run after the key and nonce are set and before gcm_update.
bool gcm_aad(EVP_CIPHER_CTX* ctx, bool encrypting, std::string_view aad) {
  const auto* in = reinterpret_cast<const unsigned char*>(aad.data());
  for (std::size_t at = 0; at < aad.size(); at += CHUNK) {
    const int n = static_cast<int>(std::min(CHUNK, aad.size() - at));
    int written = 0;
    const int ok = encrypting ? EVP_EncryptUpdate(ctx, nullptr, &written, in + at, n)
                              : EVP_DecryptUpdate(ctx, nullptr, &written, in + at, n);
    if (ok != 1) return false;
  }
  return true;
}

}  // namespace hpke_detail
}  // namespace

using namespace hpke_detail;

std::optional<Key32> x25519_public(const Key32& secret) {
  const Pkey key = x25519_private(secret);
  if (!key) return failed<Key32>();
  Key32 pub{};
  // Goes in as the room available and comes back as the bytes written, so it is checked again
  // after the call.
  std::size_t length = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &length) != 1 || length != pub.size()) {
    return failed<Key32>();
  }
  return pub;
}

std::optional<Key32> x25519(const Key32& secret, const Key32& peer) {
  const Pkey mine = x25519_private(secret);
  const Pkey theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
  if (!mine || !theirs) return failed<Key32>();
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1) {
    return failed<Key32>();
  }
  Key32 out{};
  std::size_t length = out.size();
  if (EVP_PKEY_derive(ctx.get(), out.data(), &length) != 1 || length != out.size()) {
    OPENSSL_cleanse(out.data(), out.size());
    return failed<Key32>();
  }
  // OpenSSL refuses an all-zero result itself; the check stays here so that no version of it lets a
  // low-order key through.
  static constexpr Key32 zeros{};
  // Compared in constant time, because the value is secret. No OpenSSL call has failed at this
  // point, so there is no error to clear.
  if (CRYPTO_memcmp(out.data(), zeros.data(), out.size()) == 0) return std::nullopt;
  return out;
}

// The same ikm always gives the same pair, so the ikm has to be as secret and as unpredictable as
// the private key itself. The 32 bytes need no adjusting here, since X25519 fixes the required
// bits of the scalar when it is used.
std::optional<KeyPair> derive_key_pair(std::string_view ikm) {
  const std::string suite = kem_suite_id();
  const auto prk = labeled_extract(suite, {}, "dkp_prk", ikm);
  if (!prk) return std::nullopt;
  const auto sk = labeled_expand(suite, prk->view(), "sk", {}, 32);
  if (!sk) return std::nullopt;
  KeyPair pair;
  std::memcpy(pair.secret.data(), sk->data(), pair.secret.size());
  const auto pub = x25519_public(pair.secret);
  if (!pub) return std::nullopt;
  pair.pub = *pub;
  return pair;
}

std::optional<Encapsulation> encap(const KeyPair& ephemeral, const Key32& receiver_pub) {
  auto dh = x25519(ephemeral.secret, receiver_pub);
  if (!dh) return std::nullopt;
  // Encapsulated key first, receiver key second, 64 bytes together. decap must join them in this
  // same order, or the two sides derive different secrets.
  const std::string kem_context = std::string(as_text(ephemeral.pub)) + std::string(as_text(receiver_pub));
  auto shared = extract_and_expand(*dh, kem_context);
  OPENSSL_cleanse(dh->data(), dh->size());
  if (!shared) return std::nullopt;
  Encapsulation out;
  out.shared_secret = std::move(*shared);
  out.enc = ephemeral.pub;
  return out;
}

// Mirrors encap with the roles swapped: the receiver's secret and enc give the same DH result as
// the ephemeral secret and the receiver's public key. The receiver's public key is recomputed from
// its secret, so the caller cannot pass one that does not belong to it.
std::optional<SecretBytes> decap(const Key32& enc, const Key32& receiver_secret) {
  auto dh = x25519(receiver_secret, enc);
  if (!dh) return std::nullopt;
  const auto receiver_pub = x25519_public(receiver_secret);
  if (!receiver_pub) {
    OPENSSL_cleanse(dh->data(), dh->size());
    return std::nullopt;
  }
  const std::string kem_context = std::string(as_text(enc)) + std::string(as_text(*receiver_pub));
  auto shared = extract_and_expand(*dh, kem_context);
  OPENSSL_cleanse(dh->data(), dh->size());
  return shared;
}

std::optional<Schedule> key_schedule(const Suite& suite, const SecretBytes& shared_secret, std::string_view info) {
  // Must come first: aead_id would label any other length as AES-256, and the derivations below
  // would go ahead with it.
  if (suite.key_length != 16 && suite.key_length != 32) return std::nullopt;
  const std::string id = hpke_suite_id(suite);
  // Base mode has no pre-shared key, so its id is empty; the hash of that empty id still belongs
  // in the context.
  const auto psk_id_hash = labeled_extract(id, {}, "psk_id_hash", {});
  const auto info_hash = labeled_extract(id, {}, "info_hash", info);
  if (!psk_id_hash || !info_hash) return std::nullopt;
  // The context is 65 bytes: one mode byte, then two 32-byte hashes. It is the info of all three
  // expansions below, which differ by their label and length.
  Schedule out;
  out.key_schedule_context = std::string(1, '\0');  // mode_base
  out.key_schedule_context += psk_id_hash->view();
  out.key_schedule_context += info_hash->view();
  // Here the shared secret is the salt and the input keying material is empty, standing for the
  // absent pre-shared key. Swapping the two would give another secret than the peer's.
  auto secret = labeled_extract(id, shared_secret.view(), "secret", {});
  if (!secret) return std::nullopt;
  auto key = labeled_expand(id, secret->view(), "key", out.key_schedule_context, suite.key_length);
  auto nonce = labeled_expand(id, secret->view(), "base_nonce", out.key_schedule_context, NONCE_LENGTH);
  auto exporter = labeled_expand(id, secret->view(), "exp", out.key_schedule_context, HASH_LENGTH);
  if (!key || !nonce || !exporter) return std::nullopt;
  out.secret = std::move(*secret);
  out.key = std::move(*key);
  std::memcpy(out.base_nonce.data(), nonce->data(), NONCE_LENGTH);
  out.exporter_secret = std::move(*exporter);
  return out;
}

// XORs the sequence number, big-endian, into the last 8 of the 12 bytes; the first 4 stay those of
// the base nonce. Number 0 gives the base nonce itself, and 258 (0x0102) changes the last byte by
// 02 and the one before it by 01. It does not advance seq_; seal and open_into do so after
// success.
std::array<unsigned char, NONCE_LENGTH> Context::next_nonce() {
  std::array<unsigned char, NONCE_LENGTH> nonce = schedule_.base_nonce;
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[NONCE_LENGTH - 1 - i] ^= static_cast<unsigned char>(seq_ >> (8 * i));
  }
  return nonce;
}

std::optional<std::string> Context::seal(std::string_view aad, std::string_view plaintext) {
  // Refusing at the maximum keeps seq_ from wrapping to 0, which would repeat a nonce under the
  // same key and break GCM.
  if (seq_ == UINT64_MAX) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const auto nonce = next_nonce();
  // OpenSSL's default GCM nonce length is 12 bytes, equal to NONCE_LENGTH, so no call sets it.
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), gcm(schedule_.key.size()), nullptr, schedule_.key.data(), nonce.data()) != 1 ||
      !gcm_aad(ctx.get(), true, aad)) {
    return failed<std::string>();
  }
  std::string out(plaintext.size() + TAG_LENGTH, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  int tail = 0;
  // The order is fixed: the tag exists only after the final call. GCM adds no padding, so that
  // call writes no bytes and the tag goes straight after the ciphertext.
  if (!gcm_update(ctx.get(), true, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(), bytes) ||
      EVP_EncryptFinal_ex(ctx.get(), bytes + plaintext.size(), &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_LENGTH), bytes + plaintext.size()) !=
          1) {
    return failed<std::string>();
  }
  // Reached only on success, so a failed seal uses up no number and the peer's count still
  // matches.
  ++seq_;
  return out;
}

// Decrypts into out before the tag is checked, so out may already hold unauthenticated bytes when
// this returns false. A failure leaves seq_ as it was, so a damaged message does not put the
// context out of step and the right one can still be opened.
bool Context::open_into(std::string_view aad, std::string_view ciphertext, unsigned char* out) {
  if (seq_ == UINT64_MAX || ciphertext.size() < TAG_LENGTH) return false;
  const std::size_t size = ciphertext.size() - TAG_LENGTH;
  const auto* in = reinterpret_cast<const unsigned char*>(ciphertext.data());
  // OpenSSL's control call takes a non-const pointer, so the tag is copied out of the read-only
  // input.
  unsigned char tag[TAG_LENGTH];
  std::memcpy(tag, in + size, TAG_LENGTH);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const auto nonce = next_nonce();
  int tail = 0;
  // The expected tag must be set before the final call, as that is the call that compares it and
  // decides whether the message is genuine.
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), gcm(schedule_.key.size()), nullptr, schedule_.key.data(), nonce.data()) != 1 ||
      !gcm_aad(ctx.get(), false, aad) || !gcm_update(ctx.get(), false, in, size, out) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_LENGTH), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + size, &tail) != 1) {
    ERR_clear_error();
    return false;
  }
  ++seq_;
  return true;
}

std::optional<std::string> Context::open(std::string_view aad, std::string_view ciphertext) {
  // Checked before the subtraction below, which would wrap to a huge size for an input of, say, 15
  // bytes.
  if (ciphertext.size() < TAG_LENGTH) return std::nullopt;
  std::string out(ciphertext.size() - TAG_LENGTH, '\0');
  if (!open_into(aad, ciphertext, reinterpret_cast<unsigned char*>(out.data()))) return std::nullopt;
  return out;
}

// The returned enc has to reach the receiver, who cannot derive the key without it. Use a fresh
// ephemeral pair for each setup: the same pair, receiver and info give the same key and base nonce
// again, with the count back at 0.
std::optional<Sender> setup_base_sender(const Suite& suite, const Key32& receiver_pub, std::string_view info,
                                        const KeyPair& ephemeral) {
  auto encapsulated = encap(ephemeral, receiver_pub);
  if (!encapsulated) return std::nullopt;
  auto schedule = key_schedule(suite, encapsulated->shared_secret, info);
  if (!schedule) return std::nullopt;
  return Sender{encapsulated->enc, Context(std::move(*schedule))};
}

std::optional<Context> setup_base_receiver(const Suite& suite, const Key32& enc, const Key32& receiver_secret,
                                           std::string_view info) {
  const auto shared = decap(enc, receiver_secret);
  if (!shared) return std::nullopt;
  auto schedule = key_schedule(suite, *shared, info);
  if (!schedule) return std::nullopt;
  return Context(std::move(*schedule));
}

}  // namespace kestro::host::relay::hpke
