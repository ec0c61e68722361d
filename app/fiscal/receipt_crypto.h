// Hashing, signing and verification codes of fiscal documents and day declarations.
//
// `SigningKey` holds the till's unwrapped ECDSA P-256 key, imported once from its PKCS#8 form;
// the key text is never kept, printed or put in an error sentence. A SigningKey is immutable
// after construction and may sign from several threads at once. The free functions are pure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::fiscal {

enum class SignatureEncoding { Raw, Der };

// `signatureEncodingOf`: "raw" only when the till's `receipt_signature_encoding` is exactly
// "raw"; anything else, unset included, is DER.
SignatureEncoding signatureEncodingOf(std::string_view tillEncoding);
std::string_view signatureEncodingName(SignatureEncoding e);  // "raw" or "der"

class SigningKey {
 public:
  // Imports a PKCS#8 private key given as base64 of its DER bytes (whitespace ignored) or as
  // PEM. Throws FiscalError when it is not an ECDSA P-256 key; the sentence never quotes it.
  static std::shared_ptr<const SigningKey> fromPkcs8(std::string_view pkcs8);

  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // ECDSA over SHA-256 of `message`: raw r||s (64 bytes) or DER. Throws FiscalError on failure.
  std::string sign(std::string_view message, SignatureEncoding encoding) const;

  struct Impl;

 private:
  explicit SigningKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// `signText`: the signature bytes of the text's UTF-8 bytes.
std::string signText(std::string_view text, const SigningKey& key, SignatureEncoding encoding);

// Base64 (standard alphabet, padded) of the SHA-256 of the text.
std::string sha256Base64(std::string_view text);

// `verificationCodeOf`: the first 16 hex digits, upper-case, of the MD5 of the signature bytes
// exactly as sent.
std::string verificationCodeOf(std::string_view signatureBytes);

// `groupVerificationCode`: upper-cased and cut into groups of `size` joined by "-".
std::string groupVerificationCode(std::string_view code, std::size_t size = 4);

namespace receipt_codec {
std::string lowerHex(std::string_view bytes);
}  // namespace receipt_codec

}  // namespace kestro::fiscal
