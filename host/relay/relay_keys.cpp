/*
 * Makes, stores and rebuilds the till's two key pairs, Ed25519 for signing and X25519 for
 * receiving, and seals and opens packages with them. Sealing signs the package's facts and message
 * together, then encrypts signature and message to the receiver with HPKE. Opening goes the other
 * way: it decrypts with the till's box secret, then checks the signature against the sender's key.
 * Both directions take the facts from `package_info_text`, so a package opens only when both ends
 * agree on kind, shop, sender, receiver and number.
 */
#include "host/relay/relay_keys.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>

#include "base/base64.h"
#include "base/text.h"
#include "host/desk/desk_hex.h"
#include "host/relay/hpke.h"

namespace kestro::host::relay {
namespace {
namespace relay_keys_detail {

constexpr std::size_t SIGNATURE_LENGTH = 64;
// enc, signature and tag: the size of a body whose message is empty.
constexpr std::size_t SMALLEST_BODY = 32 + SIGNATURE_LENGTH + hpke::TAG_LENGTH;
// Shared by `seal_package` and `open_package`. Both ends must use the same suite, so a change here
// makes packages sealed earlier unreadable.
const hpke::Suite PACKAGE_SUITE{32};

// Lets unique_ptr free the OpenSSL objects below on early returns and throws as well.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BnCtxFree {
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
struct BnFree {
  // Overwrites the number before its memory is freed.
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Key32 ed25519_public(const Key32& seed) {
  const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  Key32 pub{};
  std::size_t length = pub.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &length) != 1 || length != pub.size()) {
    // OpenSSL's error queue belongs to the thread and outlives this call. An entry left in it
    // would be reported as the reason for a later, unrelated failure, as `one_time_token` reads
    // the oldest entry.
    ERR_clear_error();
    throw std::runtime_error("OpenSSL could not make an Ed25519 key");
  }
  return pub;
}

// The field prime 2^255 - 19 and the curve constant d = -121665 / 121666, made once.
struct Curve {
  Bn p{BN_new()};
  Bn d{BN_new()};
  Bn exponent{BN_new()};  // (p - 5) / 8
  bool ready = false;

  Curve() {
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn a(BN_new());
    Bn b(BN_new());
    // The chain stops at the first failing step and leaves `ready` false, which
    // `ed25519_point_decodes` tests before it uses the numbers. -121665 is written as p - 121665,
    // and the division by 121666 is a multiplication by its inverse. The exponent is exact: (2^255
    // - 24) / 8 = 2^252 - 3.
    ready = ctx && p && d && exponent && a && b && BN_set_word(p.get(), 1) && BN_lshift(p.get(), p.get(), 255) &&
            BN_sub_word(p.get(), 19) && BN_set_word(a.get(), 121666) &&
            BN_mod_inverse(b.get(), a.get(), p.get(), ctx.get()) != nullptr && BN_set_word(a.get(), 121665) &&
            BN_sub(a.get(), p.get(), a.get()) && BN_mod_mul(d.get(), a.get(), b.get(), p.get(), ctx.get()) &&
            BN_copy(exponent.get(), p.get()) != nullptr && BN_sub_word(exponent.get(), 5) &&
            BN_rshift(exponent.get(), exponent.get(), 3);
    ERR_clear_error();
  }
};

const Curve& curve() {
  // Built on first use; C++ makes this start safe between threads, and the numbers are only read
  // afterwards.
  static const Curve c;
  return c;
}

std::string standard_base64(const Key32& key) { return base::encodeBase64(hpke::as_text(key)); }

}  // namespace relay_keys_detail
}  // namespace

using namespace relay_keys_detail;

DeviceKeys::~DeviceKeys() {
  // A plain memset before the object's end could be optimised away; OPENSSL_cleanse is not. The
  // public halves are no secret and stay.
  OPENSSL_cleanse(signing_key.seed.data(), signing_key.seed.size());
  OPENSSL_cleanse(box_secret.data(), box_secret.size());
}

