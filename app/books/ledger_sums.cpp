#include "app/books/ledger_sums.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>

#include "base/civil_time.h"
#include "app/data/speed_structures.h"

namespace kestro::books {

std::vector<LedgerLine> ledgerByDay(data::DbHandle& db, const std::string& businessId, const std::string& code,
                                    const std::string& to) {
  // The day totals are keyed by business, account and date, so the account's days are one
  // range of the key. Without them the lines are read from the account, as its ledger is.
  const char* sql =
      data::hasAccountDay(db)
          ? "SELECT d.date, SUM(d.debit) AS debit, SUM(d.credit) AS credit "
            "FROM account a CROSS JOIN speed_account_day d ON d.business_id = a.business_id AND d.account_id = a.id "
            "WHERE a.business_id = ?1 AND a.code = ?2 AND d.date <= ?3 GROUP BY d.date ORDER BY d.date"
          : "SELECT e.date, SUM(l.debit) AS debit, SUM(l.credit) AS credit "
            "FROM account a CROSS JOIN journal_line l ON l.account_id = a.id "
            "CROSS JOIN journal_entry e ON e.id = l.entry_id "
            "WHERE a.business_id = ?1 AND a.code = ?2 AND e.business_id = ?1 AND e.date <= ?3 "
            "GROUP BY e.date ORDER BY e.date";
  std::vector<LedgerLine> out;
  for (const data::Row& r : db.query(sql, {businessId, code, to})) {
    LedgerLine l;
    l.date = r.text("date");
    l.debit = r.integer("debit");
    l.credit = r.integer("credit");
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<LedgerLine> ledgersByEntry(data::DbHandle& db, const std::string& businessId,
                                       const std::vector<std::string>& codes, const std::string& from,
                                       const std::string& to) {
  // The entries of the dates come from the entry date index, and each one's lines on the
  // accounts from the index of lines by entry and account, so the lines' own rows are never
  // read: one pass for all the accounts instead of one ledger each.
  data::Params params{businessId, from, to};
  std::string in;
  for (const auto& code : codes) {
    params.emplace_back(code);
    in += (in.empty() ? "?" : ", ?") + std::to_string(params.size());
  }
  const std::string sql =
      "SELECT e.id AS entry_id, e.date, SUM(l.debit) AS debit, SUM(l.credit) AS credit "
      "FROM journal_entry e CROSS JOIN journal_line l ON l.entry_id = e.id "
      "WHERE e.business_id = ?1 AND e.date >= ?2 AND e.date <= ?3 "
      "AND l.account_id IN (SELECT id FROM account WHERE business_id = ?1 AND code IN (" + in + ")) "
      "GROUP BY e.id";
  std::vector<LedgerLine> out;
  for (const data::Row& r : db.query(sql, params)) {
    LedgerLine l;
    l.entry_id = r.text("entry_id");
    l.date = r.text("date");
    l.debit = r.integer("debit");
    l.credit = r.integer("credit");
    out.push_back(std::move(l));
  }
  return out;
}

std::vector<LedgerLine> moneyByEntry(data::DbHandle& db, const std::string& businessId, const std::string& from,
                                     const std::string& to) {
  const auto netted = [](std::string entryId, std::string date, std::int64_t net) {
    LedgerLine l;
    l.entry_id = std::move(entryId);
    l.date = std::move(date);
    l.debit = net > 0 ? net : 0;
    l.credit = net < 0 ? -net : 0;
    return l;
  };
  std::vector<LedgerLine> out;
  if (data::hasSpeedTable(db, "speed_money_entry")) {
    db.queryEach(
        "SELECT entry_id, date, net FROM speed_money_entry WHERE business_id = ?1 AND date >= ?2 AND date <= ?3 "
        "AND net <> 0",
        {businessId, from, to}, [&](const data::RowCursor& r) {
          out.push_back(netted(std::string(r.text(0)), std::string(r.text(1)), r.integer(2)));
        });
    return out;
  }
  for (LedgerLine& l : ledgersByEntry(db, businessId, {"1000", "1010", "1020"}, from, to)) {
    if (l.debit != l.credit) out.push_back(netted(std::move(l.entry_id), std::move(l.date), l.debit - l.credit));
  }
  return out;
}

namespace {

// The "YYYY-MM" a bound starts with, when it does (months 01 to 12).
std::optional<std::string> monthOf(std::string_view bound) {
  if (bound.size() < 7 || bound[4] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6}) {
    if (bound[i] < '0' || bound[i] > '9') return std::nullopt;
  }
  const int month = (bound[5] - '0') * 10 + (bound[6] - '0');
  if (month < 1 || month > 12) return std::nullopt;
  return std::string(bound.substr(0, 7));
}

int monthYearOf(const std::string& month) { return std::stoi(month.substr(0, 4)); }
int numberOf(const std::string& month) { return std::stoi(month.substr(5, 2)); }

std::string monthText(int year, int month) {
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d", year, month);
  return out;
}

std::string lastDayOf(const std::string& month) {
  return month + "-" + std::to_string(base::civil::daysInMonth(monthYearOf(month), numberOf(month)));
}

}  // namespace

std::optional<std::vector<BalanceRow>> balancesByMonth(data::DbHandle& db, const std::string& businessId,
                                                       const std::optional<std::string>& from,
                                                       const std::optional<std::string>& to) {
  if (!data::hasAccountDay(db) || !data::hasAccountMonth(db)) return std::nullopt;
  // A month is whole when every calendar day of it is within the bounds; the months hold real
  // calendar days only, so a first month that starts before `from` and a last one that ends
  // after `to` are read by day instead.
  std::string firstMonth;
  std::string lastMonth = "9999-12";
  std::optional<std::pair<std::string, std::string>> lowerDays, upperDays;
  if (from) {
    const auto month = monthOf(*from);
    if (!month) return std::nullopt;
    firstMonth = *month;
    if (*from > *month + "-01") {
      if (*month == "9999-12") return std::nullopt;
      lowerDays.emplace(*from, lastDayOf(*month));
      firstMonth = numberOf(*month) == 12 ? monthText(monthYearOf(*month) + 1, 1)
                                          : monthText(monthYearOf(*month), numberOf(*month) + 1);
    }
  }
  if (to) {
    const auto month = monthOf(*to);
    if (!month) return std::nullopt;
    lastMonth = *month;
    if (*to < lastDayOf(*month)) {
      if (*month == "0000-01") return std::nullopt;
      upperDays.emplace(*month + "-01", *to);
      lastMonth = numberOf(*month) == 1 ? monthText(monthYearOf(*month) - 1, 12)
                                        : monthText(monthYearOf(*month), numberOf(*month) - 1);
    }
  }
  if (firstMonth > lastMonth) return std::nullopt;

  std::vector<BalanceRow> out;
  std::unordered_map<std::string, std::size_t> at;
  db.queryEach(
      "SELECT a.id, a.code, a.name, a.type, a.subtype, COALESCE(SUM(m.debit), 0), COALESCE(SUM(m.credit), 0) "
      "FROM account a LEFT JOIN speed_account_month m ON m.business_id = a.business_id AND m.account_id = a.id "
      "  AND m.month >= ?2 AND m.month <= ?3 "
      "WHERE a.business_id = ?1 GROUP BY a.id ORDER BY a.code",
      {businessId, firstMonth, lastMonth}, [&](const data::RowCursor& r) {
        at.emplace(std::string(r.text(0)), out.size());
        const auto subtype = r.optText(4);
        out.push_back(BalanceRow{std::string(r.text(1)), std::string(r.text(2)), std::string(r.text(3)),
                                 subtype ? std::optional<std::string>(std::string(*subtype)) : std::nullopt,
                                 r.integer(5), r.integer(6)});
      });
  const auto add = [&](const data::RowCursor& r) {
    if (auto it = at.find(std::string(r.text(0))); it != at.end()) {
      out[it->second].debit += r.integer(1);
      out[it->second].credit += r.integer(2);
    }
  };
  for (const auto& days : {lowerDays, upperDays}) {
    if (!days) continue;
    db.queryEach(
        "SELECT d.account_id, SUM(d.debit), SUM(d.credit) FROM account a CROSS JOIN speed_account_day d "
        "ON d.business_id = a.business_id AND d.account_id = a.id AND d.date >= ?2 AND d.date <= ?3 "
        "WHERE a.business_id = ?1 AND date(d.date, '+0 days') IS d.date GROUP BY d.account_id",
        {businessId, days->first, days->second}, add);
  }
  // Days that are not calendar days are in no month; the day totals' reading counts them by
  // their text, and so does this. They are found through their own index, which the planner
  // would pass over for the key without statistics, reading every day of the business.
  db.queryEach(
      "SELECT d.account_id, SUM(d.debit), SUM(d.credit) FROM speed_account_day d INDEXED BY speed_account_month_odd_days "
      "WHERE d.business_id = ?1 AND date(d.date, '+0 days') IS NOT d.date "
      "AND d.date >= COALESCE(?2, '') AND d.date <= COALESCE(?3, '9999-12-31') GROUP BY d.account_id",
      {businessId, data::optionalValue(from), data::optionalValue(to)}, add);
  return out;
}

}  // namespace kestro::books
