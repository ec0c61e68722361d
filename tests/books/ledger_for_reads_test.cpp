// One account's ledger read against the plain statement it must agree with, line for line and
// in the same order, for a busy account and quiet ones, with and without each date bound, in
// each of two businesses that share the chart's codes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/books/accounting_service.h"
#include "tests/books/books_fixture.h"
#include "tests/books/mixed_journals.h"

namespace kestro::books::testing {
namespace {

std::vector<std::string> shown(const std::vector<LedgerLine>& lines) {
  std::vector<std::string> out;
  for (const LedgerLine& l : lines) {
    out.push_back(l.entry_id + " " + l.date + " " + l.memo.value_or("(none)") + " " + l.source + " " +
                  std::to_string(l.debit) + "/" + std::to_string(l.credit));
  }
  return out;
}

// The ledger as one unbounded statement states it.
std::vector<LedgerLine> plainLedger(data::DbHandle& db, const std::string& businessId, const std::string& code,
                                    const std::optional<std::string>& from, const std::optional<std::string>& to) {
  std::vector<LedgerLine> out;
  for (const data::Row& r : db.query(
           "SELECT e.id AS entry_id, e.date, e.memo, e.source, l.debit, l.credit "
           "FROM account a JOIN journal_line l ON l.account_id = a.id "
           "JOIN journal_entry e ON e.id = l.entry_id "
           "WHERE a.business_id = ?1 AND a.code = ?2 AND e.business_id = ?1 "
           "  AND (?3 IS NULL OR e.date >= ?3) AND (?4 IS NULL OR e.date <= ?4) "
           "ORDER BY e.date, e.created_at, e.id, l.rowid",
           {businessId, code, data::optionalValue(from), data::optionalValue(to)})) {
    out.push_back(LedgerLine{r.text("entry_id"), r.text("date"), r.optText("memo"), r.text("source"),
                             r.integer("debit"), r.integer("credit")});
  }
  return out;
}

TEST_F(BooksTest, LedgerOfOneAccountAgreesWithThePlainStatement) {
  addBusiness(db(), "biz-2", "Other Shop");
  books.ensureChartOfAccounts("biz-2");
  postMixedJournals(books, clock, {business, "biz-2"});

  struct Bounds {
    std::optional<std::string> from, to;
  };
  const std::vector<Bounds> bounds = {
      {{}, {}},
      {"2026-02-01", {}},
      {{}, "2026-02-14"},
      {"2026-01-12", "2026-02-23"},
      {"2026-02-12", "2026-02-12"},  // one day holding several entries
      {"2026-03-01", "2026-02-01"},  // the wrong way round: nothing
      {"2027-01-01", {}},
  };
  std::size_t nonEmpty = 0;
  for (const std::string& biz : {business, std::string("biz-2")}) {
    for (const char* code : {"1000", "1010", "1020", "2300", "2320", "9900", "0000"}) {
      for (const Bounds& b : bounds) {
        const auto want = plainLedger(db(), biz, code, b.from, b.to);
        EXPECT_EQ(shown(books.ledgerFor(biz, code, b.from, b.to)), shown(want))
            << biz << " " << code << " " << b.from.value_or("-") << ".." << b.to.value_or("-");
        nonEmpty += want.empty() ? 0 : 1;
      }
    }
  }
  EXPECT_GT(nonEmpty, 40u);  // the fixture holds what the cases read
}

}  // namespace
}  // namespace kestro::books::testing
