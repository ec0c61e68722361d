// The till as a store's context holds it: its row, with the device's private key unwrapped when
// it could be, and why a stored key cannot be used when it cannot. A plain value.
#pragma once

#include <optional>
#include <string>

#include "app/data/core_repository_records.h"

namespace kestro::data {

struct ContextTill {
  Till till;  // till.devicePrivateKey: the unwrapped base64 PKCS#8 key, or none
  bool keyProtected = false;
  bool keyUnavailable = false;
  std::optional<std::string> keyError;
};

}  // namespace kestro::data
