// Secrets the application keeps in its database, wrapped by the host's per-user data
// protection, and the text form they are stored in: "dpapi:v1:" followed by the host's base64
// text of the wrapped blob. A stored value without the prefix is a secret kept in the clear
// (older data, or data of the browser preview).
//
// The application never wraps anything itself: it asks the host through `SecretWrapper`, which
// the desktop app implements over the host port (`HostSecretWrapper`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/port/host_port.h"

namespace kestro::port {

inline constexpr std::string_view OS_WRAPPED_PREFIX = "dpapi:v1:";

// True for text beginning with the prefix exactly (case included); false for anything else.
bool isOsWrapped(const std::optional<std::string>& value);
std::string markOsWrapped(std::string_view wrapped);
// The text after the prefix when isOsWrapped, else none.
std::optional<std::string> unmarkOsWrapped(const std::optional<std::string>& value);

// The host's data protection. Secret bytes cross as standard base64 text both ways.
class SecretWrapper {
 public:
  virtual ~SecretWrapper() = default;
  virtual bool available() = 0;
  // plaintextBase64 → the wrapped secret (base64 of the blob, without the prefix). Throws with
  // the host's sentence.
  virtual std::string protect(const std::string& plaintextBase64) = 0;
  // The wrapped secret (without the prefix) → base64 of the secret's bytes.
  virtual std::string unprotect(const std::string& wrapped) = 0;
};

// Over the host port, which must outlive the wrapper.
class HostSecretWrapper : public SecretWrapper {
 public:
  explicit HostSecretWrapper(HostPort& host) : host_(host) {}
  // False also when the host cannot answer (the browser preview).
  bool available() override;
  std::string protect(const std::string& plaintextBase64) override;
  std::string unprotect(const std::string& wrapped) override;

 private:
  HostPort& host_;
};

// No data protection here (the browser preview, tests): nothing can be wrapped or unwrapped.
class NoSecretWrapper : public SecretWrapper {
 public:
  bool available() override { return false; }
  std::string protect(const std::string&) override;
  std::string unprotect(const std::string&) override;
};

// A secret held as text (credentials as JSON, a passphrase): wrapped as the base64 of its UTF-8
// bytes and stored with the prefix.
std::string wrapTextSecret(SecretWrapper& wrapper, std::string_view text);
// The text again: unwrapped and decoded when the stored value carries the prefix, else the value
// as stored (kept in the clear). Throws with the host's sentence when unwrapping fails.
std::string unwrapTextSecret(SecretWrapper& wrapper, std::string_view stored);

}  // namespace kestro::port
