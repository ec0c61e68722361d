#include "app/books/ledger_sums.h"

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

}  // namespace kestro::books
