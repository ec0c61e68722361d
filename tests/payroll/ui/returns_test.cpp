// The PAYE and NSSA returns: their dates and labels, what TaRMS and NSSA need of each employee,
// insurable earnings, the returns built from posted runs and checked against the books, and
// filing, paying, linking, TaRMS's difference and penalties through the store.
#include <gtest/gtest.h>

#include "app/books/accounting_service.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/payroll/return_position.h"
#include "app/payroll/ui/returns_actions.h"
#include "tests/payroll/ui/payroll_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;
using payroll::ReturnSlip;

// The return is due on the 5th and the payment on the 10th of the month after. December shows the
// year turning over, and February 2024 a leap year's 29th.
TEST(ReturnDates, LabelsRangesAndDueDates) {
  struct Case {
    std::string month, label, first, last, returnBy, payBy;
  };
  const Case cases[] = {
      {"2026-03", "March 2026", "2026-03-01", "2026-03-31", "2026-04-05", "2026-04-10"},
      {"2026-12", "December 2026", "2026-12-01", "2026-12-31", "2027-01-05", "2027-01-10"},
      {"2024-02", "February 2024", "2024-02-01", "2024-02-29", "2024-03-05", "2024-03-10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(payroll::monthLabel(c.month), c.label);
    EXPECT_EQ(payroll::monthRange(c.month), (std::pair{c.first, c.last})) << c.month;
    EXPECT_EQ(payroll::returnDueDates(c.month).returnBy, c.returnBy);
    EXPECT_EQ(payroll::returnDueDates(c.month).payBy, c.payBy);
  }
  // A month is taken only as four digits, a dash and 01 to 12. Anything else answers an empty
  // optional rather than a guessed month.
  for (const char* bad : {"2026-13", "2026-00", "26-03", "2026-3", "", "March"}) {
    EXPECT_FALSE(payroll::monthLabel(bad)) << bad;
    EXPECT_FALSE(payroll::monthRange(bad)) << bad;
  }
  // Stepping back from January must take the year with it.
  EXPECT_EQ(payroll::previousMonth("2026-01"), "2025-12");
}

// An employee with everything both returns ask for, so a test can spoil one detail and see that
// detail alone reported. The TIN is the one left to the caller.
payroll::Employee registered(std::optional<std::string> tin) {
  payroll::Employee e;
  e.name = "Anesu";
  e.nationalId = "63-123456-A-42";
  e.nssaNumber = "N123";
  payroll::EmployeeTarms t;
  t.tin = std::move(tin);
  t.dateOfBirth = "1990-01-01";
  t.maritalStatus = "single";
  e.tarms = t;
  return e;
}

// Each gap names the return it concerns and whether it blocks or merely warns. A blocking gap
// stops that return from being filed, while a warning is shown and lets it through.
TEST(ReturnReadiness, WhatTarmsAndNssaNeed) {
  // Spaces do not count: ten digits written in groups are a full TIN.
  EXPECT_TRUE(payroll::employeeReadiness(registered("1234 567 890")).empty());
  // A TIN that is there but looks wrong warns, whereas a missing one blocks.
  const auto shortTin = payroll::employeeReadiness(registered("12345"));
  ASSERT_EQ(shortTin.size(), 1u);
  EXPECT_EQ(shortTin[0].level, "warns");
  EXPECT_EQ(shortTin[0].text, "The TIN \"12345\" is not ten digits. Check it against TaRMS.");

  payroll::Employee bare;
  bare.name = "Blessing";
  // Level, return and text are joined into one string per gap, so the comparison covers all three
  // and their order.
  std::vector<std::string> texts;
  for (const auto& r : payroll::employeeReadiness(bare)) texts.push_back(r.level + " " + r.ret + ": " + r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "blocks paye: No national ID. TaRMS cannot register an employee without one.",
                       "blocks paye: No TIN. Register them in TaRMS, then type the TIN it gives here.",
                       "warns paye: No date of birth. TaRMS uses it for the elderly person's credit.",
                       "warns paye: No marital status. TaRMS asks for it when registering.",
                       "blocks nssa: No NSSA number, so NSSA cannot credit their contributions.",
                   }));
  bare.nssaExempt = true;
  EXPECT_EQ(payroll::employeeReadiness(bare).size(), 4u);  // exempt: no NSSA number needed
}

