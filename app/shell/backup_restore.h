// Restoring a backup over the counter's database: whole or not at all.
//
// The file is first loaded into a scratch database made at the file's own version (each key
// checked against that table's columns, each value bound as a parameter; no text of the file
// ever becomes SQL), migrated forward so that back-fills run, and only then copied over the
// live tables in one transaction, with the queue held so that nothing else runs while foreign
// keys are off, and checked with foreign_key_check before it commits. Any failure leaves the
// live database as it was. Runs on the caller's thread; other callers of the database wait.
//
// The audit trail is never set back: the rows written after the backup's time are kept and come
// after the restored ones. A restore that would remove fiscal receipts the file does not hold
// runs only when the caller says it agreed to at least that many.
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/data/database.h"
#include "app/shell/backup_file.h"

namespace kestro::shell {

// What a restore takes away: the rows of this machine's database that the file does not hold.
struct RestoreRemoval {
  std::int64_t sales = 0;
  std::int64_t fiscalReceipts = 0;
};

// Thrown before anything changes when a restore would remove more fiscal receipts than agreed.
class FiscalReceiptsWouldGo : public BackupError {
 public:
  explicit FiscalReceiptsWouldGo(RestoreRemoval r)
      : BackupError("Restoring this backup would remove fiscal receipts."), removal(r) {}
  RestoreRemoval removal;
};

struct RestoreOutcome {
  BackupSummary summary;
  RestoreRemoval removed;
  std::int64_t keptAuditRows = 0;  // rows written after the backup's time, kept after the restored ones
};

// What restoring the plain backup at `plainPath` would remove from the database as it stands.
// Reads the file once (its summary in `summary` when given); changes nothing.
RestoreRemoval restoreWouldRemove(data::DbHandle& db, const std::filesystem::path& plainPath,
                                  BackupSummary* summary = nullptr);

// Restores the plain backup file at `plainPath`. A till of the file whose fiscal device is the
// one this machine's till row holds keeps this machine's signing key (the file withholds it).
// More fiscal receipts to remove than `agreedFiscalRemovals` throws FiscalReceiptsWouldGo with
// the count, checked against the file before it is staged and again, exactly, before the copy.
// Throws BackupError (or the database's error) with the sentence; answers what was restored.
RestoreOutcome restoreBackupFile(data::QueuedDatabase& db, const std::filesystem::path& plainPath,
                                 std::int64_t agreedFiscalRemovals = 0);

}  // namespace kestro::shell