// The two pairs come from separate random draws, so neither secret can be worked out from the
// other.
DeviceKeys generate_device_keys() {
  std::string seed;
  std::string ikm;
  try {
    seed = desk::random_bytes(32);
    ikm = desk::random_bytes(32);
  } catch (const std::exception& e) {
    // If the second draw fails, the first has already filled `seed`, so it is cleared before the
    // throw.
    wipe_string(seed);
    throw RelayError(std::string("The relay keys could not be made: ") + e.what());
  }
  DeviceKeys keys;
  std::memcpy(keys.signing_key.seed.data(), seed.data(), 32);
  wipe_string(seed);
  auto pair = hpke::derive_key_pair(ikm);
  // Cleared before the result is tested, so the failure path does not leave it behind either.
  wipe_string(ikm);
  if (!pair)
    throw RelayError(
        "The relay keys could not be made: OpenSSL refused the "
        "key derivation.");
  keys.box_secret = pair->secret;
  keys.box_pub = pair->pub;
  keys.signing_key.pub = ed25519_public(keys.signing_key.seed);
  return keys;
}

// 64 bytes: the signing seed in 0 to 31, the box secret in 32 to 63. `rebuild_device_keys` reads
// this same layout, and records already saved depend on it.
SecretBytes device_keys_secret_bytes(const DeviceKeys& keys) {
  SecretBytes out;
  out.append(hpke::as_text(keys.signing_key.seed));
  out.append(hpke::as_text(keys.box_secret));
  return out;
}

DeviceKeys rebuild_device_keys(const SecretBytes& secret_form) {
  if (secret_form.size() != 64) throw std::invalid_argument("the secret form of the relay keys is 64 bytes");
  DeviceKeys keys;
  std::memcpy(keys.signing_key.seed.data(), secret_form.data(), 32);
  std::memcpy(keys.box_secret.data(), secret_form.data() + 32, 32);
  // The public halves are computed again instead of being stored, so they cannot disagree with the
  // secrets.
  keys.signing_key.pub = ed25519_public(keys.signing_key.seed);
  const auto box_pub = hpke::x25519_public(keys.box_secret);
  if (!box_pub) throw std::runtime_error("OpenSSL could not make an X25519 key");
  keys.box_pub = *box_pub;
  return keys;
}

std::string sign_pub_text(const DeviceKeys& keys) { return standard_base64(keys.signing_key.pub); }
std::string box_pub_text(const DeviceKeys& keys) { return standard_base64(keys.box_pub); }

// `label` names the key in the user's sentence. Text that is not base64 is "not a key"; "AAAA"
// decodes, but to 3 bytes, and is "the wrong length".
Key32 decode_key_text(std::string_view text, std::string_view label) {
  const auto bytes = base::decodeBase64(base::trim(text));
  if (!bytes) throw RelayError("The " + std::string(label) + " is not a key.");
  if (bytes->size() != 32) throw RelayError("The " + std::string(label) + " is the wrong length.");
  Key32 out{};
  std::memcpy(out.data(), bytes->data(), out.size());
  return out;
}

