#include "app/data/speed_structures.h"

#include "app/data/speed_build.h"

#include <array>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>

namespace kestro::data {

namespace {

bool tableExists(DbHandle& db, std::string_view name) {
  return db.queryOne("SELECT 1 AS found FROM sqlite_master WHERE type = 'table' AND name = ?1", {std::string(name)})
      .has_value();
}

std::int64_t schemaVersion(DbHandle& db) { return db.queryOne("PRAGMA schema_version")->integer("schema_version"); }

// The source tables a mark may name, so that no other text reaches SQL.
std::string_view markedSource(std::string_view name) {
  if (name == JOURNAL_MARK) return JOURNAL_MARK;
  if (name == RECEIPT_MARK) return RECEIPT_MARK;
  if (name == SALE_MARK) return SALE_MARK;
  if (name == SALE_LINE_MARK) return SALE_LINE_MARK;
  throw std::logic_error("no such speed mark");
}

std::int64_t highestRowid(DbHandle& db, std::string_view source) {
  // MAX(rowid) is one step down the table's b-tree, whatever its size.
  return db.queryOne("SELECT COALESCE(MAX(rowid), 0) AS n FROM " + std::string(markedSource(source)))->integer("n");
}

void setMark(DbHandle& db, std::string_view name, std::int64_t upto) {
  db.run("INSERT INTO speed_mark (name, upto) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE SET upto = excluded.upto",
         {std::string(name), upto});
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

// A table with a filler is topped up when the receipts since its mark lack rows; the filler
// adds the rows it lacks and drops those whose source is gone.
void topUp(DbHandle& tx, const SpeedStructure& s, std::int64_t mark) {
  const bool differ = tx.queryOne(s.missing, {mark})->integer("n") != 0;  // also fails without the source
  if (!differ) return;
  if (const SpeedFiller fill = fillerOf(s.name)) {
    fill(tx);
  } else if (s.name == "speed_receipt_paid") {
    // Filled in SQL alone: made again whole.
    tx.exec(s.rebuild);
  }
}

}  // namespace

void topUpSpeedStructure(DbHandle& tx, const SpeedStructure& s, std::int64_t fromMark) { topUp(tx, s, fromMark); }

void installSpeedFiller(std::string_view name, SpeedFiller fill) {
  std::lock_guard lock(fillersMutex);
  fillers()[std::string(name)] = fill;
}

namespace {
std::map<std::string, SpeedRangeFiller, std::less<>>& rangeFillers() {
  static std::map<std::string, SpeedRangeFiller, std::less<>> all;
  return all;
}
}  // namespace

void installSpeedRangeFiller(std::string_view name, SpeedRangeFiller fill) {
  std::lock_guard lock(fillersMutex);
  rangeFillers()[std::string(name)] = fill;
}

SpeedRangeFiller speedRangeFillerOf(std::string_view name) {
  std::lock_guard lock(fillersMutex);
  const auto found = rangeFillers().find(name);
  return found == rangeFillers().end() ? nullptr : found->second;
}

bool isSpeedStructure(std::string_view name) {
  for (const SpeedStructure& s : SPEED_STRUCTURES) {
    if (s.name == name) return true;
  }
  return false;
}

int ensureSpeedStructures(DbHandle& db, SpeedFill fill) {
  int failed = 0;
  // Each mark read once, before any structure is made: a structure rebuilt below moves no mark
  // until every structure that follows the same source is right.
  std::map<std::string_view, std::optional<std::int64_t>> marks;
  std::map<std::string_view, bool> markFailed;
  // Marks left for the builder to move once it has looked over their sources.
  std::set<std::string_view> deferred;
  for (const SpeedStructure& s : SPEED_STRUCTURES) {
    for (std::string_view name : {s.mark, s.alsoMark}) {
      if (!name.empty() && !marks.count(name)) marks[name] = speedMark(db, name);
    }
  }
  const auto behind = [&](DbHandle& tx, std::string_view name) {
    return !name.empty() && marks[name] != highestRowid(tx, name);
  };
  for (const SpeedStructure& s : SPEED_STRUCTURES) {
    try {
      if (s.rebuild.empty()) {
        // Whole or not at all: a trigger made without the table it writes to would fail the
        // writes it follows. An index missing on a large table is left to the builder: making it
        // reads the whole table.
        db.transaction([&](DbHandle& tx) {
          if (fill == SpeedFill::Later && deferIndexBuild(tx, s)) return;
          tx.exec(s.sql);
          endSpeedBuild(tx, s.name);
        });
        continue;
      }
      db.transaction([&](DbHandle& tx) {
        // The schema's version moves only when something is made: then the table or one of the
        // triggers that keep it was missing, and writes may have passed it by.
        const std::int64_t before = schemaVersion(tx);
        const bool existed = tableExists(tx, s.name);
        tx.exec(s.sql);
        const bool made = schemaVersion(tx) != before;
        // -1: no mark, so every source row is looked at.
        const std::int64_t mark = s.mark.empty() ? -1 : marks[s.mark].value_or(-1);
        if (!s.missing.empty()) {
          // Its rows never go stale (a changed source row takes its row away), so a table or
          // trigger just made is only looked over whole for the rows it lacks. Looking over every
          // receipt is left to the builder by a start that leaves the builds; its mark then stays
          // where it was until the builder has looked (a read meets a receipt without its row
          // and reads the receipt instead, as it does for one written by hand).
          const std::int64_t from = made ? -1 : mark;
          const bool pending = speedBuildPending(tx, s.name);
          // A table filled in SQL alone is made again whole when any row is missing, which reads
          // every receipt: left to the builder too.
          const bool whole = from < 0 || pending ||
                             (!fillerOf(s.name) && tx.queryOne(s.missing, {from})->integer("n") != 0);
          if (fill == SpeedFill::Later && whole && deferSpeedTopUp(tx, s)) {
            deferred.insert(s.mark);
          } else {
            topUp(tx, s, pending ? -1 : from);
            endSpeedBuild(tx, s.name);
          }
        } else if (made || behind(tx, s.mark) || behind(tx, s.alsoMark)) {
          if (fill == SpeedFill::Later && beginSpeedBuild(tx, s)) {
            if (existed) std::cerr << "The speed structure " << s.name << " was behind its rows and is built again.\n";
          } else {
            if (existed) std::cerr << "The speed structure " << s.name << " was behind its rows and was rebuilt.\n";
            tx.exec(s.rebuild);
            endSpeedBuild(tx, s.name);
          }
        } else if (fill == SpeedFill::Now && speedBuildPending(tx, s.name)) {
          // A build an earlier start left unfinished: finished here, whole.
          tx.exec(s.rebuild);
          endSpeedBuild(tx, s.name);
        }
      });
    } catch (const std::exception& e) {
      ++failed;
      if (!s.mark.empty()) markFailed[s.mark] = true;
      if (!s.alsoMark.empty()) markFailed[s.alsoMark] = true;
      std::cerr << "The speed structure " << s.name << " was not built, so its reads run without it: "
                << e.what() << '\n';
    }
  }
  for (const auto& [name, mark] : marks) {
    if (markFailed[name] || deferred.count(name)) continue;
    try {
      const std::int64_t top = highestRowid(db, name);
      if (mark != top) setMark(db, name, top);
    } catch (const std::exception& e) {
      ++failed;
      std::cerr << "The speed structures' mark " << name << " was not kept: " << e.what() << '\n';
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
    if (tableExists(tx, "speed_mark")) {
      for (std::string_view name : {JOURNAL_MARK, RECEIPT_MARK, SALE_MARK, SALE_LINE_MARK}) {
        setMark(tx, name, highestRowid(tx, name));
      }
    }
    // Every table is whole now: a build under way would add its slices to it again.
    if (tableExists(tx, "speed_build")) tx.exec("DELETE FROM speed_build");
  });
}

std::optional<std::int64_t> speedMark(DbHandle& db, std::string_view name) {
  try {
    const auto row = db.queryOne("SELECT upto FROM speed_mark WHERE name = ?1", {std::string(markedSource(name))});
    if (row) return row->integer("upto");
  } catch (const SqlError&) {
    // No table of marks: every marked structure is checked whole once.
  }
  return std::nullopt;
}

void advanceJournalMark(DbHandle& db, std::int64_t before, std::int64_t last) {
  try {
    db.run("UPDATE speed_mark SET upto = ?2 WHERE name = 'journal_line' AND upto = ?1", {before, last});
  } catch (const SqlError& e) {
    // As for the day totals: only a missing table is passed over, and then nothing was written.
    if (std::string_view(e.what()).find("no such table: speed_mark") == std::string_view::npos) throw;
  }
}

void SaleVatLines::add(std::string_view vatCode, std::int64_t lineTotal, std::int64_t vatAmount) {
  if (vatCode == "zero-rated") {
    zero += lineTotal;
  } else if (vatCode == "exempt") {
    exempt += lineTotal;
  } else {
    standard += lineTotal;
    standardVat += vatAmount;
  }
}

void keepNewSaleVat(DbHandle& db, std::int64_t saleRowid, const SaleVatLines& lines, std::int64_t firstLine,
                    std::int64_t lastLine) {
  keepNewSaleTakings(db, saleRowid);
  const Params params{saleRowid, lines.standard, lines.standardVat, lines.zero, lines.exempt};
  try {
    // The sale's own columns are read back from its row, and its receipt's facts from the
    // receipts' table, so the row holds them exactly as the sale's rebuild would: a receipt
    // written before the row is in it at once, rather than added by the receipts' triggers.
    db.run(
        "INSERT OR REPLACE INTO speed_sale_vat (business_id, timestamp, sale_id, currency, voided, original, "
        "receipt_type, standard, standard_vat, zero, exempt, receipt, receipt_vat) SELECT s.business_id, "
        "s.timestamp, s.id, COALESCE(s.currency, ''), s.status IS 'voided', s.original_sale_id IS NOT NULL, "
        "COALESCE(v.receipt_type, (SELECT fr.receipt_type FROM fiscal_receipt fr WHERE fr.sale_id = s.id)), ?2, ?3, "
        "?4, ?5, CASE WHEN v.sale_id IS NOT NULL THEN 1 WHEN EXISTS (SELECT 1 FROM fiscal_receipt fr WHERE "
        "fr.sale_id = s.id) THEN 2 ELSE 0 END, CASE WHEN v.sale_id IS NOT NULL AND v.readable <> 0 AND "
        "v.tax_groups > 0 THEN CASE WHEN v.receipt_type = 'CreditNote' THEN -v.declared_vat ELSE v.declared_vat END "
        "END FROM sale s LEFT JOIN speed_receipt_vat v ON v.sale_id = s.id WHERE s.rowid = ?1",
        params);
  } catch (const SqlError& e) {
    const std::string_view what = e.what();
    // As for the day totals: only a missing table is passed over, and then nothing was written
    // and no mark moves (the table's making at the next start rebuilds it).
    if (what.find("no such table: speed_sale_vat") != std::string_view::npos) return;
    if (what.find("no such table: speed_receipt_vat") == std::string_view::npos) throw;
    // Without the receipts' table a receipt's facts are read from the receipt, as its triggers
    // would leave them.
    try {
      db.run(
          "INSERT OR REPLACE INTO speed_sale_vat (business_id, timestamp, sale_id, currency, voided, original, "
          "receipt_type, standard, standard_vat, zero, exempt, receipt, receipt_vat) SELECT s.business_id, "
          "s.timestamp, s.id, COALESCE(s.currency, ''), s.status IS 'voided', s.original_sale_id IS NOT NULL, "
          "(SELECT fr.receipt_type FROM fiscal_receipt fr WHERE fr.sale_id = s.id), ?2, ?3, ?4, ?5, CASE WHEN EXISTS "
          "(SELECT 1 FROM fiscal_receipt fr WHERE fr.sale_id = s.id) THEN 2 ELSE 0 END, NULL FROM sale s "
          "WHERE s.rowid = ?1",
          params);
    } catch (const SqlError& again) {
      if (std::string_view(again.what()).find("no such table: speed_sale_vat") == std::string_view::npos) throw;
      return;
    }
  }
  try {
    db.run("UPDATE speed_mark SET upto = ?2 WHERE name = 'sale' AND upto = ?1", {saleRowid - 1, saleRowid});
    if (firstLine != 0) {
      db.run("UPDATE speed_mark SET upto = ?2 WHERE name = 'sale_line_item' AND upto = ?1", {firstLine - 1, lastLine});
    }
  } catch (const SqlError& e) {
    if (std::string_view(e.what()).find("no such table: speed_mark") == std::string_view::npos) throw;
  }
}

bool hasAccountDay(DbHandle& db) {
  // Prepared statements are kept, so while the table is there this costs almost nothing; once
  // it is gone the statement no longer prepares.
  try {
    db.query("SELECT 1 FROM speed_account_day LIMIT 0");
  } catch (const std::exception&) {
    return false;
  }
  return speedReady(db, "speed_account_day");
}

bool hasSpeedTable(DbHandle& db, std::string_view name) {
  // The name is one of the list's, so the statement's text comes from code alone.
  if (!isSpeedStructure(name)) return false;
  try {
    db.query("SELECT 1 FROM " + std::string(name) + " LIMIT 0");
  } catch (const std::exception&) {
    return false;
  }
  return speedReady(db, name);
}

bool hasAccountMonth(DbHandle& db) {
  try {
    // The days in no month are read through their index, so it must be there as well.
    db.query("SELECT 1 FROM speed_account_month LIMIT 0");
    db.query("SELECT 1 FROM speed_account_day INDEXED BY speed_account_month_odd_days "
             "WHERE business_id = '' AND date(date, '+0 days') IS NOT date LIMIT 0");
  } catch (const std::exception&) {
    return false;
  }
  return speedReady(db, "speed_account_day");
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

namespace {

std::string flowDaySql(std::size_t n) {
  std::string sql =
      "INSERT INTO speed_flow_day (business_id, date, source, touches, account_id, debit, credit) VALUES ";
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = 5 + 3 * i;
    if (i > 0) sql += ", ";
    sql += "(?1, ?2, ?3, ?4, ?" + std::to_string(at) + ", ?" + std::to_string(at + 1) + ", ?" +
           std::to_string(at + 2) + ")";
  }
  sql += " ON CONFLICT (business_id, date, source, touches, account_id) "
         "DO UPDATE SET debit = debit + excluded.debit, credit = credit + excluded.credit";
  return sql;
}

const std::string& flowDaySqlFor(std::size_t n) {
  static const std::array<std::string, 16> texts = [] {
    std::array<std::string, 16> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = flowDaySql(i + 1);
    return out;
  }();
  if (n <= texts.size()) return texts[n - 1];
  thread_local std::string longer;
  longer = flowDaySql(n);
  return longer;
}

}  // namespace

bool isCashAccount(std::string_view type, std::string_view code) {
  // As the rebuild's `a.code GLOB '10[0-9][0-9]'`: exactly four ASCII characters.
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return type == "asset" && code.size() == 4 && code[0] == '1' && code[1] == '0' && digit(code[2]) && digit(code[3]);
}

bool addToFlowDay(DbHandle& db, const std::string& businessId, const std::string& date, const std::string& source,
                  bool touchesCash, const std::vector<FlowDayAmount>& amounts) {
  if (amounts.empty()) return true;
  Params params;
  params.reserve(4 + 3 * amounts.size());
  params.emplace_back(businessId);
  params.emplace_back(date);
  params.emplace_back(source);
  params.emplace_back(std::int64_t{touchesCash});
  for (const FlowDayAmount& a : amounts) {
    params.emplace_back(a.accountId);
    params.emplace_back(a.debit);
    params.emplace_back(a.credit);
  }
  try {
    db.run(flowDaySqlFor(amounts.size()), params);
    return true;
  } catch (const SqlError& e) {
    if (std::string_view(e.what()).find("no such table: speed_flow_day") == std::string_view::npos) throw;
    return false;
  }
}

bool isMoneyAccountCode(std::string_view code) { return code == "1000" || code == "1010" || code == "1020"; }

bool addToMoneyEntry(DbHandle& db, const std::string& businessId, const std::string& date,
                     const std::string& entryId, std::int64_t net) {
  try {
    db.run("INSERT INTO speed_money_entry (business_id, date, entry_id, net) VALUES (?1, ?2, ?3, ?4) "
           "ON CONFLICT (business_id, date, entry_id) DO UPDATE SET net = net + excluded.net",
           {businessId, date, entryId, net});
    return true;
  } catch (const SqlError& e) {
    if (std::string_view(e.what()).find("no such table: speed_money_entry") == std::string_view::npos) throw;
    return false;
  }
}

void keepReceiptPaid(DbHandle& db, const std::string& receiptId, const std::string& businessId,
                     std::int64_t totalCents, std::int64_t declaredCents) {
  try {
    db.run("INSERT OR REPLACE INTO speed_receipt_paid (receipt_id, business_id, total_cents, declared_cents) "
           "VALUES (?1, ?2, ?3, ?4)",
           {receiptId, businessId, totalCents, declaredCents});
  } catch (const SqlError& e) {
    if (std::string_view(e.what()).find("no such table: speed_receipt_paid") == std::string_view::npos) throw;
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

void keepNewSaleTakings(DbHandle& db, std::int64_t saleRowid) {
  // A new sale's rowid is above any build's, so it is added here whatever a build has read.
  const auto keep = [&](std::string_view table, const std::string& sql) {
    try {
      db.run(sql, {saleRowid});
    } catch (const SqlError& e) {
      // Only a missing table is passed over: its making at the next start fills it whole.
      if (std::string_view(e.what()).find("no such table: " + std::string(table)) == std::string_view::npos) throw;
    }
  };
  keep("speed_takings_hour",
       "INSERT INTO speed_takings_hour (business_id, hour, currency, sales, gross) SELECT s.business_id, "
       KESTRO_SPEED_SALE_HOUR_OF("s.") ", s.currency, 1, s.grand_total FROM sale s WHERE s.rowid = ?1 AND "
       "s.status IN ('completed', 'refunded') ON CONFLICT (business_id, hour, currency) DO UPDATE SET "
       "sales = sales + excluded.sales, gross = gross + excluded.gross");
  keep("speed_product_hour",
       "INSERT INTO speed_product_hour (business_id, hour, product_id, lines, qty, revenue, cogs) SELECT "
       "s.business_id, " KESTRO_SPEED_SALE_HOUR_OF("s.") ", li.product_id, COUNT(*), SUM("
       KESTRO_SPEED_LINE_QTY("li.") "), SUM(li.line_total - li.vat_amount), SUM(li.cogs) FROM sale s "
       "CROSS JOIN sale_line_item li ON li.sale_id = s.id WHERE s.rowid = ?1 AND s.status IN ('completed', "
       "'refunded') GROUP BY li.product_id" KESTRO_SPEED_PRODUCT_HOUR_UPSERT);
}

std::optional<std::pair<std::string, std::string>> saleHoursOf(DbHandle& db, std::string_view table,
                                                               const std::string& businessId,
                                                               std::string_view start, std::string_view end) {
  const bool takings = table == "speed_takings_hour";
  if ((!takings && table != "speed_product_hour") || !hasSpeedTable(db, table)) return std::nullopt;
  // A till's instant is 24 characters, "YYYY-MM-DDTHH:MM:SS.mmmZ"; a bound on a whole hour
  // compares with such times exactly as its hour does with theirs.
  constexpr std::string_view WHOLE_HOUR = ":00:00.000Z";
  for (std::string_view bound : {start, end}) {
    if (bound.size() != 24 || bound.substr(13) != WHOLE_HOUR) return std::nullopt;
  }
  const char* odd = takings
                        ? "SELECT 1 AS found FROM speed_takings_hour WHERE business_id = ?1 AND hour = '' AND sales <> 0"
                        : "SELECT 1 AS found FROM speed_product_hour WHERE business_id = ?1 AND hour = '' AND lines <> 0";
  if (db.queryOne(odd, {businessId})) return std::nullopt;
  return std::make_pair(std::string(start.substr(0, 13)), std::string(end.substr(0, 13)));
}

}  // namespace kestro::data