// Insurable earnings are basic pay and overtime, held to the ceiling for the periods the slip
// covers, and nil for somebody who pays no NSSA.
TEST(ReturnInsurable, CappedByThePeriodsItPaysFor) {
  ReturnSlip daily;
  daily.basicMinor = 10000;  // five days of 20.00
  daily.nssaEmployeeMinor = 450;
  daily.nssaEmployerMinor = 450;
  // The daily ceiling is counted for the days worked, so the slip's 100.00 for five days stays
  // whole.
  daily.daysWorked = 5;
  daily.nssaCeilingMinor = payroll::nssaCeilingFor(payroll::defaultPayrollRates, "daily");
  EXPECT_EQ(payroll::insurableOf(daily), 10000);

  ReturnSlip monthly;
  monthly.basicMinor = 150000;
  monthly.overtimeMinor = 10000;
  monthly.nssaEmployeeMinor = 3150;
  monthly.nssaCeilingMinor = 70000;
  // 1,500.00 and 100.00 of overtime make 1,600.00, cut to the ceiling of 700.00.
  EXPECT_EQ(payroll::insurableOf(monthly), 70000);
  monthly.nssaCeilingMinor.reset();  // the run's rates could not be read: not capped
  EXPECT_EQ(payroll::insurableOf(monthly), 160000);
  // The contribution is what tells that somebody is liable. At nil the answer is nil, even with
  // 1,600.00 earned and no ceiling set.
  monthly.nssaEmployeeMinor = 0;  // exempt
  EXPECT_EQ(payroll::insurableOf(monthly), 0);
}

// The questions are asked in a fixed order: whether there are lines, whether it is filed, then
// what is left or whether it is ready. So a month without lines has nothing to file even if marked
// filed.
TEST(ReturnStates, FromLinesFilingAndWhatIsLeft) {
  struct Case {
    bool lines, filed;
    std::int64_t left;
    bool ready;
    std::string state;
  };
  // Once filed, readiness no longer matters: the second case is paid though its checks fail. An
  // overpayment of 10.00, left as -1000, is paid too, while a single cent left keeps it at filed.
  const Case cases[] = {
      {false, true, 0, true, "nothing"}, {true, true, 0, false, "paid"},   {true, true, -1000, true, "paid"},
      {true, true, 1, true, "filed"},    {true, false, 0, true, "ready"},  {true, false, 0, false, "attention"},
  };
  for (const Case& c : cases) EXPECT_EQ(payroll::filingState(c.lines, c.filed, c.left, c.ready), c.state);
  EXPECT_EQ(payroll::filingStateText("filed"), "filed, payment still to make");
}

// The difference is what TaRMS worked out less what was deducted. Its sign chooses the accounts,
// and the lines themselves carry positive amounts.
TEST(ReturnLines, TheDifferenceToTarmsAndPenalties) {
  using books::creditLine;
  using books::debitLine;
  // TaRMS asks for 59.04 more than was deducted. PAYE Payable rises by that, and the other side is
  // owed by staff in 1140.
  EXPECT_EQ(payroll::payeDifferenceLines(5904, "recover", "March 2026", false).lines,
            (std::vector<books::JournalDraftLine>{
                debitLine("1140", 5904, "PAYE for March 2026 not deducted, to recover from staff"),
                creditLine("2300", 5904, "PAYE for March 2026 as TaRMS worked it")}));
  // When the business bears it, the debit is a cost in 6010 and nothing is owed by staff.
  EXPECT_EQ(payroll::payeDifferenceLines(5904, "bear", "March 2026", false).lines.front(),
            debitLine("6010", 5904, "PAYE for March 2026 borne for staff"));
  // Here too much was deducted: -500 turns the sides round, so 2300 is debited by 5.00 and staff
  // are owed it in 2330.
  EXPECT_EQ(payroll::payeDifferenceLines(-500, "recover", "March 2026", false).lines,
            (std::vector<books::JournalDraftLine>{
                debitLine("2300", 500, "PAYE for March 2026 deducted above what TaRMS asked"),
                creditLine("2330", 500, "PAYE for March 2026 to refund to staff")}));
  // Nil is refused either way, but the flag tells why: there was no difference at all, or it has
  // been posted and none remains.
  EXPECT_EQ(payroll::payeDifferenceLines(0, "recover", "March 2026", false).error, "There is no difference to post.");
  EXPECT_EQ(payroll::payeDifferenceLines(0, "recover", "March 2026", true).error, "The difference is already posted.");

  // The penalty is a cost in 6125 whichever way it is met. The other side is 2200 when still
  // owing, or the account paid from, and the memo says which.
  EXPECT_EQ(payroll::penaltyLines(1000, "owing", "m").lines,
            (std::vector<books::JournalDraftLine>{debitLine("6125", 1000, "m"),
                                                  creditLine("2200", 1000, "m, not yet paid")}));
  EXPECT_EQ(payroll::penaltyLines(1000, "mobile", "m").lines.back(), creditLine("1020", 1000, "m, paid"));
  EXPECT_EQ(payroll::penaltyLines(0, "bank", "m").error, "Enter an amount above zero.");
  // An unknown way of paying gives an error, not an entry with one side missing.
  EXPECT_TRUE(payroll::penaltyLines(1000, "cheque", "m").error);
}

