// Tax Setup's payroll sections: percentages read exactly from what is typed, the rates section
// with its warning and what each save sends, and the PAYE table editor (bands, a band added
// before the last, a new date keeping the old table), saved through the store as the page does.
#include <gtest/gtest.h>

#include "app/fiscal/ui/fiscal_screens.h"
#include "app/payroll/tax_setup_payroll.h"
#include "tests/payroll/ui/payroll_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

TEST(TaxSetupPayroll, PercentagesReadExactly) {
  struct Case {
    const char* typed;
    // Empty means the text is refused, which is different from a typed 0.
    std::optional<std::int64_t> bp;
  };
  // A third decimal is rounded half up to a basis point: 4.555 gives 456 and 0.125 gives 13, while
  // 4.5549 stays at 455. Binary floating point cannot hold 4.555 exactly, so a change to parsing
  // through a double could tip such cases the wrong way.
  const Case cases[] = {{"4.5", 450},    {" 3 ", 300},      {"4.55", 455}, {"4.555", 456}, {"4.5549", 455},
                        {"0.125", 13},   {"100", 10000},    {".5", 50},    {"3.", 300},    {"0", 0},
                        {"100.01", {}},  {"101", {}},       {"-1", {}},    {"", {}},       {"1e2", {}},
                        {"4,5", {}},     {"4.5.1", {}},     {".", {}},     {"abc", {}}};
  for (const Case& c : cases) EXPECT_EQ(payroll::typedPercentBp(c.typed), c.bp) << c.typed;
  EXPECT_EQ(payroll::percentField(450), "4.5");
  // The field shows what was stored, not what was typed: 0.125 was saved as 13, so it comes back
  // as 0.13.
  EXPECT_EQ(payroll::percentField(13), "0.13");
  EXPECT_EQ(payroll::percentField(300), "3");
}

class TaxSetupPayrollTest : public PayrollTest {
 protected:
  void SetUp() override {
    PayrollTest::SetUp();
    // Confirmed rates are stamped with this day, and the tests below expect it as 2026-04-16.
    clock.set("2026-04-16T08:00:00.000Z");
  }
  json view(const json& args = json::object()) { return fiscal::taxSetupView(*store->state(), args); }
  // Sends the rates the view parsed, not the typed strings. Only confirm set to true moves the
  // date the rates were checked.
  json saveRates(const json& section, bool confirm) {
    return store->call("savePayrollRates", json::array({section["rates"], confirm}));
  }
};

TEST_F(TaxSetupPayrollTest, RatesTypedAndSaved) {
  const json first = view()["payrollRates"];
  EXPECT_EQ(first["warning"]["heading"], "Check these before anybody is paid on them");
  EXPECT_EQ(first["fields"][0]["value"], "4.5");
  EXPECT_EQ(first["fields"][3]["value"], "") << "no fortnightly ceiling: blank, converted from the monthly one";

  // Money may carry thousands separators, so 1,000.00 becomes 100000 cents, though a comma in a
  // percentage is refused. Spaces around the SSR number are trimmed.
  const json typed{{"nssaEmployeeBp", "4.55"},        {"nssaCeilingMinor", "1,000.00"},
                   {"nssaCeilingWeeklyMinor", "231"}, {"wcifRateBp", "1.25"},
                   {"nssaSsrNumber", " SSR 12 "},     {"payeMethod", "averaging"}};
  const json section = view({{"rates", typed}})["payrollRates"];
  ASSERT_TRUE(section["problem"].is_null()) << section["problem"];
  EXPECT_EQ(section["rates"]["nssaEmployeeBp"], 455);
  // Ceilings left blank are sent as explicit nulls, not as missing keys.
  EXPECT_EQ(section["rates"]["nssaCeilingByFrequency"],
            (json{{"fortnightly", nullptr}, {"weekly", 23100}, {"daily", nullptr}}));
  ASSERT_TRUE(saveRates(section, true).value("ok", false));
  payroll::PayrollRates r = payroll().config("biz");
  EXPECT_EQ(r.nssaEmployeeBp, 455);
  EXPECT_EQ(r.nssaCeilingMinor, 100000);
  EXPECT_EQ(r.nssaCeilingWeeklyMinor, 23100);
  EXPECT_FALSE(r.nssaCeilingDailyMinor);
  EXPECT_EQ(r.wcifRateBp, 125);
  EXPECT_EQ(r.nssaSsrNumber, "SSR 12");
  EXPECT_EQ(r.payeMethod, "averaging");
  EXPECT_EQ(r.ratesConfirmedOn, "2026-04-16");
  const json after = view()["payrollRates"];
  EXPECT_FALSE(after.contains("warning")) << after.dump();
  EXPECT_EQ(after["checked"], "Last checked against the law on 16 Apr 2026.");

  // Blank ceilings are left unset again; a blank or negative WCIF rate means none.
  const json blanks = view({{"rates", {{"nssaCeilingWeeklyMinor", " "}, {"wcifRateBp", "-2"}}}})["payrollRates"];
  ASSERT_TRUE(saveRates(blanks, false).value("ok", false));
  r = payroll().config("biz");
  EXPECT_FALSE(r.nssaCeilingWeeklyMinor);
  EXPECT_FALSE(r.wcifRateBp);
  EXPECT_EQ(r.ratesConfirmedOn, "2026-04-16") << "a plain save keeps the date checked";

  // One bad field makes the whole payload null, so no part of it can be saved. Unlike a
  // percentage, an amount with a third decimal is refused, not rounded.
  const json bad = view({{"rates", {{"aidsLevyBp", "three"}, {"bonusExemptionMinor", "70.005"}}}})["payrollRates"];
  EXPECT_EQ(bad["problem"], "Every rate is a percentage from 0 to 100.");
  EXPECT_TRUE(bad["rates"].is_null());
  EXPECT_EQ(bad["fields"][9]["problem"], "An amount goes to the cent: at most two figures after the point.");
}

