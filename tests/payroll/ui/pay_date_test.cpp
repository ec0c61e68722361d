// A run is posted on the day its wages are paid; days worked are read as any typed quantity; and
// books kept in another currency than the US dollar wait for the dollar-set figures to be
// confirmed in it.
#include <gtest/gtest.h>

#include "app/payroll/ui/payroll_screen.h"
#include "tests/payroll/ui/payroll_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The first two tests set the clock, post runs through the store and read the date back from the
// journal entry each run left, with a pay date inside the period, with ones that are refused and
// with none. The other two go through the view and the preview: one types days worked, the other
// changes the currency of the business and shows that saving confirmed rates clears the way.
class PayDateTest : public PayrollTest {
 protected:
  // The period is fixed at December 2026. The pay date is JSON so that null can be sent as the
  // fifth argument.
  json postOn(const json& payDate, const json& lines) {
    return store->call("postPayrollRun", json::array({"2026-12-01", "2026-12-31", lines, "monthly", payDate}));
  }
  void setBusinessCurrency(const std::string& currency) {
    t.db().run("UPDATE business SET base_currency = ?1 WHERE id = 'biz'", {currency});
    // The row was changed directly in the database, so the store loads its context again to work
    // in the new currency.
    store->reloadContext();
  }
  // Needs the answer of a post that succeeded: a refusal has no entryId to look up, so callers
  // assert ok first.
  std::string entryDate(const json& posted) {
    return t.db().queryOne("SELECT date FROM journal_entry WHERE id = ?1", {posted["entryId"].get<std::string>()})
        ->text("date");
  }
};

TEST_F(PayDateTest, TheRunIsPostedOnItsPayDate) {
  // December's run, worked out on the 17th and paid on the 25th.
  clock.set("2026-12-17T08:00:00.000Z");
  struct Case {
    const char* name;
    json payDate;
    std::string dated;  // "" when refused
    std::string error;
  };
  // The refused dates come first because the accepted one uses up December: after it, another
  // monthly run for the period would be turned away as already run.
  const Case cases[] = {
      {"after the period", "2027-01-02", "",
       "The wages are paid within the period, from 1 Dec 2026 to 31 Dec 2026. Choose a pay date between them."},
      {"no day at all", "2026-12-32", "", "Give the day the wages are paid."},
      {"the 25th", "2026-12-25", "2026-12-25", ""},
  };
  const std::string a = addEmployee("Anesu", 150000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json r = postOn(c.payDate, json::array({line(a)}));
    if (c.dated.empty()) {
      EXPECT_EQ(r["error"], c.error);
      continue;
    }
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(entryDate(r), c.dated);
    // Net pay is owed from the pay date: the wages can be recorded as paid on it.
    EXPECT_EQ(t.db()
                  .queryOne("SELECT MIN(e.date) AS d FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id "
                            "JOIN account a ON a.id = l.account_id WHERE a.code = '2330' AND l.credit > 0")
                  ->text("d"),
              "2026-12-25");
  }
  // The view offers the clock's day, the 17th, and not the 25th on which the run was posted.
  EXPECT_EQ(payroll::payrollView(*store->state(), {{"start", "2026-12-01"}, {"end", "2026-12-31"}})["payDate"],
            "2026-12-17");
}

// On 17 December the December period is still open, so its run is dated that day; the week to 29
// November is already over, so its run is dated the 29th. The first sends null as the pay date,
// the second leaves the argument out.
TEST_F(PayDateTest, WithoutAPayDateARunIsPostedTodayOrOnItsLastDay) {
  clock.set("2026-12-17T08:00:00.000Z");
  const std::string a = addEmployee("Anesu", 150000);
  const std::string w = addEmployee("Wadzanai", 20000, "weekly");
  const json december = postOn(nullptr, json::array({line(a)}));
  ASSERT_EQ(december["ok"], true) << december.dump();
  EXPECT_EQ(entryDate(december), "2026-12-17");
  const json week = post("2026-11-23", "2026-11-29", json::array({line(w)}), "weekly");
  ASSERT_EQ(week["ok"], true) << week.dump();
  EXPECT_EQ(entryDate(week), "2026-11-29");
}

TEST_F(PayDateTest, DaysWorkedAreReadAsAQuantity) {
  const std::string c = addEmployee("Chipo", 2000, "daily");
  struct Case {
    const char* typed;
    json days;  // as sent to the run; null when refused
  };
  // Part days are rounded to whole ones, 2.5 to 3 and 0.4 to 0, and spaces around the number do no
  // harm. A comma is refused, so 2,5 cannot pass for 25.
  const Case cases[] = {{"2.5", 3}, {"2", 2}, {"0.4", 0}, {" 3 ", 3}, {"2,5", nullptr}, {"25", 25}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    const json v = payroll::payrollView(*store->state(),
                                        {{"frequency", "daily"}, {"start", "2026-03-02"}, {"end", "2026-03-31"},
                                         {"entries", {{c, {{"daysWorked", k.typed}}}}}, {"calculate", true}});
    const json& lines = v["result"]["lines"];
    // The employee keeps a line in the result even when the typed days are refused; the refusal
    // shows among the problems.
    ASSERT_EQ(lines.size(), 1u) << v["result"].dump();
    if (k.days.is_null()) {
      EXPECT_FALSE(v["result"]["problems"].empty()) << v["result"].dump();
    } else {
      EXPECT_EQ(lines[0]["extra"]["daysWorked"], k.days);
    }
  }
}

// The rate 53/2 is 26.5 ZWG to the dollar, so $700.00 becomes ZWG 18,550.00, the figure in the
// sentence and the 1855000 cents saved as confirmed.
TEST_F(PayDateTest, BooksInZwgWaitForTheDollarFiguresToBeConfirmed) {
  setBusinessCurrency("ZWG");
  t.db().run(
      "INSERT INTO fx_rate (id, business_id, from_currency, to_currency, numerator, denominator, effective_from, "
      "created_at) VALUES ('r1', 'biz', 'USD', 'ZWG', 53, 2, '2026-01-01', '2026-01-01T00:00:00.000Z')");
  const std::string a = addEmployee("Anesu", 150000);
  const json p = preview("2026-03-01", "2026-03-31", json::array({line(a)}));
  const std::string sentence =
      "The books are kept in ZWG, but the NSSA ceiling and the tax-free bonus are set in US dollars. Confirm the "
      "NSSA ceiling for a month and the bonus free of tax, for the year, in ZWG under Tax Setup, Payroll rates, "
      "before anybody is paid. At today's rate, the authority's $700.00 ceiling is ZWG 18,550.00 and its $700.00 "
      "bonus is ZWG 18,550.00.";
  ASSERT_FALSE(p["problems"].empty());
  EXPECT_EQ(p["problems"][0], sentence);
  // Only the start is compared, as the refusal may go on with further problems.
  EXPECT_EQ(postRefusal("2026-03-01", "2026-03-31", json::array({line(a)})).substr(0, sentence.size()), sentence);

  payroll::PayrollRates rates = payroll().config("biz");
  rates.nssaCeilingMinor = 1855000;
  rates.bonusExemptionMinor = 1855000;
  rates.ratesConfirmedOn = "2026-03-05";
  payroll().saveConfig("biz", rates, "owner");
  const json after = preview("2026-03-01", "2026-03-31", json::array({line(a)}));
  EXPECT_EQ(after["problems"].dump().find("US dollars"), std::string::npos);
}

}  // namespace
}  // namespace kestro::testing