// Runs the returns through the store's actions, as the screens do, on employees who are fully
// registered. Most tests start from postMarch and then read the return again after each action,
// because its state is worked out anew from the books.
class ReturnsTest : public PayrollTest {
 protected:
  void SetUp() override {
    PayrollTest::SetUp();
    clock.set("2026-05-16T08:00:00.000Z");  // March's returns are due and April's month is past
  }

  // Engaged well before March 2026, so the whole month is payable, and with a TIN that raises no
  // check unless a test passes another.
  std::string addRegistered(const std::string& name, std::int64_t basic, const std::string& tin = "1234567890") {
    payroll::Employee e = registered(tin);
    e.name = name;
    e.basicMinor = basic;
    e.engagedOn = "2020-01-01";
    return payroll().saveEmployee("biz", e, "owner");
  }

  json paye(const std::string& month) { return store->call("payeReturnFor", json::array({month})); }
  json nssa(const std::string& month) { return store->call("nssaReturnFor", json::array({month})); }

  // An empty string means the action succeeded. A refusal that carries no text answers "(no
  // error)", so it cannot pass for a success.
  std::string error(const std::string& action, const json& arg) {
    const json r = store->call(action, json::array({arg}));
    return r.value("ok", false) ? "" : r.value("error", "(no error)");
  }

  // March 2026 posted for two registered employees; answers the payslips' PAYE.
  std::int64_t postMarch() {
    const std::string a = addRegistered("Anesu", 150000);
    const std::string b = addRegistered("Blessing", 60000);
    const json r = post("2026-03-01", "2026-03-31", json::array({line(a), line(b)}));
    // EXPECT, since ASSERT returns without a value and cannot be used in a function that answers
    // one.
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return paye("2026-03")["amountMinor"].get<std::int64_t>();
  }
};

// The payslips' total and what payroll posted to PAYE Payable must agree before a return may be
// filed. Here they agree, and then a journal is added that parts them.
TEST_F(ReturnsTest, APayeReturnFromThePostedRunsAndTheBooks) {
  const std::int64_t payeMinor = postMarch();
  const json p = paye("2026-03");
  EXPECT_EQ(p["state"], "ready");
  const json& ret = p["ret"];
  EXPECT_EQ(ret["label"], "March 2026");
  EXPECT_EQ(ret["due"], (json{{"returnBy", "2026-04-05"}, {"payBy", "2026-04-10"}}));
  ASSERT_EQ(ret["lines"].size(), 2u);
  EXPECT_EQ(ret["lines"][0]["name"], "Anesu");
  EXPECT_EQ(ret["totals"]["payeMinor"], payeMinor);
  EXPECT_EQ(ret["ledgerMinor"], payeMinor);
  EXPECT_EQ(ret["checks"][0]["text"], "2 payslips from posted runs.");
  EXPECT_EQ(p["leftMinor"], payeMinor);

  // A hand journal on PAYE Payable under the payroll's source breaks the tie to the books.
  books::JournalDraft hand;
  hand.date = "2026-03-31";
  hand.memo = "Correction";
  // The source is what makes this entry count: the check compares the payslips with what payroll
  // posted to 2300, so 23.00 under this source shows as a difference.
  hand.source = "payroll";
  hand.lines = {books::debitLine("6010", 2300), books::creditLine("2300", 2300)};
  // Posted through the accounting service on the same database, not through the store, so the next
  // read has to find it in the books.
  books::AccountingService(t.db()).post(hand, "biz", std::string("owner"));
  const json after = paye("2026-03");
  EXPECT_EQ(after["state"], "attention");
  EXPECT_EQ(after["ret"]["checks"][2]["text"], "The payslips come to " + data::formatMinor(payeMinor) +
                                                   " but payroll posted " + data::formatMinor(payeMinor + 2300) +
                                                   " to PAYE Payable this month.");
  // The filing date itself is acceptable. It is the failed check that refuses it.
  EXPECT_EQ(error("markReturnFiled", {{"head", "paye"}, {"month", "2026-03"}, {"filedOn", "2026-04-02"}}),
            "The return is not ready. Clear what the checks show first.");
}

