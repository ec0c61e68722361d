// Small helpers of the backup tests: a seeded shop, a backup of a file as text, a restore of
// text, and a table's rows as comparable text.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/data/core_repository.h"
#include "app/shell/backup_file.h"
#include "app/shell/backup_restore.h"
#include "tests/support/sample_shop.h"
#include "tests/support/table_digests.h"

namespace kestro::shell {

// The sample shop, a till with a key and a fiscal device, two products, a rate kept as REAL,
// and a null.
inline void seedShop(data::QueuedDatabase& db) {
  data::CoreRepository repo(db);
  testing::insertSampleShop(repo);
  db.run("UPDATE till SET device_private_key = 'PKCS8-SECRET', fiscal_device_id = 4411 WHERE id = 'till'");
  db.run("INSERT INTO product (id, business_id, sku, barcode, name, selling_price, active) VALUES "
         "('p1', 'biz', 'S1', NULL, 'Salt 1kg', 150, 1), ('p2', 'biz', 'S2', '600123', 'Cooking oil 2L', 420, 1)");
  db.run("INSERT INTO exchange_rate (id, business_id, date, from_currency, to_currency, rate) VALUES "
         "('r1', 'biz', '2026-01-01', 'USD', 'ZWG', ?1)",
         {0.1 + 0.2});
}

inline std::string backupText(const std::string& databasePath) {
  std::ostringstream out;
  writeBackup(databasePath, out, "2026-03-01T09:30:00.000Z");
  return out.str();
}

inline void restoreText(data::QueuedDatabase& db, const std::string& text) {
  ScratchFolder scratch(scratchHome(db.path()));
  const auto path = scratch.file("in.json");
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  restoreBackupFile(db, path);
}

// The sentence a refused restore gives, or "" when it succeeded.
inline std::string restoreError(data::QueuedDatabase& db, const std::string& text) {
  try {
    restoreText(db, text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

inline std::string valueText(const data::Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return "null";
  if (std::holds_alternative<std::int64_t>(v)) return "i" + std::to_string(std::get<std::int64_t>(v));
  if (std::holds_alternative<double>(v)) {
    std::ostringstream s;
    s.precision(17);
    s << "r" << std::get<double>(v);
    return s.str();
  }
  return "t" + std::get<std::string>(v);
}

inline std::vector<std::string> dumpTable(data::DbHandle& db, std::string_view table) {
  std::vector<std::string> out;
  for (const data::Row& row : db.query("SELECT * FROM \"" + std::string(table) + "\" ORDER BY rowid")) {
    std::string line;
    for (std::size_t i = 0; i < row.columns().size(); ++i) {
      line += row.columns()[i] + "=" + valueText(row.values()[i]) + ";";
    }
    out.push_back(line);
  }
  return out;
}

using testing::tableDigests;

// The text with one table's entry taken out.
inline std::string withoutTable(const std::string& text, const std::string& table) {
  const std::string key = "    \"" + table + "\": [";
  const auto start = text.find(key);
  const auto next = text.find("\n    \"", start + key.size());
  return text.substr(0, start) + text.substr(text.find('"', next + 1));
}

}  // namespace kestro::shell
