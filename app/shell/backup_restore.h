// Restoring a backup over the counter's database: whole or not at all.
//
// The file is first loaded into a scratch database made at the file's own version (each key
// checked against that table's columns, each value bound as a parameter; no text of the file
// ever becomes SQL), migrated forward so that back-fills run, and only then copied over the
// live tables in one transaction, with the queue held so that nothing else runs while foreign
// keys are off, and checked with foreign_key_check before it commits. Any failure leaves the
// live database as it was. Runs on the caller's thread; other callers of the database wait.
#pragma once

#include <filesystem>

#include "app/data/database.h"
#include "app/shell/backup_file.h"

namespace kestro::shell {

// Restores the plain backup file at `plainPath`. A till of the file whose fiscal device is the
// one this machine's till row holds keeps this machine's signing key (the file withholds it).
// Throws BackupError (or the database's error) with the sentence; answers what was restored.
BackupSummary restoreBackupFile(data::QueuedDatabase& db, const std::filesystem::path& plainPath);

}  // namespace kestro::shell
