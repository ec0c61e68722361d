// A digest of every table of a database, so a test can tell that an operation left it exactly
// as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/data/database.h"

namespace kestro::testing {

// A digest of every table of the database (its rows in any order, as text), by table name: two
// equal answers mean the database holds the same rows, byte for byte. Two statements, however
// many tables: the columns of every table, then every table's rows sorted and joined.
inline std::map<std::string, std::size_t> tableDigests(data::DbHandle& db) {
  std::string all;
  for (const data::Row& t : db.query(
           "SELECT t, group_concat(c, char(31)) AS columns FROM (SELECT m.name AS t, p.name AS c FROM sqlite_schema m, "
           "pragma_table_info(m.name) p WHERE m.type = 'table' ORDER BY m.name, p.cid) GROUP BY t ORDER BY t")) {
    const std::string table = t.text("t");
    std::string row = "''";
    const std::string columns = t.text("columns");
    for (std::size_t at = 0; at <= columns.size();) {
      std::size_t end = columns.find('\x1f', at);
      if (end == std::string::npos) end = columns.size();
      row += " || '|' || quote(\"" + columns.substr(at, end - at) + "\")";
      at = end + 1;
    }
    if (!all.empty()) all += " UNION ALL ";
    all += "SELECT '" + table + "' AS t, (SELECT group_concat(r, char(10)) FROM (SELECT " + row + " AS r FROM \"" +
           table + "\" ORDER BY r)) AS d";
  }
  std::map<std::string, std::size_t> out;
  if (all.empty()) return out;
  for (const data::Row& r : db.query(all)) out[r.text("t")] = std::hash<std::string>{}(r.optText("d").value_or(""));
  return out;
}

// Every table but the audit trail, which writes down each refused attempt with its sentence.
inline std::map<std::string, std::size_t> recordsBesideTheAudit(data::DbHandle& db) {
  auto digests = tableDigests(db);
  digests.erase("audit_log");
  return digests;
}
inline std::int64_t auditRows(data::DbHandle& db) {
  return db.queryOne("SELECT COUNT(*) AS n FROM audit_log")->integer("n");
}
// Whether the newest audit row holds the sentence.
inline bool auditSays(data::DbHandle& db, const std::string& sentence) {
  return db.queryOne("SELECT instr(detail, ?1) > 0 AS n FROM audit_log ORDER BY rowid DESC LIMIT 1", {sentence})
             ->integer("n") == 1;
}

}  // namespace kestro::testing
