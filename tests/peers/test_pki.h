// A throwaway certificate authority made in memory when a test starts: it issues the gateway
// double's server certificate and the devices' client certificates. Nothing here is ever
// written to disk or committed.
#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace kestro::peers {

struct IssuedIdentity {
  std::string certPem;     // the certificate alone
  std::string keyPem;      // its private key, PKCS#8 ("PRIVATE KEY")
  std::string sec1KeyPem;  // the same key as SEC1 ("EC PRIVATE KEY")
  std::string keyPkcs8Base64;  // the PKCS#8 DER in base64, as the till stores a key
};

class TestCa {
 public:
  explicit TestCa(const std::string& commonName);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& certPem() const;

  // A TLS server certificate valid for the given IP addresses and DNS names.
  IssuedIdentity issueServer(const std::string& commonName, const std::vector<std::string>& ipAddresses,
                             const std::vector<std::string>& dnsNames) const;
  // A TLS client certificate with the given common name and a fresh P-256 key.
  IssuedIdentity issueClient(const std::string& commonName) const;
  // Checks a PKCS#10 request's own signature and issues a client certificate for its subject and
  // public key; throws std::runtime_error when the request is malformed or its signature is bad.
  std::string signRequest(const std::string& csrPem, int validDays) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A TLS 1.2+ server context presenting the identity, for a double served on cpp-httplib.
std::shared_ptr<ssl_ctx_st> serverTlsContext(const IssuedIdentity& identity);

// The common name of a certificate in PEM, or empty when it cannot be read.
std::string certificateCommonName(const std::string& certPem);

}  // namespace kestro::peers
