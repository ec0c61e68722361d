// The schema of the shop's database, as 97 numbered migrations, and the runner that brings a
// database up to the newest of them.
//
// The number of the last migration a database has taken lives in SQLite's `user_version`
// header field. Each pending migration runs in a transaction of its own together with the
// header change, so a database is always exactly at one version. Databases made before that
// number was kept are recognised by probes (something each migration creates) and adopted at
// the version their tables show. The schema only grows: no migration removes or renames
// anything, and a database made by a newer build is opened as it is.
//
// `migrate` must run before any service touches the database; it is not meant to run twice at
// the same time on one database. `MIGRATIONS` is constant data and safe to read from any thread.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "app/data/database.h"

namespace kestro::data {

// Something a migration creates, whose presence shows that a database already has it: a
// table, or a column of a table. An empty step has no probe and always holds.
struct MigrationProbe {
  const char* table = nullptr;
  const char* column = nullptr;
};

struct Migration {
  int version;
  const char* name;  // snake_case
  const char* sql;   // several statements, run with exec(); empty for an empty step
  MigrationProbe probe;
};

inline constexpr int SCHEMA_VERSION = 97;

// Versions 1 to SCHEMA_VERSION, consecutive and ascending.
extern const std::array<Migration, SCHEMA_VERSION> MIGRATIONS;

// The two triggers that keep the audit trail append-only, exactly as migration 57 creates
// them. Restoring a whole backup drops them inside its transaction and runs this again before
// it commits.
extern const char* const AUDIT_LOG_TRIGGERS_SQL;
inline constexpr std::string_view AUDIT_LOG_NO_UPDATE_MESSAGE = "The audit trail cannot be changed.";
inline constexpr std::string_view AUDIT_LOG_NO_DELETE_MESSAGE =
    "Nothing can be removed from the audit trail.";

// The stored version: the number in "PRAGMA user_version" (0 when missing).
int readUserVersion(DbHandle& db);

// Whether the probe's table exists and, when a column is named, whether the table has it.
bool probeHolds(DbHandle& db, const MigrationProbe& probe);

// Walks the migrations above `stored` while their probes hold and answers the version reached;
// stores it in the header (outside any transaction) when it moved. Never skips a version.
int adoptExistingSchema(DbHandle& db, int stored,
                        std::span<const Migration> migrations = MIGRATIONS);

// Brings the database to the last version of `migrations` and answers the version it is at.
// A migration that fails rolls back whole (script and header together) and its error reaches
// the caller unchanged; the migrations before it stay committed, the later ones are not tried.
// A database above the last version is left as it is.
int migrate(DbHandle& db, std::span<const Migration> migrations = MIGRATIONS);

}  // namespace kestro::data
