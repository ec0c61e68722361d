// Provisional tax: the QPD schedule against an estimate and against the year's final tax,
// recording and removing payments with and without a journal, and each quarter's QPD return
// with the ITF 12B behind it and its rows in the returns overview.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/payroll/qpd.h"
#include "app/payroll/qpd_return.h"
#include "app/payroll/ui/returns_screen.h"
#include "app/payroll/return_paper.h"
#include "app/payroll/ui/income_tax_store.h"
#include "tests/payroll/ui/income_tax_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// What is due by each date is a running total, 10%, 35%, 65% and 100% of the estimate, and an
// instalment's own amount is the step from the total before it. On 1,000,000 the second date
// stands at 350,000 and asks 350,000 - 100,000 = 250,000 of its own.
TEST(QpdSchedule, CumulativeDuesAndAPaymentADayLate) {
  payroll::QpdScheduleInput in;
  in.year = 2025;
  in.currency = "USD";
  in.estimatedTaxMinor = 1000000;
  // One day after the first due date, 25 March. It misses the first instalment but still counts
  // towards the second, since what was paid is also a running total up to each date.
  in.payments = {{"2025-03-26", 100000}};
  // After the June date and before the September one, so two instalments are judged and the third
  // stays not_yet_due.
  in.today = "2025-07-01";
  const auto s = payroll::qpdSchedule(in);
  const std::int64_t cumulative[] = {100000, 350000, 650000, 1000000};
  const std::int64_t own[] = {100000, 250000, 300000, 350000};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(s.instalments[i].cumulativeDueMinor, cumulative[i]);
    EXPECT_EQ(s.instalments[i].dueMinor, own[i]);
  }
  EXPECT_EQ(s.instalments[0].dueOn, "2025-03-25");
  // A late payment does not mend the date it missed: nothing had been paid by 25 March, so the
  // whole 100,000 stays short there.
  EXPECT_EQ(s.instalments[0].status, "short");
  EXPECT_EQ(s.instalments[0].shortfallMinor, 100000);
  EXPECT_EQ(s.instalments[1].cumulativePaidMinor, 100000);
  EXPECT_EQ(s.instalments[1].shortfallMinor, 250000);
  EXPECT_EQ(s.instalments[2].status, "not_yet_due");
  // The shortfall to date is that of the latest date passed, not the sum over the dates. Adding
  // 100,000 and 250,000 would count the first instalment twice, as the June total already contains
  // it.
  EXPECT_EQ(s.shortfallToDateMinor, 250000);
  // With no final tax given there is no second comparison at all, rather than one filled with
  // zeros.
  EXPECT_FALSE(s.onFinalLiability);

  // Covered against the estimate but short against what the year came to.
  in.payments = {{"2025-03-20", 100000}, {"2025-06-20", 250000}, {"2025-09-20", 300000}, {"2025-12-19", 350000}};
  // Past the December date, so all four instalments are judged. Each payment above falls before
  // its own date and matches what that date asks.
  in.today = "2026-01-10";
  in.finalTaxMinor = 2000000;
  const auto f = payroll::qpdSchedule(in);
  EXPECT_EQ(f.shortfallToDateMinor, 0);
  // ASSERT, not EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(f.onFinalLiability);
  // The same percentages run over the final tax: 10% of 2,000,000 is 200,000 against 100,000 paid
  // by March, and by December 2,000,000 was due against 1,000,000 paid. The schedule on the
  // estimate is left as it was, with nothing short.
  EXPECT_EQ(f.onFinalLiability->instalments[0].shortfallMinor, 100000);
  EXPECT_EQ(f.onFinalLiability->instalments[3].shortfallMinor, 1000000);
}