TEST_F(TaxSetupPayrollTest, PayeTablesBandsAndEarlierDates) {
  const json shipped = view()["payeTables"];
  EXPECT_EQ(shipped["currency"], "USD");
  EXPECT_EQ(shipped["period"], "monthly");
  EXPECT_EQ(shipped["from"], "2025-01-01");
  EXPECT_TRUE(shipped["earlier"].is_null());
  // Taken from the shipped table so that the index checks follow its length. At least two bands
  // are needed for there to be one before the last.
  const std::size_t n = shipped["rows"].size();
  ASSERT_GE(n, 2u);
  EXPECT_EQ(shipped["rows"][n - 1]["upTo"], "and above");
  EXPECT_EQ(shipped["columns"][1], "Up to (USD)");

  // "Add a band" puts an empty band before the last; a blank limit there stops the save.
  const json added = shipped["addBand"]["bands"];
  ASSERT_EQ(added.size(), n + 1);
  // The new band takes index n - 1 and pushes the old last band, the open-ended one, to index n.
  EXPECT_EQ(added[n - 1], (json{{"upTo", ""}, {"rate", ""}}));
  EXPECT_EQ(added[n], shipped["bands"][n - 1]);
  const json blank = view({{"table", {{"bands", added}}}})["payeTables"];
  EXPECT_TRUE(blank["table"].is_null());
  // Bands are numbered from 1 in messages, so index n - 1 is band n. Its rate is blank as well as
  // its limit, and the rate is what gets reported.
  EXPECT_EQ(blank["problem"], "Band " + std::to_string(n) + ": the rate is a percentage from 0 to 100.");

  // A new table from a new date: two bands, the old table kept for pay before it.
  const json typed{{"currency", "USD"}, {"period", "monthly"}, {"effectiveFrom", "2026-05-01"},
                   {"bands", json::array({{{"upTo", "150.00"}, {"rate", "0"}}, {{"upTo", ""}, {"rate", "22.5"}}})}};
  const json edited = view({{"table", typed}})["payeTables"];
  ASSERT_TRUE(edited["problem"].is_null()) << edited["problem"];
  // A blank limit is accepted on the last band and becomes null, meaning no upper limit.
  EXPECT_EQ(edited["table"]["bands"], (json::array({{{"upToMinor", 15000}, {"rateBp", 0}}, {{"upToMinor", nullptr}, {"rateBp", 2250}}})));
  EXPECT_EQ(edited["earlier"], "Earlier tables kept: 1 Jan 2025.");
  EXPECT_EQ(edited["savedText"], "Saved the USD monthly table from 1 May 2026.");
  ASSERT_TRUE(store->call("savePayeTable", json::array({edited["table"]})).value("ok", false));
  const auto tables = payroll().payeTables("biz");
  // The two dates sit either side of the change: 30 April still gets the old table, and 1 May, the
  // starting day itself, gets the new one.
  const auto old = payroll::payeTableFor(tables, "USD", "monthly", "2026-04-30");
  const auto fresh = payroll::payeTableFor(tables, "USD", "monthly", "2026-05-01");
  ASSERT_TRUE(old && fresh);
  EXPECT_EQ(old->effectiveFrom, "2025-01-01");
  EXPECT_EQ(fresh->bands.size(), 2u);
  // With no date given, the editor opens the latest table, even though the clock stands at 16
  // April and that table starts on 1 May.
  const json reopened = view({{"table", {{"currency", "USD"}, {"period", "monthly"}}}})["payeTables"];
  EXPECT_EQ(reopened["from"], "2026-05-01");
  EXPECT_EQ(reopened["rows"].size(), 2u);
  // Each remove action carries the bands that would be left, in typed form, so they can go
  // straight back in as the view's arguments.
  EXPECT_EQ(reopened["rows"][1]["remove"]["bands"], (json::array({{{"upTo", "150.00"}, {"rate", "0"}}})));
}

}  // namespace
}  // namespace kestro::testing
