// Encryption at rest of the shop's database files, behind one provider per platform.
//
// `database_files` lists the database and its two working files ("-wal", "-shm") that exist
// now. On Linux there is no per-file encryption bound to the user's account and Debian's
// SQLite has no page codec, so the provider answers that it cannot encrypt, names what does
// protect the data, and refuses to encrypt or decrypt with a sentence. Stateless.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kestro::host {
class CommandRegistry;
struct HostApp;
}  // namespace kestro::host

namespace kestro::host::platform {

struct AtRestStatus {
  std::string platform;  // "windows", "android", "linux", ...
  bool encrypted = false;
  bool available = false;
  std::string detail;
};

std::vector<std::filesystem::path> database_files(const std::filesystem::path& databaseFile);

class AtRestProvider {
 public:
  virtual ~AtRestProvider() = default;
  virtual AtRestStatus status(const std::vector<std::filesystem::path>& files) const = 0;
  // Throw std::runtime_error with the sentence for the user when they cannot.
  virtual AtRestStatus encrypt(const std::vector<std::filesystem::path>& files) const = 0;
  virtual AtRestStatus decrypt(const std::vector<std::filesystem::path>& files) const = 0;
};

// This platform's provider.
std::unique_ptr<AtRestProvider> at_rest_provider();

inline constexpr const char* LINUX_AT_REST_DETAIL =
    "This Linux build does not encrypt the database file itself. What protects the data here: the secrets it "
    "keeps (the fiscal signing key, mobile-money credentials, the backup passphrase) are wrapped under a key only "
    "this user account can read; automatic backups are always encrypted; and the data folder and the database "
    "files are readable by this user account only.";
inline constexpr const char* LINUX_AT_REST_REFUSAL =
    "This Linux build cannot encrypt the database file. The secrets in it are already wrapped for this user "
    "account, and the data folder is readable by this account only; keep encrypted backups off the premises.";

}  // namespace kestro::host::platform

namespace kestro::host {
// at_rest_status, at_rest_encrypt, at_rest_decrypt over the counter's database file.
void register_at_rest_commands(CommandRegistry& registry);
}  // namespace kestro::host
