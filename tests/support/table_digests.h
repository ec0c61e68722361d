// A digest of every table of a database, so a test can tell that an operation left it exactly
// as it was.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/data/database.h"

namespace kestro::testing {

// A digest of every table of the database (its rows in any order, as text), by table name: two
// equal answers mean the database holds the same rows, byte for byte.
inline std::map<std::string, std::size_t> tableDigests(data::DbHandle& db) {
  std::map<std::string, std::size_t> out;
  for (const data::Row& t : db.query("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name")) {
    const std::string table = t.text("name");
    std::string row = "''";
    for (const data::Row& c : db.query("SELECT name FROM pragma_table_info(?1)", {table})) {
      row += " || '|' || quote(\"" + c.text("name") + "\")";
    }
    std::vector<std::string> rows;
    for (const data::Row& r : db.query("SELECT " + row + " AS r FROM \"" + table + "\"")) rows.push_back(r.text("r"));
    std::sort(rows.begin(), rows.end());
    std::string all;
    for (const std::string& r : rows) all += r + "\n";
    out[table] = std::hash<std::string>{}(all);
  }
  return out;
}

}  // namespace kestro::testing
