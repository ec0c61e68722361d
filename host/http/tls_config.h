// The TLS client configuration of every outgoing HTTPS request: the compiled-in roots, TLS 1.2
// and 1.3, and, when the caller hands over a certificate and key in PEM, a client certificate.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::host {

// A certificate or key the TLS layer cannot use; what() is the sentence for the user.
class TlsConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The decoded contents of every well-formed "-----BEGIN <label>-----" block, in text order.
// White space inside a block is ignored; a block that is not canonical base64, or has no end
// marker, is skipped.
std::vector<std::string> pem_blocks(std::string_view text, std::string_view label);

struct DeviceTlsConfig {
  DeviceTlsConfig() = default;
  DeviceTlsConfig(const DeviceTlsConfig&) = delete;
  DeviceTlsConfig& operator=(const DeviceTlsConfig&) = delete;
  DeviceTlsConfig(DeviceTlsConfig&&) = default;
  DeviceTlsConfig& operator=(DeviceTlsConfig&&) = default;
  ~DeviceTlsConfig();

  std::string roots_pem;     // the roots to verify the server against
  bool client_auth = false;  // present a client certificate
  std::string chain_pem;     // the client's chain, its own certificate first
  std::string key_pem;       // its private key as PKCS#8 PEM; wiped when the config goes
};

// Builds the configuration. Client authentication is used only when both texts are given and the
// certificate is not blank; otherwise neither is used and nothing fails. extra_trusted_pem adds
// roots for tests (a private test CA); the commands never set it.
DeviceTlsConfig device_tls_client_config(const std::optional<std::string>& client_cert_pem,
                                         const std::optional<std::string>& client_key_pem,
                                         std::string_view extra_trusted_pem = {});

}  // namespace kestro::host