// Dates before trading began ask for nothing, but the percentages are not spread again over what
// remains. The December date still stands at 100%, so with no payments it is short by the full
// 1,000,000.
TEST(QpdSchedule, ABusinessThatBeganTradingInOctober) {
  payroll::QpdScheduleInput in;
  in.year = 2025;
  in.estimatedTaxMinor = 1000000;
  in.today = "2026-01-10";
  in.tradingBegan = "2025-10-01";
  const auto s = payroll::qpdSchedule(in);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.instalments[i].status, "before_trading");
    EXPECT_EQ(s.instalments[i].shortfallMinor, 0);
  }
  EXPECT_EQ(s.instalments[3].status, "short");
  EXPECT_EQ(s.instalments[3].shortfallMinor, 1000000);
  // A date of another year does not count.
  in.tradingBegan = "2024-10-01";
  // Trading that began in October 2024 covers the whole of 2025, so the March date is judged like
  // any other and is short with nothing paid.
  EXPECT_EQ(payroll::qpdSchedule(in).instalments[0].status, "short");
}

// Covers the pure helpers: the label's wording, the split of a year's tax into four debts, and the
// journal lines for a payment by each method.
TEST(QpdSchedule, LabelsSplitAndPaymentLines) {
  EXPECT_EQ(payroll::qpdLabel(2026, 2, 25), "QPD 2 (25%) 2026");
  // Amounts that do not divide evenly. The first three shares are rounded to whole cents, 10,000.1
  // to 10,000 and so on, and the last takes what remains: 100,001 - 65,000 = 35,001, where 35%
  // rounded alone would give 35,000 and lose a cent.
  const auto debts = payroll::qpdSplit(100001, 3003);
  EXPECT_EQ(debts[0].label, "QPD1");
  EXPECT_EQ(debts[0].incomeTaxMinor, 10000);
  EXPECT_EQ(debts[1].incomeTaxMinor, 25000);
  EXPECT_EQ(debts[2].incomeTaxMinor, 30000);
  EXPECT_EQ(debts[3].incomeTaxMinor, 35001);
  // The levy is checked by its sum, which is the rule that matters: the four parts must come back
  // to exactly the year's figure.
  EXPECT_EQ(debts[0].aidsLevyMinor + debts[1].aidsLevyMinor + debts[2].aidsLevyMinor + debts[3].aidsLevyMinor, 3003);
  const auto lines = payroll::qpdPaymentLines(5000, "mobile", 2025);
  ASSERT_EQ(lines.size(), 2u);
  // The advance payment goes to 2410 first and the account the money came from second. The method
  // picks that second account, 1020 for mobile money here.
  EXPECT_EQ(lines[0].account_code, "2410");
  EXPECT_EQ(lines[0].memo, "Provisional tax for 2025 paid in advance");
  EXPECT_EQ(lines[1].account_code, "1020");
  EXPECT_EQ(lines[1].memo, "QPD for 2025 paid to ZIMRA");
  // A method with no account behind it gives no lines, so a caller must treat an empty result as a
  // refusal and not post it.
  EXPECT_TRUE(payroll::qpdPaymentLines(5000, "card", 2025).empty());
}