// Tells whether 32 bytes encode a point of the Ed25519 curve, so that `open_package` can report an
// unusable sender key apart from a wrong signature. False also covers a failure inside OpenSSL.
bool ed25519_point_decodes(const Key32& encoded) {
  const Curve& c = curve();
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  if (!c.ready || !ctx) return false;
  Key32 le = encoded;
  // The top bit of the last byte is the sign of x; the other 255 bits are y in little-endian
  // order. The bit is set aside before y is read, or it would count as 2^255.
  const bool x_sign = (le[31] & 0x80) != 0;
  le[31] &= 0x7F;
  Bn y(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr));
  Bn u(BN_new()), v(BN_new()), t(BN_new()), x(BN_new()), w(BN_new()), minus_u(BN_new());
  if (!y || !u || !v || !t || !x || !w || !minus_u) return false;
  // Each y has one accepted spelling: p + 1 would mean the same as 1 and is refused.
  if (BN_cmp(y.get(), c.p.get()) >= 0) return false;
  // u = y^2 - 1, v = d y^2 + 1; x = u v^3 (u v^7)^((p - 5) / 8) is the root when one exists.
  const bool computed = BN_mod_sqr(t.get(), y.get(), c.p.get(), ctx.get()) &&
                        BN_mod_sub(u.get(), t.get(), BN_value_one(), c.p.get(), ctx.get()) &&
                        BN_mod_mul(v.get(), c.d.get(), t.get(), c.p.get(), ctx.get()) &&
                        BN_mod_add(v.get(), v.get(), BN_value_one(), c.p.get(), ctx.get()) &&
                        BN_mod_sqr(t.get(), v.get(), c.p.get(), ctx.get()) &&           // v^2
                        BN_mod_mul(t.get(), t.get(), v.get(), c.p.get(), ctx.get()) &&  // v^3
                        BN_mod_mul(x.get(), u.get(), t.get(), c.p.get(), ctx.get()) &&  // u v^3
                        BN_mod_sqr(w.get(), t.get(), c.p.get(), ctx.get()) &&           // v^6
                        BN_mod_mul(w.get(), w.get(), v.get(), c.p.get(), ctx.get()) &&  // v^7
                        BN_mod_mul(w.get(), w.get(), u.get(), c.p.get(), ctx.get()) &&  // u v^7
                        BN_mod_exp(w.get(), w.get(), c.exponent.get(), c.p.get(), ctx.get()) &&
                        BN_mod_mul(x.get(), x.get(), w.get(), c.p.get(), ctx.get()) &&
                        BN_mod_sqr(t.get(), x.get(), c.p.get(), ctx.get()) &&           // x^2
                        BN_mod_mul(t.get(), t.get(), v.get(), c.p.get(), ctx.get()) &&  // v x^2
                        BN_mod_sub(minus_u.get(), c.p.get(), u.get(), c.p.get(), ctx.get());
  ERR_clear_error();
  if (!computed) return false;
  // v x^2 = u: x is a root; v x^2 = -u: x times sqrt(-1) is. Otherwise no x exists.
  if (BN_cmp(t.get(), u.get()) != 0 && BN_cmp(t.get(), minus_u.get()) != 0) return false;
  // x = 0 exactly when u = 0, and then the sign bit must be clear.
  if (BN_is_zero(u.get()) && x_sign) return false;
  return true;
}

std::array<unsigned char, 64> ed25519_sign(const Key32& seed, std::string_view data) {
  const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::array<unsigned char, 64> signature{};
  std::size_t length = signature.size();
  // No digest is named because Ed25519 does its own hashing, and OpenSSL takes the data for it in
  // one call, not in pieces.
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1 ||
      length != signature.size()) {
    ERR_clear_error();
    throw std::runtime_error("OpenSSL could not sign");
  }
  return signature;
}

// A wrong length, an unusable key, an OpenSSL failure and a signature that does not match all give
// false.
bool ed25519_verify(const Key32& pub, std::string_view signature, std::string_view data) {
  if (signature.size() != SIGNATURE_LENGTH) return false;
  const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const bool ok =
      key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  // A mismatch can leave an entry in the error queue, so it is emptied after ordinary refusals
  // too.
  ERR_clear_error();
  return ok;
}

// A "site_note" numbered 7 from p1 to t1 in shop s1 gives "kestro-relay v1|site_note|s1|p1|t1|7".
// Both ends must build these exact bytes. Ids and kinds that pass `is_relay_id` and
// `is_relay_kind` hold no "|", so their fields cannot run into each other.
std::string package_info_text(const PackageInfo& info) {
  std::string out = "kestro-relay v1|";
  out.reserve(out.size() + info.kind.size() + info.shop.size() + info.from.size() + info.to.size() + 24);
  out += info.kind;
  out += '|';
  out += info.shop;
  out += '|';
  out += info.from;
  out += '|';
  out += info.to;
  out += '|';
  out += std::to_string(info.seq);
  return out;
}

