/*
 * Turns the relay's JSON settings file into a RelayConfig and loads the token-signing secret from
 * a file of its own. Both files go through one size-limited reader. Each setting is checked for
 * kind and range as it is read, and the first one that fails ends the reading with an exception.
 * Keys that are not asked for are ignored.
 */
#include "relay/config.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/json_args.h"

namespace kestro::relay {
namespace {

using nlohmann::json;

constexpr std::size_t MAX_CONFIG_BYTES = 64 * 1024;

// `what` names the file in the error sentences, so the settings file and the secret can share this
// reader.
std::string readSmallFile(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("The relay cannot read its " + std::string(what) + " " + path + ".");
  std::string text;
  // Asks for one byte more than the limit: a file of exactly 65536 bytes passes, while a longer
  // one yields 65537 and is refused without being read whole.
  text.resize(MAX_CONFIG_BYTES + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > MAX_CONFIG_BYTES) throw std::runtime_error("The relay's " + std::string(what) + " " + path + " is too large.");
  return text;
}

// A required setting must be there and not be empty. An optional one falls back to `otherwise`
// only when its key is absent; an empty text that is present is returned as it stands.
std::string textSetting(const json& j, const char* key, bool required, std::string otherwise = {}) {
  if (!j.contains(key)) {
    if (required) throw std::runtime_error(std::string("The relay's settings lack \"") + key + "\".");
    return otherwise;
  }
  auto v = args::text(j, key);
  if (!v || (required && v->empty())) throw std::runtime_error(std::string("The relay's setting \"") + key + "\" must be a text.");
  return *v;
}

// Both bounds are inclusive. Callers cast the result to narrower or unsigned types, so the bounds
// they pass must fit the target type. The default is returned without a range check.
std::int64_t numberSetting(const json& j, const char* key, std::int64_t otherwise, std::int64_t low, std::int64_t high) {
  if (!j.contains(key)) return otherwise;
  auto v = args::wholeField(j, key);
  if (!v || *v < low || *v > high) {
    throw std::runtime_error(std::string("The relay's setting \"") + key + "\" must be a whole number from " +
                             std::to_string(low) + " to " + std::to_string(high) + ".");
  }
  return *v;
}

}  // namespace

RelayConfig readRelayConfig(const std::string& path) {
  // With exceptions turned off, malformed JSON gives a discarded value, which the next line
  // reports together with valid JSON that is no object.
  const json j = json::parse(readSmallFile(path, "settings file"), nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw std::runtime_error("The relay's settings file " + path + " is not a JSON object.");
  RelayConfig c;
  c.listen = textSetting(j, "listen", false, c.listen);
  c.port = static_cast<unsigned short>(numberSetting(j, "port", c.port, 0, 65535));  // 0: any free port
  c.certificateFile = textSetting(j, "certificate", true);
  c.keyFile = textSetting(j, "key", true);
  c.database = textSetting(j, "database", true);
  c.clientKey = textSetting(j, "client_key", true);
  // The sentence leaves out the key's value, since it may end up in the log.
  if (c.clientKey.size() < 20) throw std::runtime_error("The relay's client key must be at least 20 characters.");
  c.tokenSecretFile = textSetting(j, "token_secret_file", true);
  c.workers = static_cast<std::size_t>(numberSetting(j, "workers", 16, 1, 256));
  c.databaseConnections = static_cast<std::size_t>(numberSetting(j, "database_connections", 8, 1, 256));
  c.sweepSeconds = numberSetting(j, "sweep_seconds", 60, 1, 3600);
  // Without "limits" an empty object stands in, so every limit below keeps its default from
  // RelayLimits.
  const json limits = j.contains("limits") ? j["limits"] : json::object();
  if (!limits.is_object()) throw std::runtime_error("The relay's setting \"limits\" must be an object.");
  RelayLimits& l = c.limits;
  // 64LL << 20 is 67108864 bytes; the list limit's 1LL << 30 is 1073741824.
  l.maxPackageBytes = static_cast<std::size_t>(numberSetting(limits, "package_bytes", static_cast<std::int64_t>(l.maxPackageBytes), 1024, 64LL << 20));
  l.maxWaitingPerReceiver = static_cast<std::size_t>(numberSetting(limits, "waiting_per_receiver", static_cast<std::int64_t>(l.maxWaitingPerReceiver), 1, 1000000));
  l.maxListBytes = static_cast<std::size_t>(numberSetting(limits, "list_bytes", static_cast<std::int64_t>(l.maxListBytes), 1024, 1LL << 30));
  l.devicePerMinute = static_cast<std::uint32_t>(numberSetting(limits, "device_per_minute", l.devicePerMinute, 0, 1000000));
  l.deviceBurst = static_cast<std::uint32_t>(numberSetting(limits, "device_burst", l.deviceBurst, 1, 1000000));
  l.addressPerMinute = static_cast<std::uint32_t>(numberSetting(limits, "address_per_minute", l.addressPerMinute, 0, 10000000));
  l.addressBurst = static_cast<std::uint32_t>(numberSetting(limits, "address_burst", l.addressBurst, 1, 10000000));
  return c;
}

std::string readTokenSecret(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("The relay cannot read its token-signing secret " + path + ".");
  // Any permission bit for group or others is enough to refuse: mode 0640 fails, 0600 and 0400
  // pass.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw std::runtime_error("The token-signing secret " + path + " may be read by others; make it readable by its owner alone (chmod 600).");
  }
  std::string secret = readSmallFile(path, "token-signing secret");
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  // Measured after the line breaks are gone: 31 characters and a newline make 32 bytes in the file
  // but are refused.
  if (secret.size() < 32) throw std::runtime_error("The token-signing secret " + path + " must hold at least 32 bytes.");
  return secret;
}

}  // namespace kestro::relay