// Builds the paper from hand-made parts, so that every printed line can be compared in order. The
// return's own figures come from the schedule, while the ITF 12B block is typed in and need not
// agree with it.
TEST(QpdReturnPaper, TheQuartersFiguresTheItf12bAndWhatWasPaidTowardsThisDate) {
  payroll::QpdScheduleInput q;
  q.year = 2026;
  q.currency = "USD";
  q.estimatedTaxMinor = 1000000;
  q.today = "2026-06-20";
  // The March payment exactly fills the first date's 100,000, which leaves the April one to count
  // towards the second date's 250,000.
  q.payments = {{"2026-03-01", 100000}, {"2026-04-10", 150000}};
  const payroll::QpdSchedule schedule = payroll::qpdSchedule(q);
  payroll::QpdReturnInput in{2, schedule};
  // Without this flag the return would count as having no estimate, whatever amount the schedule
  // was worked from.
  in.estimateSet = true;
  const payroll::QpdReturn r = payroll::qpdReturn(in);
  payroll::Itf12bReturn itf;
  itf.currency = "USD";
  itf.otherCurrency = "ZWG";
  itf.basis = "The books for January to May 2026, with income, costs and expenses scaled to twelve months.";
  itf.sections = {{"Income", {{"Local turnover", 4000000, 0, std::nullopt, false, std::nullopt},
                              {"Special rates", 0, 0, std::nullopt, false, "No"}}}};
  // Tax 970,000 and levy 29,100 come to 999,100, not the 1,000,000 estimated, which fits the
  // failing estimate check below. The paper prints the four debts from this split: 10% is 97,000
  // and 2,910, shown as $970.00 and $29.10.
  itf.debts = payroll::qpdSplit(970000, 29100);
  itf.traded = true;
  // Failed but not blocking, so it prints as a note and does not stop the return.
  itf.checks = {{"estimate", false, false, "The estimate differs from the return's tax."}};
  // The same two payments as in the schedule, given again as stored rows because the paper lists
  // each with its date. The two lists must agree for the totals and the payment lines to match.
  const std::vector<books::QpdPayment> paid{{"p1", 2026, "USD", "2026-03-01", 100000},
                                            {"p2", 2026, "USD", "2026-04-10", 150000}};
  payroll::ReturnPaperInput paper{"Musa Hardware", "Main", "2000123456", "USD", "2026-06-20"};

  const payroll::Paper p = payroll::qpdReturnPaper(r, itf, std::nullopt, paid, paper);
  EXPECT_EQ(p.title, "QPD 2 (25%) 2026, provisional tax return");
  EXPECT_EQ(p.subtitle, (std::vector<std::string>{"For TaRMS (ITF 12B). Due 25 Jun 2026.", "Business TIN 2000123456"}));
  std::vector<std::pair<std::string, std::string>> lines;
  // Lines without a value are compared as a dash, so a heading or plain sentence cannot be
  // mistaken for a line with an amount.
  for (const auto& l : p.lines) lines.emplace_back(l.label, l.value.value_or("-"));
  // The order is part of what is checked. The amounts follow one another: 3,500.00 due by now less
  // 1,000.00 leaves 2,500.00 for this date, and 1,500.00 paid towards it leaves 1,000.00 to pay at
  // the foot.
  const std::vector<std::pair<std::string, std::string>> want{
      {"Estimated tax for the year, with the AIDS levy", "$10,000.00"},
      {"Due by this date, 35% counted from January", "$3,500.00"},
      {"Less paid at the earlier dates", "$1,000.00"},
      {"This date asks for", "$2,500.00"},
      {"Paid towards it so far", "$1,500.00"},
      {"The return on TaRMS, USD block", "-"},
      {itf.basis, "-"},
      {"Income", "-"},
      {"Local turnover", "$40,000.00"},
      {"Special rates: No", "-"},
      {"Debts", "-"},
      {"QPD1: income tax $970.00, AIDS levy", "$29.10"},
      {"QPD2: income tax $2,425.00, AIDS levy", "$72.75"},
      {"QPD3: income tax $2,910.00, AIDS levy", "$87.30"},
      {"QPD4: income tax $3,395.00, AIDS levy", "$101.85"},
      {"Have you traded during the tax year? YES", "-"},
      {"The ZWG block: nil on every line.", "-"},
      {"Note: The estimate differs from the return's tax.", "-"},
      {"Checks", "-"},
      {"Passed: Built on the year's estimated tax of 10,000.00.", "-"},
      {"Passed: QPD payments in the books equal what their entries hold in Income Tax.", "-"},
      {"Filed and paid", "-"},
      {"Not yet filed", "-"},
      {"Paid 10 Apr 2026", "$1,500.00"},  // the March payment went to the first date
      {"Still to pay", "$1,000.00"},
  };
  EXPECT_EQ(lines, want);
  EXPECT_EQ(p.notes.back(), "Reviewed by: ______________________   Signature: ______________   Date: ____________");

  // The same return and payments with a filing given: the date and reference share one line, in
  // place of the one saying it is not yet filed.
  payroll::TaxFiling filed;
  filed.filedOn = "2026-06-22";
  filed.reference = "ITF-77";
  const payroll::Paper f = payroll::qpdReturnPaper(r, itf, filed, paid, paper);
  EXPECT_TRUE(std::any_of(f.lines.begin(), f.lines.end(),
                          [](const payroll::PaperLine& l) { return l.label == "Filed on 22 Jun 2026, reference ITF-77"; }));
}