std::string seal_package(const DeviceKeys& keys, std::string_view receiver_box_pub, const PackageInfo& info,
                         std::string_view message) {
  const std::string info_text = package_info_text(info);
  std::string signed_part = info_text;
  // Signing the facts with the message ties the two: the signature does not fit the same message
  // under another kind, number or receiver.
  signed_part += message;
  std::array<unsigned char, 64> signature{};
  try {
    signature = ed25519_sign(keys.signing_key.seed, signed_part);
  } catch (const std::exception&) {
    throw RelayError(SEAL_FAILED);
  }
  signed_part = std::string();
  // The signature goes in front at its fixed 64 bytes, so the receiver can split it off without a
  // length field.
  std::string plaintext(reinterpret_cast<const char*>(signature.data()), signature.size());
  plaintext += message;
  const Key32 receiver = decode_key_text(receiver_box_pub, RECEIVER_KEY);

  std::string ikm;
  try {
    // Fresh for each package, so sealing the same message twice gives two different bodies.
    ikm = desk::random_bytes(32);
  } catch (const std::exception&) {
    throw RelayError(SEAL_FAILED);
  }
  const auto ephemeral = hpke::derive_key_pair(ikm);
  wipe_string(ikm);
  if (!ephemeral) throw RelayError(SEAL_FAILED);
  // HPKE mixes the facts into the key itself; a receiver that supplies other facts gets another
  // key and cannot decrypt.
  auto sender = hpke::setup_base_sender(PACKAGE_SUITE, receiver, info_text, *ephemeral);
  if (!sender) throw RelayError(SEAL_FAILED);
  const auto ciphertext = sender->context.seal({}, plaintext);
  if (!ciphertext) throw RelayError(SEAL_FAILED);
  // The body is the 32-byte ephemeral public key, then the encrypted signature and message with
  // the tag. The receiver needs that key first to derive the decryption key.
  std::string body(hpke::as_text(sender->enc));
  body += *ciphertext;
  return base::encodeBase64(body);
}

std::string open_package(const DeviceKeys& keys, std::string_view sender_sign_pub, const PackageInfo& info,
                         std::string_view body) {
  const std::string_view text = base::trim(body);
  // Tested before decoding, so text over the limit costs no decoding work.
  if (text.size() > MAX_BODY_TEXT) throw RelayError(PACKAGE_DAMAGED);
  const auto bytes = base::decodeBase64(text);
  // This lower bound is what the code below rests on: the copy of `enc`, the subtraction of the
  // tag length and the 64 signature bytes all fit, even when the message is empty.
  if (!bytes || bytes->size() < SMALLEST_BODY) throw RelayError(PACKAGE_DAMAGED);

  const std::string info_text = package_info_text(info);
  hpke::Key32 enc{};
  std::memcpy(enc.data(), bytes->data(), enc.size());
  auto receiver = hpke::setup_base_receiver(PACKAGE_SUITE, enc, keys.box_secret, info_text);
  if (!receiver) throw RelayError(PACKAGE_NOT_OURS);

  // The plaintext (signature, then message) is opened behind room for the package's facts; once the
  // signature is copied out, the facts are put where it began, right before the message, so the
  // signed bytes are verified where they lie instead of being copied whole.
  const std::string_view ciphertext = std::string_view(*bytes).substr(enc.size());
  const std::size_t plain_size = ciphertext.size() - hpke::TAG_LENGTH;
  const std::size_t L = info_text.size();
  std::string buffer(L + plain_size, '\0');
  auto* at = reinterpret_cast<unsigned char*>(buffer.data());
  // A wrong receiver, altered bytes and differing facts all end here with the same sentence,
  // before the signature is looked at.
  if (!receiver->open_into({}, ciphertext, at + L)) throw RelayError(PACKAGE_NOT_OURS);
  char signature[SIGNATURE_LENGTH];
  std::memcpy(signature, at + L, SIGNATURE_LENGTH);
  // With 40 bytes of facts and a 100-byte message the buffer is 204 bytes: signature at 40,
  // message at 104. The facts go to 64 to 103, so 64 to 203 is the signed text. They can overwrite
  // part of the signature, which is why it was copied out first.
  std::memcpy(at + SIGNATURE_LENGTH, info_text.data(), L);

  const Key32 sender = decode_key_text(sender_sign_pub, SENDER_KEY);
  if (!ed25519_point_decodes(sender)) throw RelayError(SENDER_NOT_USABLE);
  if (!ed25519_verify(sender, std::string_view(signature, SIGNATURE_LENGTH),
                      std::string_view(buffer).substr(SIGNATURE_LENGTH))) {
    throw RelayError(SIGNATURE_MISMATCH);
  }
  // Reached after the signature held, so no unverified message is returned. Removing the first 64
  // + L bytes leaves the message alone.
  buffer.erase(0, SIGNATURE_LENGTH + L);
  return buffer;
}

}  // namespace kestro::host::relay
