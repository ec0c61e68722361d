/*
 * Turns the till's private key text into a usable P-256 key, signs text with it, and derives the
 * hash and the short code of a document. The key passes from text through OpenSSL's decoder into
 * `Impl`, and nothing changes it afterwards. `sign` first produces DER and unpacks that when raw
 * bytes are wanted; `verificationCodeOf` then digests whichever form was produced. A failing
 * OpenSSL call ends in a FiscalError.
 */
#include "app/fiscal/receipt_crypto.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <vector>

#include "app/fiscal/receipt_error.h"
#include "base/base64.h"

namespace kestro::fiscal {

namespace {

constexpr const char* kKeyUnusable =
    "The till's signing key cannot be used: it is not a readable ECDSA P-256 key.";
constexpr const char* kSignFailed = "The document could not be signed with the till's key.";

// Deleters for the OpenSSL handles, so that a throw halfway through an import or a signature still
// releases them.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct SigFree {
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};

// Clears a buffer that held key bytes before it is released.
struct Wiped {
  std::string bytes;
  ~Wiped() {
    // OPENSSL_cleanse is used because a plain memset just before the release may be dropped by the
    // optimiser.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

std::string stripSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The cast matters: isspace is undefined for a negative char.
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

// Other key types and other curves are refused here. The same curve goes by three names, so each
// of them is accepted.
bool isP256(EVP_PKEY* key) {
  if (!EVP_PKEY_is_a(key, "EC")) return false;
  char group[64] = {0};
  std::size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) !=
      1) {
    return false;
  }
  const std::string_view name(group, len);
  return name == "prime256v1" || name == "P-256" || name == "secp256r1";
}

}  // namespace

struct SigningKey::Impl {
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

SigningKey::SigningKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete `Impl` to destroy it.
SigningKey::~SigningKey() = default;

std::shared_ptr<const SigningKey> SigningKey::fromPkcs8(std::string_view pkcs8) {
  EVP_PKEY* raw = nullptr;
  // A PEM header decides the form; text without one is taken as base64 of DER.
  if (pkcs8.find("-----BEGIN") != std::string_view::npos) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pkcs8.data(), static_cast<int>(pkcs8.size())));
    // No passphrase: an encrypted key is refused rather than prompted for on a terminal.
    auto noPassphrase = [](char*, int, int, void*) -> int { return 0; };
    if (bio) raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr);
  } else {
    // Both the base64 text and the decoded bytes reveal the key, so each sits in its own wiped
    // buffer. Failed decoding leaves the second one empty, `raw` stays null and the import ends in
    // kKeyUnusable.
    Wiped compact{stripSpace(pkcs8)};
    auto der = base::decodeBase64(compact.bytes);
    Wiped bytes{der ? std::move(*der) : std::string()};
    if (!bytes.bytes.empty()) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.bytes.data());
      // The decoder advances the pointer it is given, hence the separate `p`.
      raw = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.bytes.size()));
    }
  }
  // Ownership is taken before the check, so a key of the wrong kind is freed when the throw
  // leaves.
  std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
  if (!key || !isP256(key.get())) throw FiscalError(kKeyUnusable);
  auto impl = std::make_unique<Impl>();
  impl->key = std::move(key);
  return std::shared_ptr<const SigningKey>(new SigningKey(std::move(impl)));
}

// Each call makes its own digest context and only reads the key, which is what lets several
// threads share one SigningKey.
std::string SigningKey::sign(std::string_view message, SignatureEncoding encoding) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->key.get()) != 1) {
    throw FiscalError(kSignFailed);
  }
  std::size_t len = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  // With a null buffer this call only reports the largest possible size, 72 bytes for P-256. The
  // second call signs and sets the real length, often 70 or 71, and the resize cuts the unused
  // tail.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, data, message.size()) != 1) {
    throw FiscalError(kSignFailed);
  }
  std::string der(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len, data,
                     message.size()) != 1) {
    throw FiscalError(kSignFailed);
  }
  der.resize(len);
  // OpenSSL writes the minimal DER form (each integer without surplus leading zeros, one zero in
  // front of a set top bit), which is the DER form the gateway expects.
  if (encoding == SignatureEncoding::Der) return der;

  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) throw FiscalError(kSignFailed);
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  std::string raw(64, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // DER integers vary in length, so each is left-padded with zeros to 32 bytes. If r needs only 31
  // bytes, it gets one zero in front and s still starts at byte 32. Both numbers belong to `sig`
  // and are not freed separately.
  if (BN_bn2binpad(r, out, 32) != 32 || BN_bn2binpad(s, out + 32, 32) != 32) {
    throw FiscalError(kSignFailed);
  }
  return raw;
}

SignatureEncoding signatureEncodingOf(std::string_view tillEncoding) {
  return tillEncoding == "raw" ? SignatureEncoding::Raw : SignatureEncoding::Der;
}

std::string_view signatureEncodingName(SignatureEncoding e) {
  return e == SignatureEncoding::Raw ? "raw" : "der";
}

std::string signText(std::string_view text, const SigningKey& key, SignatureEncoding encoding) {
  return key.sign(text, encoding);
}

std::string sha256Base64(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    throw FiscalError("The document's hash could not be computed.");
  }
  // The 32 digest bytes themselves are encoded, not their hex text, which gives 44 characters.
  return base::encodeBase64(std::string_view(reinterpret_cast<char*>(digest), len));
}

// The code depends on the encoding: the raw and DER forms of one signature give different codes.
// Signing the same text again also changes it, since ECDSA normally draws a fresh random number
// each time.
std::string verificationCodeOf(std::string_view signatureBytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Fetched once: start-up recomputes this for every signed document, and an implicit fetch
  // per call costs more than the digest itself.
  static EVP_MD* const md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (md5 == nullptr ||
      EVP_Digest(signatureBytes.data(), signatureBytes.size(), digest, &len, md5, nullptr) != 1) {
    throw FiscalError("The document's verification code could not be computed.");
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Eight bytes make sixteen digits, high half first: 0x3A becomes "3A".
  for (unsigned int i = 0; i < 8 && i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string groupVerificationCode(std::string_view code, std::size_t size) {
  // A size of zero would make the modulo below divide by zero, so it falls back to the default.
  if (size == 0) size = 4;
  std::string out;
  for (std::size_t i = 0; i < code.size(); ++i) {
    // The dash goes in front of each group but the first, so none trails: "abcdefgh" in fours
    // becomes "ABCD-EFGH".
    if (i > 0 && i % size == 0) out += '-';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(code[i])));
  }
  return out;
}

namespace receipt_codec {

std::string lowerHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading the bytes as unsigned keeps the table index within 0 to 15 for bytes above 0x7F.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
  }
  return out;
}

}  // namespace receipt_codec

}  // namespace kestro::fiscal