// A payment is stored whether or not it is journalled, and only one that names where the money
// came from, in the currency the books are kept in, gets an entry. Removing it must undo exactly
// what recording it did.
TEST_F(IncomeTaxTest, QpdPaymentsPostedOrNotAndRemoved) {
  const auto pay = [&](const std::string& currency, json fields) {
    return act("addQpdPayment", json::array({2026, currency, std::move(fields)}));
  };
  // The fixture's today is 5 March 2026, so this is tomorrow. The next one, 30 February, is in the
  // past but no real day, and both get the same sentence.
  EXPECT_EQ(errorOf(pay("USD", {{"paidOn", "2026-03-06"}, {"amountMinor", 100}})),
            "Give the day it was paid: a real day, not after today.");
  EXPECT_EQ(errorOf(pay("USD", {{"paidOn", "2026-02-30"}, {"amountMinor", 100}})),
            "Give the day it was paid: a real day, not after today.");
  EXPECT_EQ(errorOf(pay("USD", {{"paidOn", "2026-03-01"}, {"amountMinor", -100}})),
            "Enter each amount in whole cents, nil or more.");

  // Naming the bank as the source posts a journal: 2410 is debited and 1010 credited by the same
  // 100,000.
  const json posted = pay("USD", {{"paidOn", "2026-03-01"}, {"amountMinor", 100000}, {"reference", "R1"}, {"paidFrom", "bank"}});
  ASSERT_EQ(errorOf(posted), "");
  EXPECT_EQ(balanceOf("2410"), 100000);
  EXPECT_EQ(balanceOf("1010"), -100000);
  // The entry's id comes back with the payment, and the reference is added to the memo after a
  // comma.
  EXPECT_EQ(t.db().queryOne("SELECT memo FROM journal_entry WHERE id = ?1", {posted["entryId"].get<std::string>()})->text("memo"),
            "Provisional tax (QPD) for 2026, R1");
  // No source named, so the payment is recorded without an entry and its entryId is null.
  const json plain = pay("USD", {{"paidOn", "2026-03-02"}, {"amountMinor", 5000}});
  EXPECT_TRUE(plain["entryId"].is_null());
  // A source is named, yet nothing is posted: the payment is in ZWG, and the QPD schedule still
  // needs the record.
  const json zwg = pay("ZWG", {{"paidOn", "2026-03-02"}, {"amountMinor", 5000}, {"paidFrom", "cash"}});
  EXPECT_TRUE(zwg["entryId"].is_null());
  // Counted before any removal, so that removing the payment without a journal can be shown to
  // post nothing.
  const std::int64_t entries = count("SELECT COUNT(*) AS n FROM journal_entry");

  // Written straight into the table under another business. Removing it must answer as though it
  // did not exist, which holds only if the lookup goes by business as well as by id.
  t.db().run("INSERT INTO qpd_payment (id, business_id, year, currency, paid_on, amount_minor) "
             "VALUES ('theirs', 'other', 2026, 'USD', '2026-01-01', 100)");
  EXPECT_EQ(errorOf(act("removeQpdPayment", json::array({"theirs"}))), "No such payment.");
  EXPECT_EQ(errorOf(act("removeQpdPayment", json::array({plain["id"]}))), "");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), entries);
  // The posted payment is undone by a further entry rather than by deleting the first, which
  // brings 2410 back to nil.
  EXPECT_EQ(errorOf(act("removeQpdPayment", json::array({posted["id"]}))), "");
  EXPECT_EQ(balanceOf("2410"), 0);
  const auto back = t.db().queryOne("SELECT date, memo, reverses_id FROM journal_entry ORDER BY rowid DESC LIMIT 1");
  // The reversal carries the day of removal, and the memo names the payment's own day, so the
  // books of 1 March are left as they stood.
  EXPECT_EQ(back->text("date"), "2026-03-05");
  EXPECT_EQ(back->text("memo"), "Provisional tax payment of 2026-03-01 removed");
  // Of the three payments recorded through the store, the ZWG one is left. The other business's
  // row is still there but is not counted.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM qpd_payment WHERE business_id = 'biz'"), 1);
}

