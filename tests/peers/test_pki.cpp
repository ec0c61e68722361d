/*
 * Builds a small certificate authority on OpenSSL and issues P-256 identities from it. The TestCa
 * constructor makes the self-signed CA certificate, and the issuing methods read that state
 * without changing it. issueServer and issueClient go through Impl::issue, which makes a fresh
 * key, while signRequest takes the public key from the caller's request; both paths end in
 * Impl::sign, which adds issuer, extensions and signature. A failed check throws
 * std::runtime_error, whereas certificateCommonName answers with an empty string.
 */
#include "tests/peers/test_pki.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kestro::peers {
namespace {

// These deleters let unique_ptr release OpenSSL objects when check throws halfway through a
// function.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct ReqFree {
  void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Pkey newKey() {
  Pkey k(EVP_EC_gen("P-256"));
  check(k != nullptr, "key generation");
  return k;
}

// The BUF_MEM still belongs to the BIO, so the text is copied out by length before the caller
// frees the BIO.
std::string bioText(BIO* b) {
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(b, &mem);
  return std::string(mem->data, mem->length);
}

std::string certToPem(X509* c) {
  std::unique_ptr<BIO, BioFree> b(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(b.get(), c) == 1, "certificate PEM");
  return bioText(b.get());
}

std::string keyToPkcs8Pem(EVP_PKEY* k) {
  std::unique_ptr<BIO, BioFree> b(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  return bioText(b.get());
}

// With der null, i2d allocates the buffer itself, which is why it is released with OPENSSL_free. A
// failed conversion gives len -1 and ends in the check.
std::string keyToPkcs8Base64(EVP_PKEY* k) {
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(k);
  unsigned char* der = nullptr;
  const int len = p8 ? i2d_PKCS8_PRIV_KEY_INFO(p8, &der) : -1;
  PKCS8_PRIV_KEY_INFO_free(p8);
  check(len > 0, "PKCS#8 DER");
  // Base64 turns each started group of 3 bytes into 4 characters: 100 bytes give 4 * (102 / 3) =
  // 136. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator.
  std::string out(static_cast<std::size_t>(4 * ((len + 2) / 3)), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der, len);
  OPENSSL_free(der);
  return out;
}

std::string keyToSec1Pem(EVP_PKEY* k) {
  std::unique_ptr<BIO, BioFree> b(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey_traditional(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr) == 1, "SEC1 PEM");
  return bioText(b.get());
}

// The context tells OpenSSL which certificates to read: "hash" is computed from the public key of
// cert, and "keyid:always" copies the subject key identifier of issuer. Both must already be in
// place when this is called. X509_add_ext stores a copy, so ext is freed here.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Leaves issuer, extensions and signature to the caller. The subject is copied, so the caller
// still owns the name it passed.
Cert newCert(X509_NAME* subject, EVP_PKEY* publicKey, int validDays) {
  Cert c(X509_new());
  check(c != nullptr, "certificate");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(c.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the positive serial needs no extra leading zero byte in DER and stays
  // within 16 bytes.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  // Starting an hour back keeps a peer whose clock runs slightly behind from finding the
  // certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), static_cast<long>(validDays) * 86400);
  X509_set_subject_name(c.get(), subject);
  X509_set_pubkey(c.get(), publicKey);
  return c;
}

// The caller owns the returned name and must free it, also after newCert has used it.
X509_NAME* nameWithCn(const std::string& cn) {
  X509_NAME* n = X509_NAME_new();
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return n;
}

}  // namespace

struct TestCa::Impl {
  Pkey key;
  Cert cert;
  std::string pem;

  IssuedIdentity issue(X509_NAME* subject, const std::vector<std::string>& extensions, bool server,
                       const std::string& san) const {
    Pkey k = newKey();
    Cert c = newCert(subject, k.get(), 30);
    sign(c.get(), server, san, extensions);
    return IssuedIdentity{certToPem(c.get()), keyToPkcs8Pem(k.get()), keyToSec1Pem(k.get()), keyToPkcs8Base64(k.get())};
  }

  // The signature covers everything set before it, so X509_sign has to stay last. The extended key
  // usage limits a certificate to one side of TLS, server or client. An empty san, as for clients,
  // adds no subject alternative name.
  void sign(X509* c, bool server, const std::string& san, const std::vector<std::string>&) const {
    X509_set_issuer_name(c, X509_get_subject_name(cert.get()));
    addExt(c, cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExt(c, cert.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
    addExt(c, cert.get(), NID_ext_key_usage, server ? "serverAuth" : "clientAuth");
    addExt(c, cert.get(), NID_subject_key_identifier, "hash");
    addExt(c, cert.get(), NID_authority_key_identifier, "keyid:always");
    if (!san.empty()) addExt(c, cert.get(), NID_subject_alt_name, san);
    check(X509_sign(c, key.get(), EVP_sha256()) > 0, "signing");
  }
};

// The CA signs itself, so its issuer is its own subject. Its subject key identifier must exist
// before any issuing, because sign copies it into each issued certificate's authority key
// identifier. The PEM is taken only after signing.
TestCa::TestCa(const std::string& commonName) : impl_(std::make_unique<Impl>()) {
  impl_->key = newKey();
  X509_NAME* name = nameWithCn(commonName);
  impl_->cert = newCert(name, impl_->key.get(), 30);
  X509_NAME_free(name);
  X509* c = impl_->cert.get();
  X509_set_issuer_name(c, X509_get_subject_name(c));
  addExt(c, c, NID_basic_constraints, "critical,CA:TRUE");
  addExt(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(c, c, NID_subject_key_identifier, "hash");
  check(X509_sign(c, impl_->key.get(), EVP_sha256()) > 0, "CA signing");
  impl_->pem = certToPem(c);
}

// Defined here, where Impl is complete, because unique_ptr cannot delete the type that the header
// only declares.
TestCa::~TestCa() = default;

const std::string& TestCa::certPem() const { return impl_->pem; }

IssuedIdentity TestCa::issueServer(const std::string& commonName, const std::vector<std::string>& ipAddresses,
                                   const std::vector<std::string>& dnsNames) const {
  std::string san;
  for (const auto& ip : ipAddresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  for (const auto& dns : dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + dns;
  X509_NAME* name = nameWithCn(commonName);
  auto id = impl_->issue(name, {}, true, san);
  X509_NAME_free(name);
  return id;
}

IssuedIdentity TestCa::issueClient(const std::string& commonName) const {
  X509_NAME* name = nameWithCn(commonName);
  auto id = impl_->issue(name, {}, false, "");
  X509_NAME_free(name);
  return id;
}

// The verified signature shows that the requester holds the private key. Only the subject and
// public key are carried over; extensions asked for in the request are not. A validDays of 0 gives
// a certificate that ends at the moment of issue.
std::string TestCa::signRequest(const std::string& csrPem, int validDays) const {
  std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(csrPem.data(), static_cast<int>(csrPem.size())));
  std::unique_ptr<X509_REQ, ReqFree> req(PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr));
  if (!req) throw std::runtime_error("the certificate request cannot be read");
  Pkey publicKey(X509_REQ_get_pubkey(req.get()));
  if (!publicKey || X509_REQ_verify(req.get(), publicKey.get()) != 1) {
    throw std::runtime_error("the certificate request's signature does not verify");
  }
  Cert c = newCert(X509_REQ_get_subject_name(req.get()), publicKey.get(), validDays);
  impl_->sign(c.get(), false, "", {});
  return certToPem(c.get());
}

std::string certificateCommonName(const std::string& certPem) {
  std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
  Cert c(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
  if (!c) return {};
  // A longer name is cut to 255 bytes, leaving room for the NUL; a certificate without a common
  // name gives a negative n and so an empty string.
  char buf[256];
  const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(c.get()), NID_commonName, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The context takes its own references to certificate and key, so the local ones may go at return.
// It does not ask clients for a certificate.
std::shared_ptr<SSL_CTX> serverTlsContext(const IssuedIdentity& identity) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  check(ctx != nullptr, "TLS context");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  std::unique_ptr<BIO, BioFree> cb(BIO_new_mem_buf(identity.certPem.data(), static_cast<int>(identity.certPem.size())));
  Cert cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<BIO, BioFree> kb(BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size())));
  Pkey key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  check(cert && key && SSL_CTX_use_certificate(ctx.get(), cert.get()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx.get(), key.get()) == 1,
        "server identity");
  return ctx;
}

}  // namespace kestro::peers
