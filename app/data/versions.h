// The guard of records that two people may edit at once.
//
// A versioned row carries `version` (raised by one at every save), `updated_at` and
// `updated_by`. The store reads the version when a record is opened and, inside the transaction
// that saves it, compares it with the stored one (`checkVersion`): a save from an older copy is
// refused with `ChangedElsewhere`, naming who saved in between and when, and nothing is written.
//
// The table is always one of `VersionedTable`; its name comes from the fixed list here, never
// from a caller's text. Pure functions apart from `versionOf`, which reads one row.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/data/database.h"

namespace kestro::data {

// Every table with `version`, `updated_at` and `updated_by`. (`equipment` and `table_order` have
// a version but no `updated_at`/`updated_by`, so they are not guarded this way.)
enum class VersionedTable { Product, Customer, Supplier, Employee, Project, Boq, Contract, BuyingUnit, Recipe };

// The table's name in the schema.
std::string_view versionedTableName(VersionedTable table);
// The table of that name, or none when it is not a versioned table.
std::optional<VersionedTable> versionedTableNamed(std::string_view name);

struct VersionInfo {
  std::int64_t version = 1;  // 1 when the column is null
  std::optional<std::string> updatedAt;      // ISO instant
  std::optional<std::string> updatedByName;  // the name of the staff member of `updated_by`
};

// A save from a copy older than the stored record. The message is the sentence for the user.
class ChangedElsewhere : public std::runtime_error {
 public:
  // `what` is the record's kind in words, as the caller names it (product, customer, ...).
  ChangedElsewhere(std::string what, VersionInfo stored);
  const std::string& kind() const { return what_; }
  const VersionInfo& stored() const { return stored_; }
  static constexpr std::string_view name() { return "ChangedElsewhere"; }

 private:
  std::string what_;
  VersionInfo stored_;
};

// The sentence of a `ChangedElsewhere`.
std::string changedElsewhereMessage(std::string_view what, const VersionInfo& stored);

// An ISO instant as British English medium date and short time in local time, as
// "3 Mar 2026, 15:40"; none when the text is not an instant.
std::optional<std::string> britishDateTime(std::string_view isoInstant);

// The stored version of the row, or none when there is no such row.
std::optional<VersionInfo> versionOf(DbHandle& db, VersionedTable table, const std::string& id);

// Throws `ChangedElsewhere` when a version was opened, the record still exists and its stored
// version differs. No check when either is missing. Run it inside the transaction that saves.
void checkVersion(std::string_view what, std::optional<std::int64_t> openedVersion,
                  const std::optional<VersionInfo>& stored);

}  // namespace kestro::data