// Finds a check by its id, so these tests do not depend on the checks' order. An unknown id
// answers null, whose text then compares unequal and fails the expectation.
json checkNamed(const json& checks, const std::string& id) {
  for (const auto& c : checks) {
    if (c["id"] == id) return c;
  }
  return nullptr;
}

// With no estimate set there is nothing to work a quarter from, so the return is not ready, its
// overview row says nothing is to be filed, and marking it filed is refused.
TEST_F(IncomeTaxTest, AQuarterWithoutAnEstimateIsNothingToFile) {
  const json q = act("qpdReturnFor", json::array({2026, 2}));
  EXPECT_EQ(q["ret"]["label"], "QPD 2 (25%) 2026");
  EXPECT_FALSE(q["ret"]["ready"].get<bool>());
  EXPECT_EQ(checkNamed(q["ret"]["checks"], "estimate")["text"],
            "No estimate of the year's tax is set. Enter it in the tax computation under Tax Reports.");
  const json rows = act("returnsOverview", json::array());
  // Counted because the loop skips other heads: without the count, an overview with no QPD rows at
  // all would pass.
  int qpds = 0;
  for (const auto& r : rows) {
    if (r["head"] != "qpd") continue;
    ++qpds;
    EXPECT_EQ(r["state"], "nothing");
    EXPECT_EQ(r["note"], "No estimate of the year's tax is set");
  }
  EXPECT_EQ(qpds, 4);
  EXPECT_EQ(errorOf(act("markQpdFiled", json::array({{{"year", 2026}, {"quarter", 1}, {"filedOn", "2026-03-01"}}}))),
            "The return is not ready. Clear what the checks show first.");
  // The quarter is refused by its own message, so a number outside 1 to 4 does not fall through to
  // the readiness check.
  EXPECT_EQ(errorOf(act("markQpdFiled", json::array({{{"year", 2026}, {"quarter", 5}, {"filedOn", "2026-03-01"}}}))),
            "No such QPD.");
}

