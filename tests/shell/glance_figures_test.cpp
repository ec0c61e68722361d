// The Glance's figures as pure functions: period ranges, money in and out, what is owed and
// when, the attention list and its order, and what a failing input leaves out.
#include <gtest/gtest.h>

#include <sstream>

#include "app/shell/glance_figures.h"
#include "app/shell/glance_inputs.h"
#include "app/shell/glance_layout.h"
#include "app/shell/glance_screen.h"
#include "base/clock.h"
#include "tests/shell/glance_source_fixture.h"

namespace kestro::shell {
namespace {

using nlohmann::json;

// The text has to be a valid instant, because the result is dereferenced without a check; the
// callers pass a date with a time and Z.
std::int64_t at(const char* iso) { return *base::instantMillis(iso); }

TEST(GlanceFigures, PeriodRangesAtMonthEndsAndLeapDays) {
  struct Case {
    const char* period;
    const char* today;
    GlancePeriodRange want;
  };
  // Each range is its first and last day, then the first and last day it is compared with. A month
  // to date is compared with the same days of the month before, cut at that month's end: 31 March
  // gives 28 February, or 29 in 2028. A whole last month is compared with the whole month before
  // it, and 29 February with 28 February a year earlier.
  const Case cases[] = {
      {"month", "2026-03-31", {"2026-03-01", "2026-03-31", "2026-02-01", "2026-02-28"}},
      {"month", "2028-03-31", {"2028-03-01", "2028-03-31", "2028-02-01", "2028-02-29"}},
      {"month", "2026-01-15", {"2026-01-01", "2026-01-15", "2025-12-01", "2025-12-15"}},
      {"lastMonth", "2026-03-31", {"2026-02-01", "2026-02-28", "2026-01-01", "2026-01-31"}},
      {"lastMonth", "2026-01-10", {"2025-12-01", "2025-12-31", "2025-11-01", "2025-11-30"}},
      {"year", "2028-02-29", {"2028-01-01", "2028-02-29", "2027-01-01", "2027-02-28"}},
      {"year", "2026-12-16", {"2026-01-01", "2026-12-16", "2025-01-01", "2025-12-16"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glancePeriodRange(c.period, c.today), c.want) << c.period << " on " << c.today;
  }
  EXPECT_EQ(daysBefore("2026-03-01", 1), "2026-02-28");
  // A negative count goes forward: three days on from 30 December is 2 January of the next year.
  EXPECT_EQ(daysBefore("2026-12-30", -3), "2027-01-02");
  // The first date is the start: 27 February to 2 March is three days in a year that is not a leap
  // year, and swapping the two only changes the sign.
  EXPECT_EQ(daysBetween("2026-02-27", "2026-03-02"), 3);
  EXPECT_EQ(daysBetween("2026-03-02", "2026-02-27"), -3);
}

TEST(GlanceFigures, ComparisonsRoundToTheTenthAndNeedAnEarlierFigure) {
  // With nothing earlier to divide by there is no percentage at all, rather than 0 or 100.
  EXPECT_FALSE(compareFigures(500, 0).changePct.has_value());
  // (1125 - 1000) / 1000 is 12.5%. The next one is -1000 / 3000, which is -33.33 and rounds to
  // -33.3.
  EXPECT_DOUBLE_EQ(*compareFigures(1125, 1000).changePct, 12.5);
  EXPECT_DOUBLE_EQ(*compareFigures(2000, 3000).changePct, -33.3);
  // Against a loss, a smaller loss is a rise.
  EXPECT_DOUBLE_EQ(*compareFigures(-500, -1000).changePct, 50.0);
}

TEST(GlanceFigures, MoneyFlowNetsEachEntrySoATransferIsNeitherInNorOut) {
  // Wednesday 16 December 2026: the weeks start on Mondays 9 November .. 14 December.
  const std::vector<MoneyLine> lines = {
      {"sale", "2026-12-15", 10000, 0},                                   // cash in
      {"transfer", "2026-12-15", 0, 5000}, {"transfer", "2026-12-15", 5000, 0},  // cash to bank
      {"rent", "2026-12-07", 0, 3000},                                    // bank out, the week before
      {"old", "2026-10-01", 9999, 0},                                     // outside the six weeks
  };
  // Lines sharing an id are one entry and are netted before they are counted as in or out.
  const auto weeks = weeklyMoneyFlow(lines, "2026-12-16");
  ASSERT_EQ(weeks.size(), 6u);
  EXPECT_EQ(weeks.front().monday, "2026-11-09");
  EXPECT_EQ(weeks.back().monday, "2026-12-14");
  // Only the sale's 10,000. Counting the transfer line by line would give 15,000 in and 5,000 out.
  EXPECT_EQ(weeks.back().inMinor, 10000);
  EXPECT_EQ(weeks.back().outMinor, 0);
  // Index 4 is the week of Monday 7 December, the last but one.
  EXPECT_EQ(weeks[4].outMinor, 3000);
  std::int64_t all = 0;
  for (const auto& w : weeks) all += w.inMinor + w.outMinor;
  // The 10,000 in and 3,000 out; a larger sum would mean that the October line or the transfer had
  // got in.
  EXPECT_EQ(all, 13000);
}

TEST(GlanceFigures, OldestUnpaidCreditAndItsDueDates) {
  const std::vector<books::LedgerLine> lines = {
      {"a", "2026-01-31", {}, "payroll", 0, 1000},
      {"b", "2026-02-28", {}, "payroll", 0, 1000},
      {"c", "2026-02-10", {}, "owed", 1000, 0},  // pays January's
  };
  // Debits pay off the oldest credit first: the 1,000 paid on 10 February clears January's 1,000,
  // so February's is the oldest left, though the payment is dated before it.
  EXPECT_EQ(oldestUnpaidDate(lines), "2026-02-28");
  // Once the credits are fully paid there is no date, and so nothing that could fall due.
  EXPECT_EQ(oldestUnpaidDate({{"a", "2026-01-31", {}, "x", 0, 1000}, {"c", "2026-02-10", {}, "y", 1000, 0}}), std::nullopt);

  // The due date follows the month of the credit and not its day: the end of February gives 10
  // March. A credit in December has to roll into January of the next year.
  EXPECT_EQ(payrollDueDate("paye", std::string("2026-02-28")), "2026-03-10");
  EXPECT_EQ(payrollDueDate("nssa", std::string("2026-12-31")), "2027-01-10");
  EXPECT_EQ(payrollDueDate("zimdef", std::string("2026-02-10")), "2026-03-30");
  // Category D, like no category at all, gives no date. For C the check is only that a date
  // exists, not which one.
  EXPECT_EQ(vatDueDate(std::string("D"), std::string("2026-02-10")), std::nullopt);
  EXPECT_EQ(vatDueDate(std::nullopt, std::string("2026-02-10")), std::nullopt);
  EXPECT_TRUE(vatDueDate(std::string("C"), std::string("2026-02-10")).has_value());
}

// An owner's inputs on 16 December 2026 with PAYE owed from a run whose credit falls on `creditDate`.
GlanceInputs payeOwed(const std::string& creditDate, std::optional<std::string> vatCategory = std::nullopt) {
  GlanceInputs in;
  in.today = "2026-12-16";
  in.nowMs = at("2026-12-16T08:00:00Z");
  // The balance gives the amount and the ledger below gives the date, from its oldest unpaid
  // credit. The two must agree, here both at 25,000 in credit.
  in.cumulative = std::vector<books::BalanceRow>{{"2300", "PAYE payable", "liability", {}, 0, 25000}};
  in.liabilityLedgers["2300"] = {{"run", creditDate, {}, "payroll", 0, 25000}};
  in.vatCategory = std::move(vatCategory);
  return in;
}

// Returns each match in its order, not only the first, so that a check for one item also catches
// an alert raised twice.
std::vector<AttentionItem> withId(const std::vector<AttentionItem>& items, const std::string& id) {
  std::vector<AttentionItem> out;
  for (const auto& i : items) {
    if (i.id == id) out.push_back(i);
  }
  return out;
}

TEST(GlanceFigures, OwedAlertsBySevenDaysEightDaysAndOneDayLate) {
  // PAYE credited on 30 November falls due on 10 December.
  struct Case {
    const char* today;
    const char* severity;  // "" for no alert
    const char* title;
  };
  // The due date is 10 December, so the 3rd is seven days ahead and alerts, and the 2nd is eight
  // days ahead and does not. The due day itself is still "soon"; "urgent" starts the day after.
  const Case cases[] = {
      {"2026-12-03", "soon", "PAYE and AIDS levy due in 7 days"},
      {"2026-12-02", "", ""},
      {"2026-12-10", "soon", "PAYE and AIDS levy due today"},
      {"2026-12-11", "urgent", "PAYE and AIDS levy is overdue"},
  };
  for (const auto& c : cases) {
    GlanceInputs in = payeOwed("2026-11-30");
    // Only `today` moves from case to case; `nowMs` stays on 16 December, so the wording has to
    // follow the date.
    in.today = c.today;
    const auto items = withId(attentionItems(in), "owed-paye");
    if (std::string(c.severity).empty()) {
      EXPECT_TRUE(items.empty()) << c.today;
      continue;
    }
    ASSERT_EQ(items.size(), 1u) << c.today;
    EXPECT_EQ(items[0].severity, c.severity) << c.today;
    EXPECT_EQ(items[0].title, c.title);
    EXPECT_EQ(items[0].tab, "owed");
  }
  GlanceInputs late = payeOwed("2026-11-30");
  late.today = "2026-12-11";
  // The detail writes the date out in full and the 25,000 cents as $250.00.
  EXPECT_EQ(withId(attentionItems(late), "owed-paye")[0].detail, "$250.00 to ZIMRA was due on 10 December 2026.");
}

TEST(GlanceFigures, VatOwedUnderCategoryDHasNoDateAndNoAlert) {
  GlanceInputs in;
  in.today = "2026-12-16";
  in.nowMs = at("2026-12-16T08:00:00Z");
  in.vatRegistered = true;
  in.vatCategory = "D";
  // The amount owed is real and nearly a year old, so only the missing due date can keep the alert
  // away.
  in.cumulative = std::vector<books::BalanceRow>{{"2100", "VAT output", "liability", {}, 0, 40000}};
  in.liabilityLedgers["2100"] = {{"s", "2026-01-05", {}, "sale", 0, 40000}};
  EXPECT_TRUE(withId(attentionItems(in), "owed-vat").empty());
  const json g = buildGlance(in);
  // Without a date the VAT still has its place in what is coming up, as owed, with a null date
  // that the reader of the figures must allow for.
  ASSERT_EQ(g["tax"]["comingUp"].size(), 1u);
  EXPECT_TRUE(g["tax"]["comingUp"][0]["dueDate"].is_null());
  EXPECT_EQ(g["tax"]["comingUp"][0]["detail"], "Category D, to ZIMRA");
  EXPECT_EQ(g["tax"]["comingUp"][0]["state"], "owed");
}

// An owner's inputs with this year's provisional tax: 10,000.00 estimated, 500.00 paid on
// 5 March, and the year's tax as the books point to it.
GlanceInputs withQpd(const std::string& today, std::vector<payroll::QpdPaymentOn> paid = {{"2026-03-05", 50000}},
                     std::optional<std::int64_t> finalTax = std::nullopt) {
  // The schedule is worked out by payroll::qpdSchedule and not written by hand, so the expected
  // amounts follow its shares. On 10,000.00, QPD1 asks 1,000.00 by its date and QPD2 3,500.00 in
  // all; less the 500.00 paid that leaves 500.00 and 3,000.00.
  GlanceInputs in;
  in.today = today;
  in.nowMs = at((today + "T08:00:00Z").c_str());
  // Present but without rows: the books count as read and show no PAYE or VAT owed, so the
  // provisional tax is the only tax in play.
  in.cumulative = std::vector<books::BalanceRow>{};
  payroll::QpdScheduleInput q;
  q.year = 2026;
  q.currency = "USD";
  q.estimatedTaxMinor = 1000000;
  // Left empty, the schedule has only the estimate to go by; the tests on short payments give it a
  // value.
  q.finalTaxMinor = finalTax;
  q.payments = std::move(paid);
  q.today = today;
  in.qpd = payroll::qpdSchedule(q);
  return in;
}

// Returns a copy, so that it can be called on a temporary result of buildGlance. It stops at the
// first match, so a test that must rule out a second item checks the size of the list itself.
std::optional<json> comingUpOf(const json& g, const std::string& kind) {
  for (const auto& o : g["tax"]["comingUp"]) {
    if (o["kind"] == kind) return o;
  }
  return std::nullopt;
}

TEST(GlanceFigures, TheNextQpdIsOnTheTaxCardAndAlertedFourteenDaysAhead) {
  struct Case {
    const char* today;
    const char* title;  // of "qpd-next", "" for none
    const char* detail;
    const char* label;
    std::int64_t stillToPay;
  };
  // QPD1 falls on 25 March. On the 10th it is 15 days away, so it is on the tax card without an
  // alert; on the 11th it is 14 days away and the alert starts. The amount still to pay is the
  // total asked by that date less what was paid, so it is the same in each of the March cases.
  const Case cases[] = {
      {"2026-03-10", "", "", "QPD, quarter 1", 50000},
      {"2026-03-11", "QPD1 due in 14 days", "$500.00 still to pay by 2026-03-25, on the estimate for the year.",
       "QPD, quarter 1", 50000},
      {"2026-03-24", "QPD1 due in 1 day", "$500.00 still to pay by 2026-03-25, on the estimate for the year.",
       "QPD, quarter 1", 50000},
      {"2026-03-25", "QPD1 due today", "$500.00 still to pay by 2026-03-25, on the estimate for the year.",
       "QPD, quarter 1", 50000},
      {"2026-06-20", "QPD2 due in 5 days", "$3,000.00 still to pay by 2026-06-25, on the estimate for the year.",
       "QPD, quarter 2", 300000},
  };
  for (const auto& c : cases) {
    // Puts the day of the case into the message of any check below that fails, as the checks do
    // not name it themselves.
    SCOPED_TRACE(c.today);
    const GlanceInputs in = withQpd(c.today);
    const auto items = withId(attentionItems(in), "qpd-next");
    if (std::string(c.title).empty()) {
      EXPECT_TRUE(items.empty());
    } else {
      ASSERT_EQ(items.size(), 1u);
      EXPECT_EQ(items[0].severity, "soon");
      EXPECT_EQ(items[0].tab, "taxreports");
      EXPECT_EQ(items[0].title, c.title);
      EXPECT_EQ(items[0].detail, c.detail);
    }
    // Looked up in each case, also the one without an alert: the card shows the next instalment
    // however far off it is.
    const auto qpd = comingUpOf(buildGlance(in), "qpd");
    ASSERT_TRUE(qpd);
    EXPECT_EQ((*qpd)["label"], c.label);
    EXPECT_EQ((*qpd)["detail"], "Provisional income tax");
    EXPECT_EQ((*qpd)["amountMinor"], c.stillToPay);
    EXPECT_EQ((*qpd)["state"], "owed");
  }
  // Paid up to what the date asks: clear, and nothing to alert.
  const GlanceInputs paid = withQpd("2026-06-20", {{"2026-03-20", 350000}});
  EXPECT_TRUE(withId(attentionItems(paid), "qpd-next").empty());
  EXPECT_EQ((*comingUpOf(buildGlance(paid), "qpd"))["state"], "clear");
  // After the last date of the year there is no next instalment.
  EXPECT_FALSE(comingUpOf(buildGlance(withQpd("2026-12-21")), "qpd"));
}

TEST(GlanceFigures, ShortQuarterlyPaymentsAgainstTheFinalTaxNameTheLatestPastDate) {
  // On a final tax of 20,000.00, QPD1 asked 2,000.00 and QPD2 7,000.00 by their dates; 500.00 was paid.
  const auto items = withId(attentionItems(withQpd("2026-07-01", {{"2026-03-05", 50000}}, 2000000)), "qpd-short");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].severity, "soon");
  EXPECT_EQ(items[0].title, "Quarterly payments were short");
  EXPECT_EQ(items[0].detail,
            "Against the tax the computation arrives at, QPD2 was $6,500.00 short. Interest runs from each date it "
            "fell due.");
  // QPD2 falls due today: it is not yet past, so QPD1 is the latest short one.
  EXPECT_NE(withId(attentionItems(withQpd("2026-06-25", {{"2026-03-05", 50000}}, 2000000)), "qpd-short")[0]
                .detail.find("QPD1 was $1,500.00 short"),
            std::string::npos);
  // QPD1 is wholly unpaid but falls due today, so no date is past yet and there is no shortfall to
  // name.
  EXPECT_TRUE(withId(attentionItems(withQpd("2026-03-25", {}, 2000000)), "qpd-short").empty());
  // 7,000.00 paid before the first date covers all that both past dates asked for.
  EXPECT_TRUE(withId(attentionItems(withQpd("2026-07-01", {{"2026-03-01", 700000}}, 2000000)), "qpd-short").empty());
}

TEST(GlanceFigures, AQpdReturnJoinsTheQpdItemAndOneWithoutAnEstimateAddsNothing) {
  GlanceInputs in = withQpd("2026-06-20");
  // A return with no state yet, due on the same day as QPD2. It must not appear as a second item
  // beside the instalment, nor change where that one leads.
  in.returns = std::vector<ReturnDueInput>{{"qpd", "2026-06-25", ""}};
  json g = buildGlance(in);
  EXPECT_EQ(g["tax"]["comingUp"].size(), 1u);
  EXPECT_EQ((*comingUpOf(g, "qpd"))["tab"], "taxreports");
  // Once the return is ready, the same single item takes the return's wording and leads to the
  // returns tab instead of the tax reports.
  in.returns = std::vector<ReturnDueInput>{{"qpd", "2026-06-25", "ready"}};
  g = buildGlance(in);
  ASSERT_EQ(g["tax"]["comingUp"].size(), 1u);
  EXPECT_EQ((*comingUpOf(g, "qpd"))["detail"], "QPD return ready to review and file");
  EXPECT_EQ((*comingUpOf(g, "qpd"))["tab"], "returns");
  // Without the schedule (no financialReports), the return stands on its own.
  in.qpd.reset();
  g = buildGlance(in);
  ASSERT_EQ(g["tax"]["comingUp"].size(), 1u);
  EXPECT_EQ(g["tax"]["comingUp"][0]["label"], "QPD return");
  EXPECT_EQ(g["tax"]["comingUp"][0]["state"], "file");
}

TEST(GlanceFigures, BackupAlerts) {
  struct Case {
    const char* name;
    BackupInput backup;
    const char* id;  // "" for none
    const char* title;
  };
  // A backup input is whether the schedule is on, the last scheduled run, its error and the last
  // download. The newer of run and download is not set against the schedule: a download three days
  // ago is enough with the schedule off. From 6 to 16 December is ten days. An error counts only
  // while the schedule is on.
  const Case cases[] = {
      {"a download three days ago, schedule off", {false, std::nullopt, std::nullopt, "2026-12-13T09:00:00.000Z"}, "", ""},
      {"scheduled and failing, run yesterday",
       {true, "2026-12-15T09:00:00.000Z", "The backup folder is not there.", std::nullopt}, "backup-error",
       "The last scheduled backup failed"},
      {"never, schedule off", {false, std::nullopt, std::nullopt, std::nullopt}, "backup-off", "No backup has been taken yet"},
      {"ten days, schedule on", {true, "2026-12-06T07:00:00.000Z", std::nullopt, std::nullopt}, "backup-old",
       "No backup for 10 days"},
      {"a failure is not counted while the schedule is off", {false, std::nullopt, "old error", "2026-12-15T09:00:00.000Z"}, "", ""},
  };
  for (const auto& c : cases) {
    GlanceInputs in;
    in.today = "2026-12-16";
    in.nowMs = at("2026-12-16T08:00:00Z");
    in.backup = c.backup;
    // No other input is set, so the whole list is checked without a filter: one backup problem
    // must give one alert, and a healthy backup none.
    const auto items = attentionItems(in);
    if (std::string(c.id).empty()) {
      EXPECT_TRUE(items.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(items.size(), 1u) << c.name;
    EXPECT_EQ(items[0].id, c.id) << c.name;
    EXPECT_EQ(items[0].title, c.title) << c.name;
    // Never having had a backup with the schedule off is "soon"; a failed run or an old backup is
    // "urgent".
    EXPECT_EQ(items[0].severity, std::string(c.id) == "backup-off" ? "soon" : "urgent") << c.name;
  }
}

TEST(GlanceFigures, LowStockListsThreeNamesEmptiestFirstThenAndMore) {
  GlanceInputs in;
  in.today = "2026-12-16";
  // Each line is a name, the quantity and the reorder level. Soap is above its level, and Tea has
  // a level of zero, which does not count as low although its quantity is not above it. That
  // leaves four.
  in.stockLines = std::vector<StockLine>{{"Sugar", 4000, 10000}, {"Salt", 1000, 10000}, {"Rice", 9000, 10000},
                                         {"Oil", 2000, 4000},    {"Soap", 50000, 10000}, {"Tea", 0, 0}};
  auto items = withId(attentionItems(in), "stock-low");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "4 products at or below reorder level");
  // Emptiest is measured against the reorder level: Salt 10%, Sugar 40%, Oil 50%, Rice 90%. By
  // quantity alone Oil with 2,000 would come before Sugar with 4,000.
  EXPECT_EQ(items[0].detail, "Salt, Sugar, Oil, and more");
  EXPECT_EQ(items[0].severity, "info");
  // Drops Oil, Soap and Tea. The three that are left are all low and all named, so "and more" must
  // go.
  in.stockLines->resize(3);
  EXPECT_EQ(withId(attentionItems(in), "stock-low")[0].detail, "Salt, Sugar, Rice");
}

TEST(GlanceFigures, UrgentBeforeSoonBeforeInfoKeepingTheOrderOfBuilding) {
  std::vector<AttentionItem> items = {{"a", "info", "", "", ""},   {"b", "soon", "", "", ""}, {"c", "urgent", "", "", ""},
                                      {"d", "soon", "", "", ""},   {"e", "urgent", "", "", ""}};
  // The sort has to be stable: c stays before e and b before d, as they were put in.
  sortAttention(items);
  std::string order;
  for (const auto& i : items) order += i.id;
  EXPECT_EQ(order, "cebda");

  // Built in order: backup (soon) before the disagreeing ledgers (urgent), which still lead.
  GlanceInputs in;
  in.today = "2026-12-16";
  in.nowMs = at("2026-12-16T08:00:00Z");
  // A default input has no backup and no schedule, which raises the "soon" alert.
  in.backup = BackupInput{};
  // The false says that the ledgers disagree and the last figure by how much. It is negative here,
  // and the alert is expected to give the size without the sign.
  in.debtors = AgeingInput{{}, 0, false, -1234};
  const auto built = attentionItems(in);
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(built[0].id, "debtors-disagree");
  EXPECT_EQ(built[0].detail, "They differ by $12.34. Data Health can usually say why.");
  EXPECT_EQ(built[1].id, "backup-off");
}

TEST(GlanceFigures, ExpensesFourLinesAsTheyAreFiveAsThreeAndEverythingElse) {
  auto rows = [](int n) {
    std::vector<books::BalanceRow> r;
    // Amounts rise with the index, 1,000, 2,000 and so on, so the input runs smallest first and
    // the largest-first order in the result has to come from sorting.
    for (int i = 0; i < n; ++i) r.push_back({"6" + std::to_string(100 + i), "Expense " + std::to_string(i), "expense", {}, (i + 1) * 1000, 0});
    return r;
  };
  GlanceInputs in;
  in.today = "2026-12-16";
  in.plBalances = rows(4);
  // An earlier period that was read but has no expenses, so its total is zero and the change
  // further down is null instead of a percentage.
  in.plPrior = rows(0);
  json e = buildGlance(in)["expenses"];
  ASSERT_EQ(e["lines"].size(), 4u);
  EXPECT_EQ(e["lines"][0]["amountMinor"], 4000);
  EXPECT_EQ(e["lines"][3]["amountMinor"], 1000);

  // With five lines the largest three, 5,000, 4,000 and 3,000, keep their names and the other two
  // are added up, so the card still has four lines. With four, grouping would save nothing.
  in.plBalances = rows(5);
  e = buildGlance(in)["expenses"];
  ASSERT_EQ(e["lines"].size(), 4u);
  EXPECT_EQ(e["lines"][2]["amountMinor"], 3000);
  EXPECT_EQ(e["lines"][3]["name"], "Everything else");
  EXPECT_EQ(e["lines"][3]["amountMinor"], 3000);  // 2000 + 1000
  // The total is that of all five lines, 15,000, the same as the four shown add up to.
  EXPECT_EQ(e["total"]["nowMinor"], 15000);
  EXPECT_TRUE(e["total"]["changePct"].is_null());
}

TEST(GlanceFigures, SetupChecklistSaysWhatIsDone) {
  SetupInput s;
  s.fiscalDeviceId = 321;
  s.activeProducts = 1;
  // Being registered puts the VAT step on the list but does not mark it as done.
  s.vatRegistered = true;
  s.activeStaff = 3;
  const auto items = setupChecklist(s);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].detail, "Device 321 is fiscalising with ZIMRA");
  // One product is worded in the singular, three people below in the plural.
  EXPECT_EQ(items[1].detail, "1 product on sale");
  EXPECT_EQ(items[2].id, "vat");
  EXPECT_FALSE(items[2].done);
  EXPECT_FALSE(items[3].done);
  EXPECT_EQ(items[5].detail, "3 people, each with their own login");
  s.vatRegistered = false;
  // Without VAT registration the step is left out, not shown as done, so the positions after it
  // move up by one.
  EXPECT_EQ(setupChecklist(s).size(), 5u);
}

