/*
 * Turns a text secret into a stored value and back. On the way in the text is base64 encoded,
 * wrapped by a SecretWrapper and marked with a prefix; on the way out the prefix decides whether
 * there is anything to unwrap. HostSecretWrapper does the wrapping by calling the host.
 */
#include "app/fiscal/wrapped_secret.h"

#include <nlohmann/json.hpp>

#include "app/fiscal/receipt_crypto.h"
#include "app/fiscal/receipt_error.h"

namespace kestro::fiscal {

bool isOsWrapped(const std::optional<std::string>& value) {
  return value && value->starts_with(OS_WRAPPED_PREFIX);
}

std::string markOsWrapped(std::string_view wrapped) { return std::string(OS_WRAPPED_PREFIX) + std::string(wrapped); }

// Gives nothing for an absent value and for one without the prefix alike.
std::optional<std::string> unmarkOsWrapped(const std::optional<std::string>& value) {
  if (!isOsWrapped(value)) return std::nullopt;
  return value->substr(OS_WRAPPED_PREFIX.size());
}

// A failed call or an answer that is not a boolean counts as unavailable, so callers need not
// catch anything derived from std::exception.
bool HostSecretWrapper::available() {
  try {
    const auto answer = host_("secret_protection_available", nlohmann::json::object());
    return answer.is_boolean() && answer.get<bool>();
  } catch (const std::exception&) {
    return false;
  }
}

std::string HostSecretWrapper::protect(const std::string& plaintextBase64) {
  const auto answer = host_("secret_protect", {{"plaintext", plaintextBase64}});
  if (!answer.is_string()) throw FiscalError("The data protection of this machine gave no wrapped secret back.");
  return answer.get<std::string>();
}

std::string HostSecretWrapper::unprotect(const std::string& wrapped) {
  const auto answer = host_("secret_unprotect", {{"wrapped", wrapped}});
  if (!answer.is_string()) throw FiscalError("The data protection of this machine gave no secret back.");
  return answer.get<std::string>();
}

std::string wrapTextSecret(SecretWrapper& wrapper, std::string_view text) {
  return markOsWrapped(wrapper.protect(receipt_codec::base64Encode(text)));
}

// A value without the prefix is returned unchanged and the wrapper is not called.
std::string unwrapTextSecret(SecretWrapper& wrapper, std::string_view stored) {
  const auto inner = unmarkOsWrapped(std::string(stored));
  if (!inner) return std::string(stored);
  const auto bytes = receipt_codec::base64Decode(wrapper.unprotect(*inner));
  if (!bytes) throw FiscalError("The data protection of this machine gave back a secret that could not be read.");
  return *bytes;
}

}  // namespace kestro::fiscal
