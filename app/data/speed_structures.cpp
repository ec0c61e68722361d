#include "app/data/speed_structures.h"

#include <array>
#include <exception>
#include <string_view>
#include <iostream>
#include <map>
#include <mutex>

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

std::mutex fillersMutex;
std::map<std::string, SpeedFiller, std::less<>>& fillers() {
  static std::map<std::string, SpeedFiller, std::less<>> all;
  return all;
}

SpeedFiller fillerOf(std::string_view name) {
  std::lock_guard lock(fillersMutex);
  const auto found = fillers().find(name);
  return found == fillers().end() ? nullptr : found->second;
}

// A table with a filler is topped up when a cheap count at start says it and its source
// differ; the filler adds the rows it lacks and drops those whose source is gone.
void topUp(DbHandle& tx, const SpeedStructure& s) {
  const bool differ = tx.queryOne(s.missing)->integer("n") != 0;  // also fails without the source
  const SpeedFiller fill = fillerOf(s.name);
  if (fill && differ) fill(tx);
}

}  // namespace

void installSpeedFiller(std::string_view name, SpeedFiller fill) {
  std::lock_guard lock(fillersMutex);
  fillers()[std::string(name)] = fill;
}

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
        if (!s.missing.empty()) {
          topUp(tx, s);
        } else if (!existed || (s.name == "speed_account_day" && !accountDayTotalsAgree(tx)) ||
                   (!s.differs.empty() && tx.queryOne(s.differs)->integer("n") != 0)) {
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
      if (s.rebuild.empty() || !tableExists(tx, s.name)) continue;
      tx.exec(s.rebuild);
      if (const SpeedFiller fill = fillerOf(s.name)) fill(tx);
    }
  });
}

bool hasAccountDay(DbHandle& db) {
  // A prepared statement is kept, so while the table is there this costs almost nothing on
  // the posting path; once it is gone the statement no longer prepares.
  try {
    db.query("SELECT 1 FROM speed_account_day LIMIT 0");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool hasSpeedTable(DbHandle& db, std::string_view name) {
  // The name is one of the list's, so the statement's text comes from code alone.
  if (!isSpeedStructure(name)) return false;
  try {
    db.query("SELECT 1 FROM " + std::string(name) + " LIMIT 0");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool hasAccountMonth(DbHandle& db) {
  try {
    // The days in no month are read through their index, so it must be there as well.
    db.query("SELECT 1 FROM speed_account_month LIMIT 0");
    db.query("SELECT 1 FROM speed_account_day INDEXED BY speed_account_month_odd_days "
             "WHERE business_id = '' AND date(date, '+0 days') IS NOT date LIMIT 0");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// The upsert of n amounts of one entry's day: its text depends only on n, so the few texts in
// use are written once and stay prepared in the connection's cache.
std::string accountDaySql(std::size_t n) {
  std::string sql = "INSERT INTO speed_account_day (business_id, account_id, date, currency, debit, credit) VALUES ";
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = 3 + 4 * i;
    if (i > 0) sql += ", ";
    sql += "(?1, ?" + std::to_string(at) + ", ?2, ?" + std::to_string(at + 1) + ", ?" + std::to_string(at + 2) +
           ", ?" + std::to_string(at + 3) + ")";
  }
  sql += " ON CONFLICT (business_id, account_id, date, currency) "
         "DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit";
  return sql;
}

const std::string& accountDaySqlFor(std::size_t n) {
  static const std::array<std::string, 16> texts = [] {
    std::array<std::string, 16> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = accountDaySql(i + 1);
    return out;
  }();
  if (n <= texts.size()) return texts[n - 1];
  thread_local std::string longer;
  longer = accountDaySql(n);
  return longer;
}

}  // namespace

bool addToAccountDay(DbHandle& db, const std::string& businessId, const std::string& date,
                     const std::vector<AccountDayAmount>& amounts) {
  if (amounts.empty()) return true;
  Params params;
  params.reserve(2 + 4 * amounts.size());
  params.emplace_back(businessId);
  params.emplace_back(date);
  for (const AccountDayAmount& a : amounts) {
    params.emplace_back(a.accountId);
    params.emplace_back(a.currency.value_or(""));
    params.emplace_back(a.debit);
    params.emplace_back(a.credit);
  }
  const std::string& sql = accountDaySqlFor(amounts.size());
  try {
    db.run(sql, params);
    return true;
  } catch (const SqlError& e) {
    // Only a table that is not there is passed over: the statement then never prepared, so
    // nothing was written. Any other failure is the posting's own and undoes it.
    if (std::string_view(e.what()).find("no such table: speed_account_day") == std::string_view::npos) throw;
    return false;
  }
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

std::int64_t accountMonthDifferences(DbHandle& db) {
  const auto row = db.queryOne(
      "WITH lines AS (SELECT e.business_id, l.account_id, substr(e.date, 1, 7) AS month, "
      "  COALESCE(l.currency, '') AS currency, SUM(l.debit) AS debit, SUM(l.credit) AS credit "
      "  FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id WHERE date(e.date, '+0 days') IS e.date "
      "  GROUP BY 1, 2, 3, 4), "
      "both_sides AS ("
      "  SELECT l.debit AS ld, l.credit AS lc, m.debit AS md, m.credit AS mc FROM lines l LEFT JOIN speed_account_month m "
      "    ON m.business_id = l.business_id AND m.account_id = l.account_id AND m.month = l.month "
      "    AND m.currency = l.currency "
      "  UNION ALL "
      "  SELECT NULL, NULL, m.debit, m.credit FROM speed_account_month m WHERE NOT EXISTS (SELECT 1 FROM lines l "
      "    WHERE l.business_id = m.business_id AND l.account_id = m.account_id AND l.month = m.month "
      "    AND l.currency = m.currency) AND (m.debit <> 0 OR m.credit <> 0)) "
      "SELECT COUNT(*) AS n FROM both_sides WHERE ld IS NOT md OR lc IS NOT mc");
  return row ? row->integer("n") : 0;
}

}  // namespace kestro::data
