#include "app/shell/backup_restore.h"

#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <unordered_set>

#include "app/data/speed_structures.h"
#include "app/data/migrations.h"

namespace kestro::shell {

namespace {

using data::DbHandle;
using data::Value;

std::string sqlName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The columns of a table, in order, as the schema names them; empty when there is no table.
std::vector<std::string> columnsOf(DbHandle& db, std::string_view schema, std::string_view table) {
  std::vector<std::string> out;
  for (const data::Row& row :
       db.query("SELECT name FROM pragma_table_info(?1, ?2) ORDER BY cid", {std::string(table), std::string(schema)})) {
    out.push_back(row.text("name"));
  }
  return out;
}

std::ifstream openPlain(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BackupError("The backup file could not be opened.");
  return in;
}

// Loads the rows of the file into the scratch database. Every name that reaches SQL is the
// scratch schema's own spelling of it, found by comparing; the file's text is only compared.
class StagingSink : public BackupRowSink {
 public:
  explicit StagingSink(DbHandle& db) : db_(db) {}

  void begin(int) override {}

  void row(std::string_view table, const std::vector<std::string>& columns,
           const std::vector<BackupValue>& values) override {
    const std::vector<std::string>& known = columnsFor(table);
    if (known.empty()) {
      throw BackupError("The backup holds the table " + std::string(table) +
                        ", which the version it names does not have.");
    }
    std::string names;
    std::string marks;
    data::Params params;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      auto it = std::find(known.begin(), known.end(), columns[i]);
      if (it == known.end()) {
        throw BackupError("The backup's table " + std::string(table) + " has a column this version does not know: " +
                          columns[i] + ".");
      }
      names += (i ? ", " : "") + sqlName(*it);
      marks += (i ? ", ?" : "?") + std::to_string(i + 1);
      params.push_back(values[i]);
    }
    try {
      db_.run("INSERT INTO " + sqlName(tableName(table)) + " (" + names + ") VALUES (" + marks + ")", params);
    } catch (const data::SqlError& e) {
      throw BackupError("The backup's table " + std::string(table) + " holds a row this database refuses: " +
                        e.what());
    }
  }

 private:
  static std::string_view tableName(std::string_view table) {
    for (std::string_view t : BACKUP_TABLES) {
      if (t == table) return t;
    }
    throw BackupError("The backup holds a table this version does not know: " + std::string(table) + ".");
  }
  const std::vector<std::string>& columnsFor(std::string_view table) {
    auto it = columns_.find(std::string(table));
    if (it == columns_.end()) {
      it = columns_.emplace(std::string(table), columnsOf(db_, "main", tableName(table))).first;
    }
    return it->second;
  }

  DbHandle& db_;
  std::map<std::string, std::vector<std::string>> columns_;
};

// The ids of the file's sales and fiscal receipts, for what a restore would remove.
class IdSink : public BackupRowSink {
 public:
  std::unordered_set<std::string> sales;
  std::unordered_set<std::string> fiscalReceipts;

  void begin(int) override {}
  void row(std::string_view table, const std::vector<std::string>& columns,
           const std::vector<BackupValue>& values) override {
    std::unordered_set<std::string>* ids = table == "sale"             ? &sales
                                           : table == "fiscal_receipt" ? &fiscalReceipts
                                                                       : nullptr;
    if (!ids) return;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == "id" && std::holds_alternative<std::string>(values[i])) {
        ids->insert(std::get<std::string>(values[i]));
      }
    }
  }
};

std::int64_t missingFrom(DbHandle& db, std::string_view table, const std::unordered_set<std::string>& ids) {
  std::int64_t missing = 0;
  db.queryEach("SELECT id FROM " + sqlName(table), {}, [&](const data::RowCursor& row) {
    if (row.isNull(0) || !ids.contains(std::string(row.text(0)))) ++missing;
  });
  return missing;
}

// Exactly, with the file's rows staged beside the live ones.
RestoreRemoval stagedRemoval(DbHandle& h) {
  const auto row = h.queryOne(
      "SELECT (SELECT count(*) FROM main.sale WHERE id IS NULL OR id NOT IN (SELECT id FROM staged.sale "
      "WHERE id IS NOT NULL)) AS sales, (SELECT count(*) FROM main.fiscal_receipt WHERE id IS NULL OR id NOT IN "
      "(SELECT id FROM staged.fiscal_receipt WHERE id IS NOT NULL)) AS receipts");
  return {row->integer("sales"), row->integer("receipts")};
}

// The live audit rows written from the backup's time on (every row the file lacks when its time
// cannot be read) go into the staged trail after the file's own, in the order they were written,
// so the copy puts them back after the restored ones. A row of a business the file does not
// hold has nothing to belong to once the file's businesses replace this machine's, and stays out.
std::int64_t keepLaterAudit(DbHandle& tx, const std::string& createdAt) {
  const std::vector<std::string> live = columnsOf(tx, "main", "audit_log");
  const std::vector<std::string> staged = columnsOf(tx, "staged", "audit_log");
  std::string names;
  for (const std::string& c : live) {
    if (std::find(staged.begin(), staged.end(), c) == staged.end()) continue;
    names += (names.empty() ? "" : ", ") + sqlName(c);
  }
  if (names.empty()) return 0;
  const auto readable = tx.queryOne("SELECT julianday(?1) IS NOT NULL AS ok", {createdAt});
  const Value since = readable && readable->integer("ok") != 0 ? Value(createdAt) : Value();
  return tx
      .run("INSERT INTO staged.audit_log (" + names + ") SELECT " + names +
               " FROM main.audit_log WHERE id NOT IN (SELECT id FROM staged.audit_log WHERE id IS NOT NULL) AND "
               "business_id IN (SELECT id FROM staged.business) AND (?1 IS NULL OR julianday(at) IS NULL OR "
               "julianday(at) >= julianday(?1)) ORDER BY rowid",
           {since})
      .rowsAffected;
}