// A source whose every read answers nothing, and whose ageing throws.
class QuietSource : public testing::EmptyGlanceSource {
 public:
  // Serves both customer and supplier ageing, so both fail. The message holds a name and an amount
  // so that the test can show that neither reaches the log.
  AgeingInput ageing(const std::string&, const std::string&) override {
    throw std::runtime_error("Customer Chipo owes $1,234.00");
  }
};

TEST(GlanceFigures, AFailingInputIsNamedOnStderrWithoutItsFiguresAndLeftOut) {
  QuietSource source;
  GlanceInputs in;
  in.today = "2026-12-16";
  in.nowMs = at("2026-12-16T08:00:00Z");
  // Every flag is on, so that no figure can be missing for want of a permission; what is null
  // below is null because its read failed.
  GlanceAccess owner{true, true, true, true, true, true, true, true, true};
  std::ostringstream log;
  gatherGlanceInputs(source, owner, in, log);
  // Compared whole: one line for each failed read, naming the input and nothing of the exception's
  // text. The second line also shows that the first failure did not stop the gathering.
  EXPECT_EQ(log.str(), "Glance: could not read customer ageing.\nGlance: could not read supplier ageing.\n");
  const json g = buildGlance(in);
  EXPECT_TRUE(g["invoices"].is_null());
  EXPECT_TRUE(g["money"].is_null());
  // These do not depend on the ageing, so one failed read must not take them down with it.
  EXPECT_FALSE(g["month"].is_null());
  EXPECT_FALSE(g["cashFlow"].is_null());
  EXPECT_FALSE(g["stock"].is_null());

  // The cards those reads feed say they could not be read; the rest draw as they are, and the
  // attention list claims no all-clear.
  EXPECT_EQ(in.unread, (std::vector<std::string>{"customer ageing", "supplier ageing"}));
  json figures = g;
  // The list of failed reads travels with the figures; the screen uses it to tell a card that
  // failed from one the person may not see, as both are null in the figures.
  figures["unread"] = in.unread;
  GlanceScreenInput screen;
  screen.readAtMs = in.nowMs;
  screen.layout = standardGlanceLayout();
  const json s = glanceScreen(figures, screen);
  for (const char* id : {"invoices", "money"}) {
    ASSERT_TRUE(s["cards"][id].is_object()) << id;
    EXPECT_EQ(s["cards"][id]["value"], "Could not be read") << id;
  }
  EXPECT_NE(s["cards"]["stock"]["value"], "Could not be read");
  // The wording matters only when the list is empty: an empty list after a failed read must not
  // read as if all were well.
  if (s["attention"]["items"].empty()) {
    EXPECT_EQ(s["attention"]["empty"], "Some figures could not be read, so this list may be missing what needs you.");
  }
}

TEST(GlanceFigures, AStockOnlyPersonGetsStockButNoMoneyFigures) {
  QuietSource source;
  GlanceInputs in;
  in.today = "2026-12-16";
  in.nowMs = at("2026-12-16T08:00:00Z");
  GlanceAccess stockOnly;
  // The other flags keep their defaults, apart from the branch set below; the money figures are
  // expected to be null for want of permission.
  stockOnly.stock = true;
  stockOnly.hasBranch = true;
  std::ostringstream log;
  gatherGlanceInputs(source, stockOnly, in, log);
  const json g = buildGlance(in);
  EXPECT_FALSE(g["stock"].is_null());
  for (const char* part : {"today", "month", "expenses", "cashFlow", "invoices", "money", "tax", "trends", "setup", "vat"}) {
    EXPECT_TRUE(g[part].is_null()) << part;
  }
  // The ageing of this source throws whenever it is called, so an empty log proves that it was not
  // asked for, and not merely that its result was hidden.
  EXPECT_TRUE(log.str().empty());
}

}  // namespace
}  // namespace kestro::shell
