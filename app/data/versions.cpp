/*
 * Finds out whether a record was saved by somebody else since it was opened, and words the refusal
 * for the user. versionOf looks the table's name up in the fixed list and reads the row's version,
 * time and last editor; checkVersion compares that result with the version the caller opened. On a
 * difference it throws ChangedElsewhere, whose constructor composes the sentence, with the stored
 * instant turned into local time by britishDateTime. Nothing here keeps state between calls.
 */
#include "app/data/versions.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/civil_time.h"
#include "base/clock.h"

namespace kestro::data {

namespace {

struct TableName {
  VersionedTable table;
  std::string_view name;
};

// Searched in both directions, by value and by name. A new VersionedTable needs a row here as
// well, or versionedTableName throws for it at run time.
constexpr std::array<TableName, 9> VERSIONED_TABLES = {{
    {VersionedTable::Product, "product"},
    {VersionedTable::Customer, "customer"},
    {VersionedTable::Supplier, "supplier"},
    {VersionedTable::Employee, "employee"},
    {VersionedTable::Project, "project"},
    {VersionedTable::Boq, "boq"},
    {VersionedTable::Contract, "contract"},
    {VersionedTable::BuyingUnit, "buying_unit"},
    {VersionedTable::Recipe, "recipe"},
}};

// Indexed by tm_mon, which counts from 0: March is MONTHS[2].
constexpr std::array<std::string_view, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string_view versionedTableName(VersionedTable table) {
  for (const auto& t : VERSIONED_TABLES) {
    if (t.table == table) return t.name;
  }
  throw std::logic_error("unknown versioned table");
}

std::optional<VersionedTable> versionedTableNamed(std::string_view name) {
  for (const auto& t : VERSIONED_TABLES) {
    if (t.name == name) return t.table;
  }
  return std::nullopt;
}

std::optional<std::string> britishDateTime(std::string_view isoInstant) {
  auto ms = base::instantMillis(isoInstant);
  if (!ms) return std::nullopt;
  std::tm local = base::civil::localFields(*ms);
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", local.tm_hour, local.tm_min);
  // tm_year counts from 1900, so 126 gives 2026. The day has no leading zero, unlike the hour and
  // minute.
  return std::to_string(local.tm_mday) + " " + std::string(MONTHS[local.tm_mon]) + " " +
         std::to_string(local.tm_year + 1900) + ", " + time;
}

std::string changedElsewhereMessage(std::string_view what, const VersionInfo& stored) {
  std::string who = stored.updatedByName && !stored.updatedByName->empty() ? *stored.updatedByName
                                                                          : "Somebody else";
  std::string message = who + " changed this " + std::string(what);
  if (stored.updatedAt) {
    // A stored text that is not an instant only drops the "on ..." part; the refusal itself still
    // stands.
    if (auto when = britishDateTime(*stored.updatedAt)) message += " on " + *when;
  }
  message +=
      ", after you opened it, so your changes were not saved. Close it and open it again to see "
      "what changed, then make your change again.";
  return message;
}

// The base class is initialised first, so the message is built from both arguments before they are
// moved into the members.
ChangedElsewhere::ChangedElsewhere(std::string what, VersionInfo stored)
    : std::runtime_error(changedElsewhereMessage(what, stored)),
      what_(std::move(what)),
      stored_(std::move(stored)) {}

std::optional<VersionInfo> versionOf(DbHandle& db, VersionedTable table, const std::string& id) {
  // The table name is one of the fixed names above, never outside text.
  std::string sql = "SELECT t.version AS version, t.updated_at AS updated_at, s.name AS name FROM ";
  sql += versionedTableName(table);
  // The LEFT JOIN keeps a row whose updated_by is null or matches no staff member. An inner join
  // would make that record look missing, and checkVersion would then skip its check.
  sql += " t LEFT JOIN staff s ON s.id = t.updated_by WHERE t.id = ?1";
  auto row = db.queryOne(sql, {id});
  if (!row) return std::nullopt;
  VersionInfo info;
  info.version = row->optInteger("version").value_or(1);
  info.updatedAt = row->optText("updated_at");
  info.updatedByName = row->optText("name");
  return info;
}

void checkVersion(std::string_view what, std::optional<std::int64_t> openedVersion,
                  const std::optional<VersionInfo>& stored) {
  if (!openedVersion || !stored) return;
  if (stored->version != *openedVersion) throw ChangedElsewhere(std::string(what), *stored);
}

}  // namespace kestro::data