// Two employees with different gaps in one month. Those that block are gathered in one check and
// those that warn in another, each sentence led by the employee's name.
TEST_F(ReturnsTest, WhoBlocksTheReturns) {
  const std::string a = addRegistered("Anesu", 150000, "12345");
  const std::string c = addEmployee("Chipo", 50000, "monthly", /*nssaExempt=*/true);
  ASSERT_TRUE(post("2026-03-01", "2026-03-31", json::array({line(a), line(c)})).value("ok", false));
  const json p = paye("2026-03")["ret"];
  EXPECT_EQ(p["checks"][3]["text"],
            "Chipo: No national ID. TaRMS cannot register an employee without one. "
            "Chipo: No TIN. Register them in TaRMS, then type the TIN it gives here.");
  // Not ok but not blocking: Anesu's short TIN stands here with Chipo's lesser gaps, and alone
  // these would not hold up the return.
  EXPECT_EQ(p["checks"][4], (json{{"id", "details"},
                                  {"ok", false},
                                  {"blocks", false},
                                  {"text",
                                   "Anesu: The TIN \"12345\" is not ten digits. Check it against TaRMS. "
                                   "Chipo: No date of birth. TaRMS uses it for the elderly person's credit. "
                                   "Chipo: No marital status. TaRMS asks for it when registering."}}));
  // The same payslips give a ready NSSA return, since a gap that blocks PAYE has no bearing on it.
  const json n = nssa("2026-03");
  EXPECT_EQ(n["state"], "ready");  // Chipo is exempt, so needs no NSSA number
  EXPECT_EQ(n["ret"]["lines"][1]["insurableMinor"], 0);
  // Paid 1,500.00 but insurable at the ceiling of 700.00.
  EXPECT_EQ(n["ret"]["lines"][0]["insurableMinor"], 70000);
  EXPECT_EQ(n["ret"]["due"], "2026-04-10");
  EXPECT_EQ(n["ret"]["checks"][3]["text"], "Everyone liable has an NSSA number.");
}

