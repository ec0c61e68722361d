// The statement checks and the cash flow read the kept entry and flow totals: the same answers
// with them, after a line changed by hand, and with them dropped.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/data/speed_structures.h"
#include "app/state/services.h"
#include "app/state/statements_figures.h"
#include "tests/support/sample_shop.h"
#include "tests/support/test_db.h"

namespace kestro::state {
namespace {

using nlohmann::json;

class StatementSpeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::insertSampleShop(repo);
    s.accounting.ensureChartOfAccounts("biz");
    scope.business = testing::sampleBusiness();
    scope.till = testing::sampleTill();
    scope.stock.businessId = "biz";
    scope.stock.branchId = "branch";
  }

  void post(const std::string& date, const std::string& source, std::vector<books::JournalDraftLine> lines) {
    books::JournalDraft d;
    d.date = date;
    d.memo = source;
    d.source = source;
    d.lines = std::move(lines);
    s.accounting.post(d, "biz", std::string("owner"));
  }

  json answers() {
    json out = json::array();
    for (const auto& c : statementChecksFor(s, scope, "2026-03-01", "2026-03-31", "2026-04-02")) {
      out.push_back({c.id, c.state, c.detail});
    }
    const auto cf = cashFlowStatementFor(s, "biz", "2026-03-01", "2026-03-31");
    out.push_back({cf.net, cf.direct.operatingTotal, cf.indirect.operatingTotal, cf.openingCash, cf.closingCash});
    return out;
  }

  testing::TempDatabase t;
  data::CoreRepository repo{t.db()};
  Services s{t.db()};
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

  const json kept = answers();
  EXPECT_EQ(kept.back()[0], 11250);

  // A line changed by hand: the entry no longer balances and the flow totals no longer agree.
  t.db().run("UPDATE journal_line SET debit = 60500 WHERE debit = 60000");
  const json edited = answers();
  EXPECT_NE(edited, kept);

  for (const char* table : {"speed_entry_net", "speed_flow_day"}) t.db().exec(std::string("DROP TABLE ") + table);
  EXPECT_EQ(answers(), edited);
  data::ensureSpeedStructures(t.db());
  EXPECT_EQ(answers(), edited);
  for (const json& c : edited) {
    if (c[0] == "entries") EXPECT_EQ(c[2], "1 entry does not balance. Open Data Health.");
  }
}

}  // namespace
}  // namespace kestro::state
