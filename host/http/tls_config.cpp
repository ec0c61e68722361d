/*
 * Builds the PEM texts for a TLS client: trusted roots, plus a certificate chain and key when the
 * caller has both. Input PEM is cut into decoded blocks, parsed by OpenSSL into owned objects,
 * checked as a pair, then written out again as clean PEM, so text around the blocks never reaches
 * the result. Failures become TlsConfigError, worded from OpenSSL's error queue, which is emptied
 * before parsing so that an older error cannot supply the reason.
 */
#include "host/http/tls_config.h"

#include <cstdint>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "host/http/trusted_roots.h"
#include "base/base64.h"

namespace kestro::host {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Length of the UTF-8 white-space character at s[i], or 0 when there is none.
std::size_t whiteSpaceAt(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  // Reads past the end give 0, which matches no continuation byte, so a sequence cut short at the
  // end of the text counts as no white space.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;                      // U+0085, U+00A0
  if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;                        // U+1680
  if (b == 0xE2 && at(1) == 0x80 && (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF)) {
    // The range test above has no lower bound, so a byte below 0x80 gets this far and is turned
    // away here. E2 80 83 gives 3; E2 80 41 gives 0.
    return at(2) >= 0x80 ? 3 : 0;                                                   // U+2000-200A, 2028, 2029, 202F
  }
  if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;                        // U+205F
  if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;                        // U+3000
  return 0;
}

// Takes the newest queued error, falling back from its reason text to the generic error string and
// then to a fixed sentence. The queue is emptied on the way, so a second call would not find the
// same reason.
std::string opensslReason() {
  const unsigned long e = ERR_peek_last_error();
  std::string text;
  if (e != 0) {
    const char* reason = ERR_reason_error_string(e);
    text = reason ? reason : "";
    if (text.empty()) {
      char buf[256];
      ERR_error_string_n(e, buf, sizeof buf);
      text = buf;
    }
  }
  ERR_clear_error();
  return text.empty() ? "the TLS library could not read it" : text;
}

[[noreturn]] void rejected() { throw TlsConfigError("The client certificate was rejected: " + opensslReason()); }

// The BIO keeps ownership of its buffer, so the bytes are copied out by length; they carry no
// terminating zero to rely on.
std::string readBio(BIO* b) {
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(b, &mem);
  return mem ? std::string(mem->data, mem->length) : std::string();
}

// Tries PKCS#8 first, then SEC1 for EC keys. The labels cannot be confused, because the search
// includes "-----BEGIN " directly before the label. Only the first decoded block of a kind is
// used. The caller must pass a key text that is present.
Pkey readKey(const std::optional<std::string>& keyText) {
  auto pkcs8 = pem_blocks(*keyText, "PRIVATE KEY");
  if (!pkcs8.empty()) {
    const auto* p = reinterpret_cast<const unsigned char*>(pkcs8.front().data());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.front().size())));
    // The parsed structure holds its own copy, so every decoded block can be wiped before the
    // result is checked, on failure too.
    for (auto& b : pkcs8) OPENSSL_cleanse(b.data(), b.size());
    if (!info) rejected();
    Pkey key(EVP_PKCS82PKEY(info.get()));
    if (!key) rejected();
    return key;
  }
  auto sec1 = pem_blocks(*keyText, "EC PRIVATE KEY");
  if (!sec1.empty()) {
    const auto* p = reinterpret_cast<const unsigned char*>(sec1.front().data());
    Pkey key(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(sec1.front().size())));
    for (auto& b : sec1) OPENSSL_cleanse(b.data(), b.size());
    if (!key) rejected();
    return key;
  }
  throw TlsConfigError("No PRIVATE KEY block found in the device key.");
}

bool isBlank(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t w = whiteSpaceAt(s, i);
    if (w == 0) return false;
    i += w;
  }
  return true;
}

}  // namespace

// Joined once, on first use, and shared afterwards; initialisation of a local static is safe
// across threads.
const std::string& trusted_roots_pem() {
  static const std::string bundle = [] {
    std::string all;
    for (const char* pem : trusted_root_certificates()) all += pem;
    return all;
  }();
  return bundle;
}

// Returns the decoded bytes of each block in text order. A begin marker without its end stops the
// search. For "CERTIFICATE" at position 0, the inner text starts at 27, the marker's length.
std::vector<std::string> pem_blocks(std::string_view text, std::string_view label) {
  const std::string begin = "-----BEGIN " + std::string(label) + "-----";
  const std::string end = "-----END " + std::string(label) + "-----";
  std::vector<std::string> blocks;
  std::size_t pos = 0;
  while (true) {
    const std::size_t b = text.find(begin, pos);
    if (b == std::string_view::npos) break;
    const std::size_t start = b + begin.size();
    const std::size_t e = text.find(end, start);
    if (e == std::string_view::npos) break;
    const std::string_view inner = text.substr(start, e - start);
    std::string compact;
    // Room for the whole inner text means appending never reallocates, which would leave unwiped
    // key text in freed memory.
    compact.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size();) {
      const std::size_t w = whiteSpaceAt(inner, i);
      if (w > 0) {
        i += w;
      } else {
        compact += inner[i];
        ++i;
      }
    }
    try {
      blocks.push_back(base::decodeBase64OrThrow(compact));
    } catch (const base::Base64Error&) {
      // A damaged block is passed over; a later good one may still serve.
    }
    OPENSSL_cleanse(compact.data(), compact.size());
    pos = e + end.size();
  }
  return blocks;
}

DeviceTlsConfig::~DeviceTlsConfig() {
  if (!key_pem.empty()) OPENSSL_cleanse(key_pem.data(), key_pem.size());
}

DeviceTlsConfig device_tls_client_config(const std::optional<std::string>& client_cert_pem,
                                         const std::optional<std::string>& client_key_pem,
                                         std::string_view extra_trusted_pem) {
  DeviceTlsConfig config;
  config.roots_pem = trusted_roots_pem();
  if (!extra_trusted_pem.empty()) {
    config.roots_pem += '\n';
    config.roots_pem += extra_trusted_pem;
  }
  // A missing half or a blank certificate means roots only, with no error. A blank key beside a
  // real certificate goes on and fails in readKey.
  if (!client_cert_pem || !client_key_pem || isBlank(*client_cert_pem)) return config;

  ERR_clear_error();
  const auto ders = pem_blocks(*client_cert_pem, "CERTIFICATE");
  if (ders.empty()) throw TlsConfigError("No CERTIFICATE block found in the device certificate.");
  std::vector<Cert> chain;
  for (const auto& der : ders) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Cert c(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!c) rejected();
    chain.push_back(std::move(c));
  }
  Pkey key = readKey(client_key_pem);
  // The first certificate must be the one belonging to the key; the rest of the chain is not
  // compared with it.
  if (X509_check_private_key(chain.front().get(), key.get()) != 1) rejected();

  Bio certs(BIO_new(BIO_s_mem()));
  for (const auto& c : chain) {
    if (!certs || PEM_write_bio_X509(certs.get(), c.get()) != 1) rejected();
  }
  Bio keyOut(BIO_new(BIO_s_secmem()));
  if (!keyOut || PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    rejected();
  }
  config.client_auth = true;
  config.chain_pem = readBio(certs.get());
  config.key_pem = readBio(keyOut.get());
  ERR_clear_error();
  return config;
}

}  // namespace kestro::host