// The steps go in order: save what TaRMS shows, then post the difference, and post it once.
// Posting adds to what is left to pay on March's return.
TEST_F(ReturnsTest, TarmsDifferencePostedOnce) {
  const std::int64_t payeMinor = postMarch();
  EXPECT_EQ(error("postTarmsDifference", {{"month", "2026-03"}, {"date", "2026-04-03"}, {"how", "recover"}}),
            "Type in what TaRMS worked out first.");
  // Amounts are whole cents, so a number with a fraction is refused rather than rounded.
  EXPECT_EQ(store->call("saveTarmsPaye", json::array({"2026-03", 1.5}))["error"], "Enter the amount TaRMS shows.");
  EXPECT_EQ(store->call("saveTarmsPaye", json::array({"2026-13", 100}))["error"], "No such month.");
  ASSERT_TRUE(store->call("saveTarmsPaye", json::array({"2026-03", payeMinor + 5904})).value("ok", false));
  EXPECT_EQ(paye("2026-03")["ret"]["tarms"]["differenceMinor"], 5904);

  EXPECT_EQ(error("postTarmsDifference", {{"month", "2026-03"}, {"date", "2099-01-01"}, {"how", "recover"}}),
            "Give a date, not in the future.");
  EXPECT_EQ(error("postTarmsDifference", {{"month", "2026-03"}, {"date", "2026-04-03"}, {"how", "recover"}}), "");
  EXPECT_EQ(balanceOf("1140"), 5904);
  // Recovering it from staff does not lessen what ZIMRA is owed: the posted 59.04 is added to the
  // payslips' PAYE.
  EXPECT_EQ(paye("2026-03")["leftMinor"], payeMinor + 5904);
  // The typed figure is still higher than the payslips, so without a record of the posting this
  // second call would post 59.04 again.
  EXPECT_EQ(error("postTarmsDifference", {{"month", "2026-03"}, {"date", "2026-04-03"}, {"how", "recover"}}),
            "The difference is already posted.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'adjustment'"), 1);
  // The stored difference stays in the liability's month.
  const json liability = paye("2026-03")["liability"];
  // The entry is dated 3 April, yet its amount belongs to March. Sorted by date instead, it would
  // show under April or be left unexplained.
  EXPECT_EQ(liability["rows"], json::array({{{"month", "2026-03"}, {"label", "March 2026"},
                                             {"leftMinor", payeMinor + 5904}}}));
  EXPECT_EQ(liability["unexplainedMinor"], 0);
}

// Takes one return from ready to filed to paid and back, with each refusal tried first so that
// what follows starts from an unchanged return.
TEST_F(ReturnsTest, FilingAndPayingAReturn) {
  const std::int64_t payeMinor = postMarch();
  const json which = {{"head", "paye"}, {"month", "2026-03"}};
  // Joins the head and month to each call's own fields, leaving the shared object as it was.
  auto with = [&](json extra) {
    json a = which;
    a.update(extra);
    return a;
  };
  EXPECT_EQ(error("markReturnFiled", with({{"filedOn", "2099-01-01"}})), "A return cannot be filed in the future.");
  EXPECT_EQ(error("markReturnFiled", with({{"filedOn", "2026-02-30"}})), "Say when it was filed.");
  // The spaces round the reference are trimmed before it is stored, as the next line shows.
  EXPECT_EQ(error("markReturnFiled", with({{"filedOn", "2026-04-02"}, {"reference", "  ACK-1 "}})), "");
  EXPECT_EQ(paye("2026-03")["filing"]["reference"], "ACK-1");
  EXPECT_EQ(paye("2026-03")["state"], "filed");

  // 10.00 more than is left is refused before anything is posted.
  EXPECT_EQ(error("payReturn", with({{"date", "2026-04-08"}, {"amountMinor", payeMinor + 1000}, {"method", "bank"}})),
            "Only " + data::formatMinor(payeMinor) + " is left to pay on this return.");
  EXPECT_EQ(error("payReturn", with({{"date", "2026-04-08"}, {"amountMinor", 100}, {"method", "cheque"}})),
            "Say whether it was paid by cash, bank or mobile money.");
  EXPECT_EQ(error("payReturn", with({{"date", "2099-04-08"}, {"amountMinor", 100}, {"method", "bank"}})),
            "A payment cannot be dated in the future.");
  // None of the three refusals above may leave an entry behind.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'payment'"), 0);

  // Called directly and not through the error helper, because the entry's id is needed to read its
  // memo.
  const json paid = store->call(
      "payReturn", json::array({with({{"date", "2026-04-08"}, {"amountMinor", payeMinor}, {"method", "bank"},
                                      {"reference", "TT-9"}})}));
  ASSERT_TRUE(paid.value("ok", false)) << paid.dump();
  const auto entry = t.db().queryOne("SELECT memo FROM journal_entry WHERE id = ?1", {paid["entryId"].get<std::string>()});
  EXPECT_EQ(entry->text("memo"), "PAYE and AIDS levy paid to ZIMRA for March 2026, TT-9");
  const json p = paye("2026-03");
  // It is paid because it was filed as well as settled in full. The payment was linked to the
  // return as it was posted, so the liability has no row left for March.
  EXPECT_EQ(p["state"], "paid");
  EXPECT_EQ(p["leftMinor"], 0);
  EXPECT_EQ(p["filing"]["paidMinor"], payeMinor);
  EXPECT_EQ(p["filing"]["paidOn"], "2026-04-08");
  EXPECT_TRUE(p["liability"]["rows"].empty());
  EXPECT_EQ(balanceOf("2300"), 0);

  // A penalty leaves what is left to pay alone.
  EXPECT_EQ(error("recordReturnPenalty",
                  with({{"date", "2026-04-20"}, {"amountMinor", 2500}, {"from", "owing"}, {"note", "late"}})),
            "");
  // The penalty sits in 6125 and 2200, away from PAYE Payable, which is why the return stays at
  // nil left while the entry is still listed under it.
  EXPECT_EQ(balanceOf("6125"), 2500);
  EXPECT_EQ(balanceOf("2200"), -2500);
  const json last = paye("2026-03");
  EXPECT_EQ(last["leftMinor"], 0);
  EXPECT_EQ(last["entries"].back()["memo"], "ZIMRA penalty or interest on PAYE for March 2026, late");

  // Un-filing needs no checks.
  EXPECT_EQ(error("markReturnFiled", which), "");
  // Fully paid but no longer filed, so it is ready again: the state asks about filing before it
  // looks at what is left.
  EXPECT_EQ(paye("2026-03")["state"], "ready");
}

