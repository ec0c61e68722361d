/*
 * Turns a text secret into its stored form and back. Wrapping goes from text to base64, through
 * the wrapper's protect, and then gets the prefix. Unwrapping undoes those steps in reverse, while
 * a value without the prefix skips them all and comes back unchanged.
 */
#include "app/port/secrets.h"

#include <stdexcept>

#include "base/base64.h"

namespace kestro::port {

bool isOsWrapped(const std::optional<std::string>& value) { return value && value->starts_with(OS_WRAPPED_PREFIX); }

std::string markOsWrapped(std::string_view wrapped) { return std::string(OS_WRAPPED_PREFIX) + std::string(wrapped); }

std::optional<std::string> unmarkOsWrapped(const std::optional<std::string>& value) {
  if (!isOsWrapped(value)) return std::nullopt;
  return value->substr(OS_WRAPPED_PREFIX.size());
}

// A host that throws a standard exception counts as one without protection, so a caller can ask
// this without a try block of its own.
bool HostSecretWrapper::available() {
  try {
    return host_.secretProtectionAvailable();
  } catch (const std::exception&) {
    return false;
  }
}

std::string HostSecretWrapper::protect(const std::string& plaintextBase64) {
  return host_.protectSecret(plaintextBase64);
}

std::string HostSecretWrapper::unprotect(const std::string& wrapped) { return host_.unprotectSecret(wrapped); }

std::string NoSecretWrapper::protect(const std::string&) {
  throw std::runtime_error("This machine cannot protect secrets.");
}

std::string NoSecretWrapper::unprotect(const std::string&) {
  throw std::runtime_error("This machine cannot unlock protected secrets.");
}

std::string wrapTextSecret(SecretWrapper& wrapper, std::string_view text) {
  return markOsWrapped(wrapper.protect(base::encodeBase64(text)));
}

std::string unwrapTextSecret(SecretWrapper& wrapper, std::string_view stored) {
  const auto inner = unmarkOsWrapped(std::string(stored));
  if (!inner) return std::string(stored);
  const auto bytes = base::decodeBase64(wrapper.unprotect(*inner));
  // An answer that is not base64 stops here, so broken text is never handed on as the secret.
  if (!bytes)
    throw std::runtime_error("The data protection of this machine gave back a secret that could not be read.");
  return *bytes;
}

}  // namespace kestro::port
