// Test keys: a fresh ECDSA P-256 key as the till would hold it (PKCS#8, base64), and OpenSSL's
// own verification of a signature against its public key.
#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/base64.h"

namespace kestro::fiscal::testing {

struct TestKey {
  std::string pkcs8Base64;
  std::shared_ptr<EVP_PKEY> publicKey;  // the same key; used only to verify
};

inline TestKey makeTestKey() {
  EVP_PKEY* raw = EVP_EC_gen("P-256");
  if (!raw) throw std::runtime_error("EC key generation failed");
  std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key.get());
  unsigned char* der = nullptr;
  const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return TestKey{base::encodeBase64(bytes), key};
}

// Raw r||s (64 bytes) to DER, the form OpenSSL verifies.
inline std::string derOfRaw(const std::string& raw) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
  ECDSA_SIG_set0(sig, r, s);
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

inline bool verifyDer(EVP_PKEY* key, const std::string& message, const std::string& der) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace kestro::fiscal::testing