// PAYE paid from the bank on a day a signed-off reconciliation covers, recorded late: refused with
// the sign-off named until somebody who may do the accounting confirms it.
TEST_F(ReturnsTest, APaymentDatedIntoASignedOffReconciliationIsPostedOnlyWhenConfirmed) {
  const std::int64_t payeMinor = postMarch();
  // A reconciliation of 1010 as at 30 April, written straight into the table. Any day up to then,
  // such as 8 April, falls under its sign-off.
  t.db().run(
      "INSERT INTO bank_reconciliation (id, business_id, statement_id, account_code, as_at, statement_closing_minor, "
      "ledger_balance_minor, adjusted_minor, difference_minor, completed_at, completed_by) VALUES ('rec', 'biz', "
      "'st', '1010', '2026-04-30', 0, 0, 0, 0, '2026-05-03T08:00:00.000Z', 'manager')");
  json paid{{"head", "paye"}, {"month", "2026-03"}, {"date", "2026-04-08"}, {"amountMinor", payeMinor}, {"method", "bank"}};
  // A refusal may come back as an answer or be thrown, and both are turned into the same text
  // here, so the expectations need not care which.
  const auto payError = [&](const json& given) -> std::string {
    try {
      return error("payReturn", given);
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  const std::string sentence =
      "This is dated 8 Apr 2026, on or before 30 Apr 2026, the date the reconciliation of 1010 Bank was signed off "
      "by Farai on 3 May 2026. Date it after 30 Apr 2026, or have somebody who may do the accounting confirm it, "
      "which breaks that sign-off.";
  EXPECT_EQ(payError(paid), sentence);
  paid["confirmSignedOff"] = true;
  // The confirmation alone is not enough: this user may manage and run payroll but not do the
  // accounting, so the same sentence comes back and nothing is posted.
  logInWith(*store, {"manage", "payroll"});
  EXPECT_EQ(payError(paid), sentence);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'payment'"), 0);
  // The owner may confirm it, and the request is unchanged from the one just refused. Both the
  // right and the confirmation are needed.
  logIn(*store, "owner");
  EXPECT_EQ(payError(paid), "");
  EXPECT_EQ(paye("2026-03")["leftMinor"], 0);
  EXPECT_EQ(balanceOf("1010"), -payeMinor);

  // A penalty paid from the bank the same day meets the same guard and the same confirm.
  json penalty{{"head", "paye"}, {"month", "2026-03"}, {"date", "2026-04-08"}, {"amountMinor", 1500}, {"from", "bank"}};
  const auto penaltyError = [&](const json& given) -> std::string {
    try {
      return error("recordReturnPenalty", given);
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  // Still signed in as the owner, so this refusal is for want of the confirmation, and the bank
  // balance shows that nothing was posted.
  EXPECT_EQ(penaltyError(penalty), sentence);
  EXPECT_EQ(balanceOf("1010"), -payeMinor);
  penalty["confirmSignedOff"] = true;
  EXPECT_EQ(penaltyError(penalty), "");
  // The bank now holds both, the PAYE and the penalty of 15.00.
  EXPECT_EQ(balanceOf("1010"), -payeMinor - 1500);
}

// A payment made under amounts owed reaches the books without being tied to a month. It is offered
// on the return of its own kind and lowers what is left there once linked.
TEST_F(ReturnsTest, LinkingAPaymentMadeUnderAmountsOwed) {
  postMarch();
  const std::int64_t nssaMinor = nssa("2026-03")["amountMinor"].get<std::int64_t>();
  ASSERT_TRUE(store->call("payOwed", json::array({{{"kind", "nssa"}, {"date", "2026-04-09"},
                                                   {"amountMinor", nssaMinor}, {"method", "bank"}}}))
                  .value("ok", false));
  // The return is read again after the payment, as its list of unlinked payments comes from the
  // books.
  const json n = nssa("2026-03");
  ASSERT_EQ(n["unlinked"].size(), 1u);
  EXPECT_TRUE(paye("2026-03")["unlinked"].empty());  // a payment of NSSA is not PAYE's
  const std::string entryId = n["unlinked"][0]["entryId"];
  const json link = {{"head", "nssa"}, {"month", "2026-03"}, {"entryId", entryId}};
  EXPECT_EQ(error("linkReturnPayment", link), "");
  EXPECT_EQ(nssa("2026-03")["leftMinor"], 0);
  // Once linked, the payment cannot be used again, on this return or on another month's. Otherwise
  // one payment could settle two returns.
  EXPECT_EQ(error("linkReturnPayment", link), "That payment is already linked, or is not a payment of this.");
  json elsewhere = link;
  elsewhere["month"] = "2026-02";
  EXPECT_EQ(error("linkReturnPayment", elsewhere), "That payment is already linked, or is not a payment of this.");
  // The two refused links have left no row of their own.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM tax_filing_entry"), 1);
}

// The newest month comes first, with PAYE before NSSA in each, and the QPDs follow by the month
// they are due in. A month without payroll is listed when it is this month or the last.
TEST_F(ReturnsTest, TheOverviewListsEmptyMonthsOnlyWhenRecent) {
  postMarch();
  const json rows = store->call("returnsOverview");
  std::vector<std::string> seen;
  for (const json& r : rows) seen.push_back(r["head"].get<std::string>() + " " + r["month"].get<std::string>() + " " +
                                            r["state"].get<std::string>());
  // February, with nothing posted and neither this month nor last, is not listed.
  // The year's four QPD returns follow; with no estimate set there is nothing to file on them.
  EXPECT_EQ(seen, (std::vector<std::string>{"paye 2026-05 nothing", "nssa 2026-05 nothing", "paye 2026-04 nothing",
                                            "nssa 2026-04 nothing", "paye 2026-03 ready", "nssa 2026-03 ready",
                                            "qpd 2026-03 nothing", "qpd 2026-06 nothing", "qpd 2026-09 nothing",
                                            "qpd 2026-12 nothing"}));
  EXPECT_EQ(rows[0]["note"], "No posted payroll this month");
  // Null rather than nil, as no amount was worked out for the month.
  EXPECT_TRUE(rows[0]["amountMinor"].is_null());
  EXPECT_EQ(rows[4]["due"], "2026-04-05");
  EXPECT_EQ(rows[5]["due"], "2026-04-10");

  // A shorter list than the overview, worked for the day it is given: on 16 May it holds April's
  // two returns and the next QPD, due 25 June.
  const json due = payroll::returnsDue(*store, data::todayLocal(store->clock()));
  ASSERT_EQ(due.size(), 3u);
  EXPECT_EQ(due[0]["state"], "nothing");  // April's
  EXPECT_EQ(due[2], (json{{"head", "qpd"}, {"label", "QPD 2 (25%) 2026"}, {"fileBy", "2026-06-25"}, {"state", ""}}));
  // The day is passed in while the store's clock stays in May, and the month reported moves with
  // it to March.
  EXPECT_EQ(payroll::returnsDue(*store, "2026-04-16")[0],
            (json{{"head", "paye"}, {"label", "March 2026"}, {"fileBy", "2026-04-05"}, {"state", "ready"}}));
}

}  // namespace
}  // namespace kestro::testing