// Follows one quarter the whole way: the ITF 12B worked from the books, its tax adopted as the
// estimate, the QPD return that estimate makes ready, then filing it and printing it.
TEST_F(IncomeTaxTest, TheFirstQuarterOfTheYearFromTwoMonthsOfBooks) {
  book("2026-01-15", "1000", "4000", 100000, "sale");
  book("2026-02-15", "1000", "4000", 100000, "sale");
  book("2026-02-20", "6100", "1000", 50000);
  book("2026-03-02", "1000", "4000", 999999, "sale");  // this month is not complete, so it is not counted
  const json itf = act("itf12bFor", json::array({2026, 1}));
  EXPECT_EQ(itf["monthsCovered"], 2);
  EXPECT_EQ(itf["basis"], "The books for January to February 2026, with income, costs and expenses scaled to twelve months.");
  const json& turnover = itf["sections"][0]["lines"];
  EXPECT_EQ(turnover[0]["label"], "Turnover excluding VAT (local)");
  // Two sales of 1,000.00 in two months, times 12 / 2, give 12,000.00 a year. The March sale of
  // 9,999.99 would have shown at once had it been counted.
  EXPECT_EQ(turnover[0]["amountMinor"], 1200000);
  EXPECT_EQ(turnover[0]["otherMinor"], 0);
  EXPECT_EQ(turnover[0]["note"], "The 2 months so far, scaled to a year.");
  // 1,500.00 in two months is 9,000.00 a year: tax 2,160.00, levy 64.80.
  EXPECT_EQ(itf["incomeTaxMinor"], 216000);
  EXPECT_EQ(itf["aidsLevyMinor"], 6480);
  EXPECT_EQ(itf["debts"][0]["incomeTaxMinor"], 21600);
  EXPECT_TRUE(itf["traded"].get<bool>());
  EXPECT_TRUE(itf["ready"].get<bool>());
  // A thin basis is pointed out but does not stop the return, which is ready above with this text
  // showing.
  EXPECT_EQ(checkNamed(itf["checks"], "months")["text"],
            "Only 2 months of books stand behind a whole year's estimate. A seasonal business should change the "
            "figures to what it expects.");
  // The check fails as no estimate is set yet to agree with the tax payable. It passes once that
  // tax is adopted below.
  EXPECT_FALSE(checkNamed(itf["checks"], "estimate")["ok"].get<bool>());

  ASSERT_EQ(errorOf(act("adoptQpdEstimate", json::array({2026, itf["taxPayableMinor"]}))), "");
  const json again = act("itf12bFor", json::array({2026, 1}));
  EXPECT_EQ(checkNamed(again["checks"], "estimate")["text"],
            "The tax payable, 2,224.80, is the year's estimate the QPD amounts are worked from.");
  const json q = act("qpdReturnFor", json::array({2026, 1}));
  EXPECT_TRUE(q["ret"]["ready"].get<bool>());
  // 10% of the adopted 222,480.
  EXPECT_EQ(q["ret"]["thisPaymentMinor"], 22248);
  EXPECT_EQ(errorOf(act("adoptQpdEstimate", json::array({2026, -5}))), "That is not an amount.");

  // As the Returns screen opens it: ready to file, and what is left offered for payment.
  const json panel = payroll::qpdReturnPanel(*store->state(), 2026, 1, json::object());
  EXPECT_EQ(panel["heading"], "QPD 1 (10%) 2026");
  // There is no offer to adopt once the estimate is the return's own tax.
  EXPECT_TRUE(panel["itf12b"]["adopt"].is_null());
  EXPECT_EQ(panel["itf12b"]["columns"], (json{"", "USD", "ZWG"}));
  EXPECT_EQ(panel["itf12b"]["debts"][0]["incomeTax"], "216.00");
  EXPECT_EQ(panel["itf12b"]["traded"]["answer"], "YES");
  EXPECT_TRUE(panel["filed"]["mayMark"].get<bool>());
  // Nothing has been paid yet, so the form offers the whole instalment.
  EXPECT_EQ(panel["paid"]["form"]["amountDefault"], "222.48");
  ASSERT_EQ(errorOf(act("markQpdFiled", json::array({{{"year", 2026}, {"quarter", 1}, {"filedOn", "2026-03-04"}, {"reference", "ITF-1"}}}))), "");
  // Guards against a loop that finds no matching row and so checks nothing.
  bool seen = false;
  for (const auto& r : act("returnsOverview", json::array())) {
    // The head is tested first, so a row of another head is passed over before its quarter is
    // read.
    if (r["head"] != "qpd" || r["quarter"] != 1) continue;
    seen = true;
    EXPECT_EQ(r["state"], "filed");
    EXPECT_EQ(r["note"], "Filed 4 Mar 2026, $222.48 still to pay");
  }
  EXPECT_TRUE(seen);

  // Opened on the Returns screen, it prints for review as it now stands.
  const json opened = payroll::returnsView(*store->state(), {{"open", {{"head", "qpd"}, {"month", "2026-03"}}}})["openQpd"];
  EXPECT_EQ(opened["print"]["label"], "Print for review");
  EXPECT_EQ(opened["print"]["jobName"], "QPD 1 (10%) 2026, provisional tax return");
  // The view hands over the finished HTML under print and does not leave the raw paper beside it.
  EXPECT_FALSE(opened.contains("paper"));
  const std::string printed = opened["print"]["html"];
  for (const char* text : {"For TaRMS (ITF 12B). Due 25 Mar 2026.", "Turnover excluding VAT (local)",
                           "Filed on 4 Mar 2026, reference ITF-1", "Still to pay", "Printed 5 Mar 2026."}) {
    EXPECT_NE(printed.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kestro::testing
