// Per-user protection of the secrets the machine must keep (the fiscal signing key, the
// mobile-money credentials, the backup passphrase, the host's own link keys).
//
// On Linux there is no operating-system protection bound to the user's login, so the store
// keeps one random 256-bit key per user in the application's data folder, in a file only that
// user may read, made on first use. Secrets are sealed under it with AES-256-GCM, so a copied
// database or backup is useless without that user's key file. The key is never logged and never
// leaves the process.
//
// Wrapped blob layout (the bytes whose base64 the front end stores after "dpapi:v1:"):
//   byte 0      format version, 0x01
//   bytes 1-12  random GCM nonce
//   then        the ciphertext (same length as the secret)
//   last 16     the GCM tag; the version byte and the blob description are authenticated too.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestro::host {

// A failure of the protection itself; what() is the sentence for the user.
class SecretError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SecretStore {
 public:
  static constexpr const char* KEY_FILE_NAME = "secret-protection.key";
  // The description sealed with every blob (one text for every kind of secret).
  static constexpr const char* DESCRIPTION = "Kestro POS device signing key";

  // dataDir: the application's data folder for the current user (created, owner-only, when
  // missing).
  explicit SecretStore(std::filesystem::path dataDir);
  ~SecretStore();
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // Inner operations on bytes, used by the host's own files.
  std::string dpapi_protect(std::string_view secret);
  std::string dpapi_unprotect(std::string_view blob);

  // The front end's commands: base64 text of the secret in, base64 text of the blob out, and
  // back again.
  std::string secret_protect(std::string_view plaintextBase64);
  std::string secret_unprotect(std::string_view wrappedBase64);
  // True when this user's key exists or could be made now.
  bool secret_protection_available();

  std::filesystem::path keyFile() const { return dir_ / KEY_FILE_NAME; }

 private:
  using Key = std::array<unsigned char, 32>;
  // Loads this user's key, making it first when create is set and none exists. Throws
  // std::runtime_error with the reason (no sentence around it).
  const Key& key(bool create);

  std::filesystem::path dir_;
  std::mutex mutex_;
  std::optional<Key> key_;
};

// The three commands in the bridge's argument shape: args is the JSON object of arguments
// ({"plaintext": …}, {"wrapped": …}, {}); the answer is the command's JSON value. Failures are
// thrown as std::runtime_error whose what() is the sentence for the user (a missing or mistyped
// argument gives the bridge's invalid-arguments text).
nlohmann::json secret_protect_command(SecretStore& store, const nlohmann::json& args);
nlohmann::json secret_unprotect_command(SecretStore& store, const nlohmann::json& args);
nlohmann::json secret_protection_available_command(SecretStore& store, const nlohmann::json& args);

}  // namespace kestro::host
