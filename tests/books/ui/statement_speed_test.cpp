// The statement checks and the cash flow read the kept entry and flow totals: kept in step with
// the lines as they are posted and changed by hand, and the same answers as without them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/data/speed_structures.h"
#include "app/books/ui/statements_figures.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro::books {
namespace {

using nlohmann::json;

class StatementSpeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::insertSampleShop(repo);
    accounting.ensureChartOfAccounts("biz");
    scope.business = testing::sampleBusiness();
    scope.till = testing::sampleTill();
    scope.stock.businessId = "biz";
    scope.stock.branchId = "branch";
    data::ensureSpeedStructures(t.db());  // as at every start
  }

  // The kept flow totals against the same sums made afresh from the lines.
  json keptFlows() {
    return rowsOf("SELECT date, source, touches, account_id, SUM(debit) AS d, SUM(credit) AS c FROM speed_flow_day "
                  "GROUP BY 1, 2, 3, 4 HAVING d <> 0 OR c <> 0 ORDER BY 1, 2, 3, 4");
  }
  json freshFlows() {
    return rowsOf(
        "SELECT e.date, e.source, k.touches, l.account_id, SUM(l.debit) AS d, SUM(l.credit) AS c FROM (SELECT "
        "l.entry_id, MAX(a.type = 'asset' AND a.code GLOB '10[0-9][0-9]') AS touches FROM journal_line l JOIN "
        "account a ON a.id = l.account_id GROUP BY l.entry_id) k JOIN journal_entry e ON e.id = k.entry_id JOIN "
        "journal_line l ON l.entry_id = k.entry_id GROUP BY 1, 2, 3, 4 HAVING d <> 0 OR c <> 0 ORDER BY 1, 2, 3, 4");
  }
  json rowsOf(const std::string& sql) {
    json out = json::array();
    for (const auto& r : t.db().query(sql)) {
      out.push_back({r.text("date"), r.text("source"), r.integer("touches"), r.text("account_id"), r.integer("d"),
                     r.integer("c")});
    }
    return out;
  }

  void post(const std::string& date, const std::string& source, std::vector<books::JournalDraftLine> lines) {
    books::JournalDraft d;
    d.date = date;
    d.memo = source;
    d.source = source;
    d.lines = std::move(lines);
    accounting.post(d, "biz", std::string("owner"));
  }

  json answers() {
    json out = json::array();
    for (const auto& c : statementChecksFor(t.db(), scope, "2026-03-01", "2026-03-31", "2026-04-02")) {
      out.push_back({c.id, c.state, c.detail});
    }
    const auto cf = cashFlowStatementFor(t.db(), "biz", "2026-03-01", "2026-03-31");
    out.push_back({cf.net, cf.direct.operatingTotal, cf.indirect.operatingTotal, cf.openingCash, cf.closingCash});
    return out;
  }

  testing::TempDatabase t;
  data::CoreRepository repo{t.db()};
  AccountingService accounting{t.db()};
  StatementsScope scope;
};

TEST_F(StatementSpeedTest, KeptTotalsGiveTheSameChecksAndCashFlowAsTheLines) {
  using books::creditLine;
  using books::debitLine;
  post("2026-02-20", "opening", {debitLine("1010", 500000), creditLine("3000", 500000)});
  // The cash line comes last, so the lines before it move across when it arrives.
  post("2026-03-02", "sale", {creditLine("4000", 10000), creditLine("2100", 1500), debitLine("1000", 11500)});
  post("2026-03-03", "purchase", {debitLine("1200", 60000), creditLine("2000", 60000)});
  post("2026-03-04", "depreciation", {debitLine("6200", 1000), creditLine("1510", 1000)});
  post("2026-03-05", "expense", {debitLine("6040", 250), creditLine("1010", 250)});
  post("2026-03-06", "sale", {debitLine("1100", 2300), creditLine("4000", 2000), creditLine("2100", 300)});

  EXPECT_EQ(keptFlows(), freshFlows());
  const json kept = answers();
  EXPECT_EQ(kept.back()[0], 11250);

  // Lines changed by hand: an amount, and the cash line of the expense moved to another account.
  t.db().run("UPDATE journal_line SET debit = 60500 WHERE debit = 60000");
  t.db().run("UPDATE journal_line SET account_id = (SELECT id FROM account WHERE business_id = 'biz' AND code = '2000') "
             "WHERE credit = 250");
  EXPECT_EQ(keptFlows(), freshFlows());
  const json edited = answers();
  for (const json& c : edited) {
    if (c[0] == "entries") {
      EXPECT_EQ(c[2], "1 entry does not balance. Open Data Health.");
    }
  }
  for (const char* table : {"speed_entry_net", "speed_flow_day"}) t.db().exec(std::string("DROP TABLE ") + table);
  EXPECT_EQ(answers(), edited);
}

}  // namespace
}  // namespace kestro::books