struct KeptKey {
  std::string tillId;
  Value device;
  std::string key;
};

void copyOver(DbHandle& tx, const std::vector<KeptKey>& keys) {
  tx.exec("DROP TRIGGER IF EXISTS audit_log_no_update; DROP TRIGGER IF EXISTS audit_log_no_delete;");
  for (auto it = BACKUP_TABLES.rbegin(); it != BACKUP_TABLES.rend(); ++it) {
    tx.exec("DELETE FROM main." + sqlName(*it));
  }
  for (std::string_view table : BACKUP_TABLES) {
    const std::vector<std::string> live = columnsOf(tx, "main", table);
    const std::vector<std::string> staged = columnsOf(tx, "staged", table);
    std::string names;
    for (const std::string& c : live) {
      if (std::find(staged.begin(), staged.end(), c) == staged.end()) continue;
      names += (names.empty() ? "" : ", ") + sqlName(c);
    }
    if (names.empty()) continue;
    // The trail keeps its order: the restored rows, then the ones kept from after the backup.
    tx.exec("INSERT INTO main." + sqlName(table) + " (" + names + ") SELECT " + names + " FROM staged." +
            sqlName(table) + (table == "audit_log" ? " ORDER BY rowid" : ""));
  }
  for (std::string_view table : BACKUP_TABLES) {
    const data::Rows orphans = tx.query("PRAGMA main.foreign_key_check(" + sqlName(table) + ")");
    if (!orphans.empty()) {
      throw BackupError("The backup's table " + std::string(table) + " holds a row whose " +
                        orphans.front().text("parent") +
                        " is not in the backup, so the file is incomplete and nothing was restored.");
    }
  }
  for (const KeptKey& k : keys) {
    tx.run("UPDATE till SET device_private_key = ?1 WHERE id = ?2 AND device_private_key = ?3 AND "
           "fiscal_device_id IS ?4",
           {k.key, k.tillId, std::string(KEY_WITHHELD), k.device});
  }
  // The day totals and any other derived table follow the rows just put back.
  data::rebuildDerivedSpeedStructures(tx);
  tx.exec(data::AUDIT_LOG_TRIGGERS_SQL);
}

}  // namespace

RestoreRemoval restoreWouldRemove(DbHandle& db, const std::filesystem::path& plainPath, BackupSummary* summary) {
  IdSink ids;
  {
    std::ifstream in = openPlain(plainPath);
    const BackupSummary read = readBackup(in, &ids);
    if (summary) *summary = read;
  }
  return {missingFrom(db, "sale", ids.sales), missingFrom(db, "fiscal_receipt", ids.fiscalReceipts)};
}

RestoreOutcome restoreBackupFile(data::QueuedDatabase& db, const std::filesystem::path& plainPath,
                                 std::int64_t agreedFiscalRemovals) {
  RestoreOutcome outcome;
  BackupSummary& summary = outcome.summary;
  const RestoreRemoval expected = restoreWouldRemove(db, plainPath, &summary);
  if (summary.version > data::SCHEMA_VERSION) {
    throw BackupError("This backup was made by a newer version (schema v" + std::to_string(summary.version) +
                      "). Update the app before restoring.");
  }
  // Asked before the file is staged, which for a large shop takes a while.
  if (expected.fiscalReceipts > agreedFiscalRemovals) throw FiscalReceiptsWouldGo(expected);

  ScratchFolder scratch(scratchHome(db.path()));
  const std::string stagedPath = scratch.file("staged.db").string();
  {
    auto staged = data::QueuedDatabase::open(stagedPath, {.clock = &db.clock()});
    staged->exec("PRAGMA foreign_keys = OFF");
    data::migrate(*staged, std::span(data::MIGRATIONS).first(static_cast<std::size_t>(summary.version)));
    staged->transaction([&](DbHandle& tx) {
      StagingSink sink(tx);
      std::ifstream in = openPlain(plainPath);
      readBackup(in, &sink);
    });
    data::migrate(*staged);
  }  // closing the only connection folds its log into the file

  db.holdQueue([&](DbHandle& h) {
    std::vector<KeptKey> keys;
    for (const data::Row& row : h.query(
             "SELECT id, fiscal_device_id, device_private_key FROM till WHERE device_private_key IS NOT NULL AND "
             "device_private_key <> ?1 AND fiscal_device_id IS NOT NULL",
             {std::string(KEY_WITHHELD)})) {
      keys.push_back({row.text("id"), row["fiscal_device_id"], row.text("device_private_key")});
    }
    h.exec("PRAGMA foreign_keys = OFF");
    struct Restore {
      DbHandle& h;
      bool attached = false;
      ~Restore() {
        try {
          if (attached) h.exec("DETACH DATABASE staged");
        } catch (...) {  // a failed detach leaves a scratch file attached until the next start
        }
        try {
          h.exec("PRAGMA foreign_keys = ON");
        } catch (...) {
        }
      }
    } restore{h};
    h.run("ATTACH DATABASE ?1 AS staged", {stagedPath});
    restore.attached = true;
    // Again with the queue held: a sale rung up since the first look counts too.
    outcome.removed = stagedRemoval(h);
    if (outcome.removed.fiscalReceipts > agreedFiscalRemovals) throw FiscalReceiptsWouldGo(outcome.removed);
    h.transaction([&](DbHandle& tx) {
      outcome.keptAuditRows = keepLaterAudit(tx, summary.createdAt);
      copyOver(tx, keys);
    });
  });
  return outcome;
}

}  // namespace kestro::shell
