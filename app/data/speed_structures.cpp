#include "app/data/speed_structures.h"

#include <exception>
#include <iostream>

namespace kestro::data {

namespace {

bool tableExists(DbHandle& db, std::string_view name) {
  return db.queryOne("SELECT 1 AS found FROM sqlite_master WHERE type = 'table' AND name = ?1", {std::string(name)})
      .has_value();
}

// The cheap check made at every start: the table's grand totals against the lines'.
bool accountDayTotalsAgree(DbHandle& db) {
  const auto lines = db.queryOne(
      "SELECT COALESCE(SUM(debit), 0) AS debit, COALESCE(SUM(credit), 0) AS credit FROM journal_line");
  const auto days = db.queryOne(
      "SELECT COALESCE(SUM(debit), 0) AS debit, COALESCE(SUM(credit), 0) AS credit FROM speed_account_day");
  return lines->integer("debit") == days->integer("debit") && lines->integer("credit") == days->integer("credit");
}

}  // namespace

bool isSpeedStructure(std::string_view name) {
  for (const SpeedStructure& s : SPEED_STRUCTURES) {
    if (s.name == name) return true;
  }
  return false;
}

int ensureSpeedStructures(DbHandle& db) {
  int failed = 0;
  for (const SpeedStructure& s : SPEED_STRUCTURES) {
    try {
      if (s.rebuild.empty()) {
        db.exec(s.sql);
        continue;
      }
      db.transaction([&](DbHandle& tx) {
        const bool existed = tableExists(tx, s.name);
        tx.exec(s.sql);
        if (!existed || (s.name == "speed_account_day" && !accountDayTotalsAgree(tx))) {
          if (existed) std::cerr << "The speed structure " << s.name << " disagreed with its rows and was rebuilt.\n";
          tx.exec(s.rebuild);
        }
      });
    } catch (const std::exception& e) {
      ++failed;
      std::cerr << "The speed structure " << s.name << " was not built, so its reads run without it: "
                << e.what() << '\n';
    }
  }
  return failed;
}

void rebuildDerivedSpeedStructures(DbHandle& db) {
  db.transaction([&](DbHandle& tx) {
    for (const SpeedStructure& s : SPEED_STRUCTURES) {
      if (!s.rebuild.empty() && tableExists(tx, s.name)) tx.exec(s.rebuild);
    }
  });
}

bool hasAccountDay(DbHandle& db) { return tableExists(db, "speed_account_day"); }

void addToAccountDay(DbHandle& db, const std::string& businessId, const std::string& accountId,
                     const std::string& date, const std::optional<std::string>& currency, std::int64_t debit,
                     std::int64_t credit) {
  db.run(
      "INSERT INTO speed_account_day (business_id, account_id, date, currency, debit, credit) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (business_id, account_id, date, currency) "
      "DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit",
      {businessId, accountId, date, currency.value_or(""), debit, credit});
}

std::int64_t accountDayDifferences(DbHandle& db) {
  const auto row = db.queryOne(
      "WITH lines AS (SELECT e.business_id, l.account_id, e.date, COALESCE(l.currency, '') AS currency, "
      "  SUM(l.debit) AS debit, SUM(l.credit) AS credit FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id "
      "  GROUP BY 1, 2, 3, 4), "
      "both_sides AS ("
      "  SELECT l.debit AS ld, l.credit AS lc, d.debit AS dd, d.credit AS dc FROM lines l LEFT JOIN speed_account_day d "
      "    ON d.business_id = l.business_id AND d.account_id = l.account_id AND d.date = l.date AND d.currency = l.currency "
      "  UNION ALL "
      "  SELECT NULL, NULL, d.debit, d.credit FROM speed_account_day d WHERE NOT EXISTS (SELECT 1 FROM lines l "
      "    WHERE l.business_id = d.business_id AND l.account_id = d.account_id AND l.date = d.date "
      "    AND l.currency = d.currency) AND (d.debit <> 0 OR d.credit <> 0)) "
      "SELECT COUNT(*) AS n FROM both_sides WHERE ld IS NOT dd OR lc IS NOT dc");
  return row ? row->integer("n") : 0;
}

}  // namespace kestro::data
