// The backup file: one JSON document holding every row of every business table, plain or
// sealed with a passphrase, and the checks it passes before anything is restored from it.
//
// A backup can run to hundreds of megabytes, so it is written and read as a stream: rows go
// out one by one from a snapshot, and a file read back is checked row by row. Nothing here
// keeps a whole backup in memory, except the base64 ciphertext of a sealed file while it is
// opened. Every function throws `BackupError` with the sentence for the user; none touches the
// live database but `restoreBackupFile` (backup_restore.h). Thread-safe: no shared state.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"

namespace kestro::shell {

class BackupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view BACKUP_FORMAT = "kestro-pos-backup";
inline constexpr std::string_view ENCRYPTED_BACKUP_FORMAT = "kestro-pos-backup-encrypted";
inline constexpr int ENCRYPTED_BACKUP_VERSION = 1;
inline constexpr std::int64_t BACKUP_ITERATIONS = 600000;
inline constexpr std::string_view KEY_WITHHELD = "withheld:not-in-backup";

// Every business table, each after the tables it refers to (inserts run in this order).
extern const std::array<std::string_view, 131> BACKUP_TABLES;
// The tables of this machine that a backup leaves out and a restore leaves as they are.
extern const std::array<std::string_view, 6> MACHINE_TABLES;
bool isBackupTable(std::string_view table);

// "<stamp>-<name>-backup.json": the UTC minute of `epochMs` and the business name cleaned.
std::string backupFileName(std::string_view businessName, std::int64_t epochMs);
// "kestro-pos-backup-<local date>.json", or "-encrypted" before ".json".
std::string downloadFileName(std::string_view localDate, bool encrypted);

// The sentence that refuses a passphrase, or none; and the hint shown under the field.
std::optional<std::string> checkPassphrase(std::string_view passphrase);
std::string passphraseHint(std::string_view passphrase);

// A folder of this process's own for the plain copies a backup or a restore works on, made in
// `within` (the data folder, beside the database: the owner's alone, never the shared temporary
// folder), readable only by its owner and removed with everything in it when the object goes.
// One left behind by a run that was killed is removed at the next start (removeLeftScratch).
// Throws BackupError when it cannot be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::filesystem::path& within);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Where the scratch folders of the database at `databasePath` go: the database's own folder.
std::filesystem::path scratchHome(const std::string& databasePath);
// Removes every scratch folder left in `folder` by a run that ended without removing its own
// (a kill, a power cut). Only this user's folders named as scratch folders are touched, and a
// link of that name is removed without following it. Call it at start, before any backup or
// restore can run; a failure to remove one is ignored (the next start tries again).
void removeLeftScratch(const std::filesystem::path& folder);

// What a backup holds, read from its header and its row counts.
struct BackupSummary {
  int version = 0;
  std::string createdAt;
  std::int64_t sales = 0;
  std::int64_t products = 0;
  std::int64_t tables = 0;
};

// Writes the backup of the database file at `databasePath` to `out`, from one snapshot taken
// with SQLite's online backup on a read connection of its own (writers on the live file carry
// on), checked with quick_check. The snapshot lives in a scratch folder that is always removed.
// Answers the summary of what was written.
BackupSummary writeBackup(const std::string& databasePath, std::ostream& out, const std::string& createdAt);

// Seals the plain backup read from `plain` under the passphrase (checkPassphrase first).
void encryptBackup(std::istream& plain, std::ostream& out, std::string_view passphrase, const std::string& createdAt,
                   std::int64_t iterations = BACKUP_ITERATIONS);
// Opens a sealed backup into `plain`. The plain bytes are trustworthy only when this returns:
// on a throw the caller discards what was written.
void decryptBackup(std::istream& in, std::ostream& plain, std::string_view passphrase);
// True when the text starts a JSON object whose format is the sealed one; false for anything
// that does not parse that far.
bool isEncryptedBackup(std::istream& in);

// One row of a backup as the reader hands it on: column names and values (null, integer, real
// or text) in the file's order.
using BackupValue = data::Value;
class BackupRowSink {
 public:
  virtual ~BackupRowSink() = default;
  // Called once the header is read, before any row (the version is known by then).
  virtual void begin(int version) = 0;
  virtual void row(std::string_view table, const std::vector<std::string>& columns,
                   const std::vector<BackupValue>& values) = 0;
};

// Reads a plain backup, checking its shape as it goes: a JSON object of "kestro-pos-backup"
// whose `format` and `version` come before `tables`, every table one this version knows, every
// row an object of columns to text, numbers or null, at most 4 levels deep. Hands each row to
// `sink` (none: only counted). Throws BackupError with the sentence for the first fault.
BackupSummary readBackup(std::istream& in, BackupRowSink* sink = nullptr);

}  // namespace kestro::shell
