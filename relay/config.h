// The relay's settings, read from one JSON file when the program starts. Secrets are not in the
// file itself: the token-signing secret is named by its own file, readable by the relay's user
// alone, and the database's password (if any) by libpq's own password file. Nothing of the
// settings is ever logged.
#pragma once

#include <cstdint>
#include <string>

#include "relay/service.h"

namespace kestro::relay {

struct RelayConfig {
  std::string listen = "0.0.0.0";
  unsigned short port = 8443;
  std::string certificateFile;  // PEM chain, the relay's own certificate first
  std::string keyFile;          // its private key, PEM
  std::string database;         // libpq's connection text
  std::string clientKey;        // the publishable key every request carries as "apikey"
  std::string tokenSecretFile;  // at least 32 bytes
  std::size_t workers = 16;
  std::size_t databaseConnections = 8;
  std::int64_t sweepSeconds = 60;
  RelayLimits limits;
};

// Throws std::runtime_error with a sentence naming what is wrong (never a secret's value).
RelayConfig readRelayConfig(const std::string& path);
// The secret's bytes, a trailing line break left out. Throws when it cannot be read, is shorter
// than 32 bytes, or may be read by others than its owner.
std::string readTokenSecret(const std::string& path);

}  // namespace kestro::relay
