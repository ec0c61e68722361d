// Income tax of a year from the books: the computation worked both ways through the store on a
// real database, posting the tax once, reversing it, setting the assessment against it, and the
// year's inputs and adjustments, which take whole cents and only the open business's rows.
#include <gtest/gtest.h>

#include "app/payroll/income_tax.h"
#include "app/payroll/ui/income_tax_store.h"
#include "tests/payroll/ui/income_tax_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Drives the income tax actions through the store on a real database and checks the answers, the
// ledger balances, the stored rows and the audit trail; two tests call the plain rules directly. A
// test books a year's trade, saves the year's inputs, and then computes, posts, reverses or
// assesses. The computation works the income out twice, from the profit and directly, and posting
// depends on the two agreeing. Amounts are whole cents. lineAmount() and its companion below look
// a line up by its exact label.
std::int64_t lineAmount(const json& lines, const std::string& label) {
  for (const auto& l : lines) {
    if (l["label"] == label) return l["amountMinor"].get<std::int64_t>();
  }
  ADD_FAILURE() << "no line " << label;
  return 0;
}

// A line without a note gives an empty string, while a line that is not there gives "(no line)",
// so a missing line cannot pass for one with nothing to say.
std::string lineNote(const json& lines, const std::string& label) {
  for (const auto& l : lines) {
    if (l["label"] == label) return l["note"].is_string() ? l["note"].get<std::string>() : "";
  }
  return "(no line)";
}

TEST(IncomeTaxRules, LegalFormsTreatmentsAndDepreciationAccounts) {
  EXPECT_TRUE(payroll::paysOwnIncomeTax(std::string("company")));
  EXPECT_TRUE(payroll::paysOwnIncomeTax(std::string("pbc")));
  EXPECT_FALSE(payroll::paysOwnIncomeTax(std::string("sole_trader")));
  // A business that has not said what it is does not count as paying its own tax, which is why
  // posting is refused until the form is set.
  EXPECT_FALSE(payroll::paysOwnIncomeTax(std::nullopt));
  EXPECT_EQ(payroll::legalFormLabel("pbc"), "Private business corporation");
  EXPECT_EQ(payroll::taxTreatmentsFor("income").size(), 2u);
  EXPECT_TRUE(payroll::taxTreatmentsFor("asset").empty());
  struct Case {
    const char *code, *name, *type;
    bool depreciation;
  };
  // The word is found in any letter case and anywhere in the name. An expense, a cost of sales or
  // an empty type qualifies, but an asset does not, so accumulated depreciation on the balance
  // sheet stays out.
  const Case cases[] = {{"6200", "Depreciation", "expense", true},
                        {"6210", "Motor vehicle DEPRECIATION", "expense", true},
                        {"5100", "Depreciation of plant", "cost_of_sales", true},
                        {"6211", "depreciation", "", true},
                        {"1510", "Accumulated depreciation", "asset", false},
                        {"6100", "Telephone", "expense", false}};
  for (const Case& c : cases) EXPECT_EQ(payroll::isDepreciationAccount(c.code, c.name, c.type), c.depreciation) << c.name;
}

TEST(IncomeTaxRules, AutomaticAdjustmentsFromTheAccounts) {
  auto account = [](std::string code, std::string name, std::string type, std::optional<std::string> treatment) {
    books::Account a;
    a.code = std::move(code);
    a.name = std::move(name);
    a.type = std::move(type);
    a.tax_treatment = std::move(treatment);
    return a;
  };
  // Two accounts carry no treatment and are picked up all the same: the gain and the loss on
  // disposal. Depreciation and Income Tax Expense are marked not deductible, yet must not appear
  // in the list.
  const std::vector<books::Account> accounts = {
      account("4200", "Gain on Disposal of Assets", "income", std::nullopt),
      account("6140", "Fines", "expense", std::string("not_deductible")),
      account("6300", "Loss on Disposal of Assets", "expense", std::nullopt),
      account("6150", "Entertainment", "expense", std::string("not_deductible")),
      account("6200", "Depreciation", "expense", std::string("not_deductible")),
      account("9900", "Income Tax Expense", "expense", std::string("not_deductible"))};
  // The last two figures are debit and credit. Entertainment stands in credit by 400, the opposite
  // of a normal expense.
  const std::vector<books::BalanceRow> balances = {{"4200", "Gain on Disposal of Assets", "income", {}, 0, 5000},
                                                   {"6140", "Fines", "expense", {}, 1200, 0},
                                                   {"6300", "Loss on Disposal of Assets", "expense", {}, 300, 0},
                                                   {"6150", "Entertainment", "expense", {}, 0, 400},
                                                   {"6200", "Depreciation", "expense", {}, 900, 0},
                                                   {"9900", "Income Tax Expense", "expense", {}, 700, 0}};
  const auto list = payroll::taxAdjustmentsFromAccounts(accounts, balances);
  // Four of the six accounts remain. Depreciation on 6200 has its own add-back in the computation,
  // so listing it here as well would count it twice.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "account:4200");
  EXPECT_EQ(list[0].description, "Gain on Disposal of Assets, account 4200, exempt income");
  EXPECT_EQ(list[0].effect, "deduct");
  EXPECT_EQ(list[0].amountMinor, 5000);
  EXPECT_EQ(list[1].description, "Fines, account 6140, marked not deductible");
  EXPECT_EQ(list[1].effect, "add_back");
  EXPECT_EQ(list[2].description, "Loss on Disposal of Assets, account 6300, capital, not deducted");
  EXPECT_EQ(list[3].description, "Entertainment, account 6150, marked not deductible, in credit");
  // An expense in credit has raised the profit, so the effect turns round to a deduction and the
  // amount stays positive.
  EXPECT_EQ(list[3].effect, "deduct");
  EXPECT_EQ(list[3].amountMinor, 400);
}

TEST_F(IncomeTaxTest, TheYearWorkedBothWaysWithLossRelief) {
  struct Case {
    const char* name;
    std::int64_t sales, costs, lossBroughtForward;
    std::int64_t taxable, tax, levy, total, carriedForward;
    const char* note;  // of the loss brought forward line
  };
  // The first case is 24% of 10000.00, then 3% of that tax as levy: 2400.00 + 72.00. In the
  // second, this year's loss of 500.00 joins the 1000.00 brought forward to make 1500.00. In the
  // third, income of 800.00 uses up part of the loss and leaves 200.00.
  const Case cases[] = {
      {"taxable income 10000.00", 1000000, 0, 0, 1000000, 240000, 7200, 247200, 0, ""},
      {"a loss on top of a loss", 0, 50000, 100000, 0, 0, 0, 0, 150000,
       "1000.00 of the loss is not relieved this year and carries forward."},
      {"income below the loss", 80000, 0, 100000, 0, 0, 0, 0, 20000,
       "200.00 of the loss is not relieved this year and carries forward."},
  };
  // The cases share one database, so each takes a year of its own, from 2017 on, to keep its
  // figures apart from the others.
  int year = 2016;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++year;
    trade(year, c.sales, c.costs);
    if (c.lossBroughtForward) {
      ASSERT_EQ(errorOf(act("saveTaxYear", json::array({year, "USD", {{"lossBroughtForwardMinor", c.lossBroughtForward}}}))),
                "");
    }
    const json r = computation(year);
    const json& k = r["computation"];
    EXPECT_EQ(k["taxableIncomeMinor"], c.taxable);
    EXPECT_EQ(k["taxChargeableMinor"], c.tax);
    EXPECT_EQ(k["aidsLevyMinor"], c.levy);
    EXPECT_EQ(k["totalTaxMinor"], c.total);
    EXPECT_EQ(k["lossCarriedForwardMinor"], c.carriedForward);
    if (c.lossBroughtForward) {
      // The note speaks only of the loss brought forward. In the second case it says 1000.00
      // although 1500.00 is carried forward, because the other 500.00 arose this year.
      EXPECT_EQ(lineNote(k["lines"], "Less: assessed loss brought forward"), c.note);
    }
    // Both methods reach the same income on plain books.
    EXPECT_TRUE(r["methodsAgree"].get<bool>());
    // Compared before loss relief, so a loss brought forward has no part in whether the methods
    // agree.
    EXPECT_EQ(r["direct"]["incomeBeforeLossReliefMinor"], k["incomeBeforeLossReliefMinor"]);
  }
}

TEST_F(IncomeTaxTest, ZwgBooksWithAUsdComputationHaveNoDirectMethodOrAutomaticAdjustments) {
  setBusiness("base_currency", "ZWG");
  trade(2025, 500000);
  book("2025-08-01", "6300", "1000", 10000);  // a capital loss, which the ZWG computation adds back
  const json usd = computation(2025, "USD");
  EXPECT_TRUE(usd["direct"].is_null());
  // With no direct method there is nothing to disagree with, so agreement is reported as true and
  // not as unknown.
  EXPECT_TRUE(usd["methodsAgree"].get<bool>());
  for (const auto& l : usd["computation"]["lines"]) EXPECT_EQ(l["label"].get<std::string>().find("account 6300"), std::string::npos);
  const json zwg = computation(2025, "ZWG");
  EXPECT_FALSE(zwg["direct"].is_null());
  EXPECT_EQ(lineAmount(zwg["computation"]["lines"],
                       "Add: Loss on Disposal of Assets, account 6300, capital, not deducted"),
            10000);
  EXPECT_TRUE(zwg["methodsAgree"].get<bool>());
}

// Account 6210 is depreciation by name, but only 6200 is added back to the profit. Profit is
// 10000.00 - 200.00 - 300.00 = 9500.00, which the indirect method raises to 9700.00. The direct
// method deducts neither charge and stays at 10000.00, so they differ by the 300.00 on 6210.
TEST_F(IncomeTaxTest, DepreciationOffAccount6200MakesTheMethodsDisagreeByIt) {
  setBusiness("legal_form", "company");
  ASSERT_EQ(errorOf(act("addAccount", json::array({{{"code", "6210"}, {"name", "Motor vehicle depreciation"}, {"type", "expense"}}}))), "");
  trade(2025, 1000000);
  book("2025-09-30", "6200", "1510", 20000);
  book("2025-09-30", "6210", "1510", 30000);
  const json r = computation(2025);
  EXPECT_FALSE(r["methodsAgree"].get<bool>());
  EXPECT_EQ(r["booksDepreciationMinor"], 50000);
  EXPECT_EQ(r["addedBackDepreciationMinor"], 20000);
  EXPECT_EQ(r["direct"]["incomeBeforeLossReliefMinor"].get<std::int64_t>() -
                r["computation"]["incomeBeforeLossReliefMinor"].get<std::int64_t>(),
            30000);
  EXPECT_EQ(errorOf(act("postIncomeTax", json::array({{{"year", 2025}, {"currency", "USD"}}}))),
            "The direct and the indirect methods do not agree yet, so the tax is not posted. Settle the difference first.");
}

// Each step removes one obstacle and meets the next, so the order matters: the form comes first,
// then the year, the amount and the account. Every refusal must leave the books untouched, which
// the two counts at the end confirm.
TEST_F(IncomeTaxTest, PostingIsRefusedUntilItMayBeMade) {
  trade(2025, 1000000);
  trade(2026, 1000000);
  const json last = json::array({{{"year", 2025}, {"currency", "USD"}}});
  EXPECT_EQ(errorOf(act("postIncomeTax", last)),
            "Say what the business is first, under Business Settings: a company or a private business corporation "
            "pays tax itself.");
  setBusiness("legal_form", "sole_trader");
  EXPECT_EQ(errorOf(act("postIncomeTax", last)),
            "A sole trader's or partnership's business income is taxed on the owner or each partner, so no tax is "
            "posted to the business's books.");
  setBusiness("legal_form", "company");
  EXPECT_EQ(errorOf(act("postIncomeTax", json::array({{{"year", 2026}, {"currency", "USD"}}}))),
            "The 2026 year is not over yet. Post its tax once 31 December has passed, when the year's figures are "
            "final.");
  // Nothing was traded in 2024, so its tax is nil and there is nothing to journal.
  EXPECT_EQ(errorOf(act("postIncomeTax", json::array({{{"year", 2024}, {"currency", "USD"}}}))),
            "There is no tax for the year to post.");
  // The code alone is not enough: account 9900 must also still bear the expected name, or the tax
  // would land in an account now used for something else.
  t.db().run("UPDATE account SET name = 'Dividends' WHERE business_id = 'biz' AND code = '9900'");
  EXPECT_EQ(errorOf(act("postIncomeTax", last)),
            "Account 9900 is not Income Tax Expense in this chart, so the tax was not posted. Open the Chart of "
            "Accounts.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM tax_provision"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'income_tax'"), 0);
}

TEST_F(IncomeTaxTest, PostedOnceReversedAndPostedAgainThenAssessed) {
  setBusiness("legal_form", "company");
  trade(2025, 1000000);
  // The instalments already paid are stored with the posting but do not reduce it: the full
  // 2472.00 is still posted below.
  ASSERT_EQ(errorOf(act("saveTaxYear", json::array({2025, "USD", {{"qpdsPaidMinor", 100000}}}))), "");
  const json year = json::array({{{"year", 2025}, {"currency", "USD"}}});
  const json posted = act("postIncomeTax", year);
  ASSERT_EQ(errorOf(posted), "");
  EXPECT_EQ(posted["totalMinor"], 247200);
  EXPECT_EQ(posted["date"], "2025-12-31");
  EXPECT_TRUE(posted["datedToday"].is_null());
  EXPECT_EQ(balanceOf("9900"), 247200);
  // balanceOf() is positive for a debit, so the tax owed shows as a negative figure that mirrors
  // the expense.
  EXPECT_EQ(balanceOf("2410"), -247200);
  const auto row = t.db().queryOne("SELECT * FROM tax_provision");
  EXPECT_EQ(row->text("legal_form"), "company");
  EXPECT_EQ(row->integer("direct_minor"), 1000000);
  EXPECT_EQ(row->integer("tax_minor"), 240000);
  EXPECT_EQ(row->integer("levy_minor"), 7200);
  EXPECT_EQ(row->integer("qpds_minor"), 100000);
  EXPECT_EQ(row->text("posted_by"), "owner");
  EXPECT_EQ(auditOf("postIncomeTax").back().detail, "Posted 2025 income tax of 2472.00 USD, dated 2025-12-31");

  // The second click finds the posting inside its own transaction and posts nothing.
  EXPECT_EQ(errorOf(act("postIncomeTax", year)), "The 2025 tax is already posted. Reverse it first to post it again.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'income_tax'"), 1);

  // The reason is trimmed before it is judged, and the single letter that remains is too short.
  EXPECT_EQ(errorOf(act("reverseIncomeTax", json::array({{{"year", 2025}, {"currency", "USD"}, {"reason", " x "}}}))),
            "Say why it is being corrected. The reason is kept with it in the audit trail.");
  ASSERT_EQ(errorOf(act("reverseIncomeTax", json::array({{{"year", 2025}, {"currency", "USD"}, {"reason", "Wrong rate"}}}))), "");
  EXPECT_EQ(balanceOf("9900"), 0);
  EXPECT_EQ(auditOf("reverseIncomeTax").back().detail, "Reversed the 2025 income tax: \"Wrong rate\"");
  // Once reversed, the posting no longer counts as posted, so a second reversal finds nothing to
  // undo.
  EXPECT_EQ(errorOf(act("reverseIncomeTax", json::array({{{"year", 2025}, {"currency", "USD"}, {"reason", "Again"}}}))),
            "No 2025 tax is posted.");

  ASSERT_EQ(errorOf(act("postIncomeTax", year)), "");
  // The reversed provision keeps its row and the new posting adds another, so code reading this
  // table must expect more than one row for a year.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM tax_provision"), 2);
  const json assess = json::array({{{"year", 2025}, {"currency", "USD"}, {"assessedMinor", 257200}, {"assessedOn", "2026-03-01"}}});
  // 6 March lies after the fixture clock's day and is refused, while the same assessment dated 1
  // March is accepted below.
  EXPECT_EQ(errorOf(act("recordTaxAssessment",
                        json::array({{{"year", 2025}, {"currency", "USD"}, {"assessedMinor", 257200}, {"assessedOn", "2026-03-06"}}}))),
            "Give the date of ZIMRA's notice: a real day, not after today.");
  // 2572.5 is a number but not a whole count of cents, so it is refused and not rounded.
  EXPECT_EQ(errorOf(act("recordTaxAssessment",
                        json::array({{{"year", 2025}, {"currency", "USD"}, {"assessedMinor", 2572.5}, {"assessedOn", "2026-03-01"}}}))),
            "Enter the tax ZIMRA assessed, tax and levy together.");
  const json under = act("recordTaxAssessment", assess);
  ASSERT_EQ(errorOf(under), "");
  // 2572.00 assessed less 2472.00 posted leaves 100.00 under provided. Only that difference is
  // journalled, which brings account 9900 up to the assessed figure.
  EXPECT_EQ(under["differenceMinor"], 10000);
  EXPECT_EQ(balanceOf("9900"), 257200);
  EXPECT_EQ(auditOf("recordTaxAssessment").back().detail,
            "ZIMRA assessed 2025 at 2572.00; 100.00 under provided, posted 2026-03-01");
  EXPECT_EQ(errorOf(act("recordTaxAssessment", assess)), "An assessment is already recorded for this year.");
  // From here on the posting is locked, because reversing it would take away the figure the
  // assessment was measured against.
  EXPECT_EQ(errorOf(act("reverseIncomeTax", json::array({{{"year", 2025}, {"currency", "USD"}, {"reason", "Wrong rate"}}}))),
            "ZIMRA's assessment is recorded against it. It stands; record a corrected assessment instead.");
}

TEST_F(IncomeTaxTest, AnAssessmentEqualToThePostingPostsNothing) {
  setBusiness("legal_form", "pbc");
  trade(2025, 1000000);
  // There has to be a posting to measure the assessment against. The refusal leaves nothing
  // behind, so the same assessment goes through once the tax is posted.
  EXPECT_EQ(errorOf(act("recordTaxAssessment",
                        json::array({{{"year", 2025}, {"currency", "USD"}, {"assessedMinor", 247200}, {"assessedOn", "2026-02-01"}}}))),
            "Post the 2025 tax first; the assessment is set against it.");
  ASSERT_EQ(errorOf(act("postIncomeTax", json::array({{{"year", 2025}, {"currency", "USD"}}}))), "");
  const json r = act("recordTaxAssessment",
                     json::array({{{"year", 2025}, {"currency", "USD"}, {"assessedMinor", 247200}, {"assessedOn", "2026-02-01"}}}));
  EXPECT_EQ(r["differenceMinor"], 0);
  // With no difference there is no journal to point to, and the word "none" stands in the column
  // where an entry's id would be. The count of 1 that follows is the tax posting itself.
  EXPECT_EQ(t.db().queryOne("SELECT assessment_entry_id FROM tax_provision")->text("assessment_entry_id"), "none");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source = 'income_tax'"), 1);
  EXPECT_EQ(auditOf("recordTaxAssessment").back().detail, "ZIMRA assessed 2025 at 2472.00; as provided");
}

// A negative amount, a fraction of a cent and an amount sent as text get the same refusal. The
// text matters because "12.50" could otherwise be mistaken for an amount in dollars.
TEST_F(IncomeTaxTest, TheYearsWritersTakeWholeCentsAndOnlyTheirOwnRows) {
  const char* bad = "Enter each amount in whole cents, nil or more.";
  EXPECT_EQ(errorOf(act("saveTaxYear", json::array({2025, "USD", {{"lossBroughtForwardMinor", -1}}}))), bad);
  EXPECT_EQ(errorOf(act("saveTaxYear", json::array({2025, "USD", {{"estimatedTaxMinor", 10.5}}}))), bad);
  EXPECT_EQ(errorOf(act("saveTaxYear", json::array({2025, "USD", {{"tradingBegan", "2024-10-01"}}}))),
            "The date trading began must be a day within 2025.");
  EXPECT_EQ(errorOf(act("addTaxAdjustment", json::array({2025, "USD", {{"description", "Fines"}, {"effect", "add_back"}, {"amountMinor", "12.50"}}}))), bad);
  // A refused save must not leave an empty year behind either.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM tax_year"), 0);

  ASSERT_EQ(errorOf(act("saveTaxYear", json::array({2025, "USD", {{"estimatedTaxMinor", 500000}, {"tradingBegan", "2025-10-01"}}}))), "");
  // The blanks around the description are trimmed, so the computation's line reads "Add: Fines and
  // penalties".
  const json added = act("addTaxAdjustment", json::array({2025, "USD", {{"description", " Fines and penalties "}, {"effect", "add_back"}, {"amountMinor", 12345}}}));
  ASSERT_EQ(errorOf(added), "");
  trade(2025, 1000000);
  const json r = computation(2025);
  EXPECT_EQ(r["taxYear"]["estimatedTaxMinor"], 500000);
  EXPECT_EQ(r["taxYear"]["tradingBegan"], "2025-10-01");
  EXPECT_EQ(lineAmount(r["computation"]["lines"], "Add: Fines and penalties"), 12345);
  // A manual adjustment enters both methods. If it entered only one, they would differ by 123.45
  // and the tax could not be posted.
  EXPECT_EQ(lineAmount(r["direct"]["lines"], "Add: Fines and penalties"), 12345);

  // Written straight to the table, since the store's own actions work only for the open business.
  t.db().run("INSERT INTO tax_adjustment (id, business_id, year, currency, description, effect, amount_minor) "
             "VALUES ('theirs', 'other', 2025, 'USD', 'Theirs', 'deduct', 100)");
  // The answer is the same as for an id that does not exist, so it does not reveal that another
  // business has such a row.
  EXPECT_EQ(errorOf(act("removeTaxAdjustment", json::array({"theirs"}))), "No such adjustment.");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM tax_adjustment WHERE id = 'theirs'"), 1);
  EXPECT_EQ(errorOf(act("removeTaxAdjustment", json::array({added["id"]}))), "");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM tax_adjustment WHERE business_id = 'biz'"), 0);
}

TEST_F(IncomeTaxTest, WithoutATradingStartTheQuartersBeforeTheSetUpAreOwedNothing) {
  // Set up on 20 August: the March and June dates fell before the shop traded.
  t.db().run("UPDATE business SET created_at = '2026-08-20T07:00:00.000Z' WHERE id = 'biz'");
  // The row was changed behind the store's back, so the store has to read the business again
  // before it sees the new set-up date.
  store->reloadContext();
  // The day is put after September's due date, so that the third instalment can already be short,
  // and before the December one.
  clock.set("2026-10-01T08:00:00.000Z");
  ASSERT_EQ(errorOf(act("saveTaxYear", json::array({2026, "USD", {{"estimatedTaxMinor", 500000}}}))), "");
  // This sale is dated 10 June, before the set-up, yet it does not move the start of trading,
  // which stays at 20 August.
  trade(2026, 10000);
  const json s = computation(2026)["schedule"];
  EXPECT_EQ(s["tradingBegan"], "2026-08-20");
  ASSERT_EQ(s["instalments"].size(), 4u);
  EXPECT_EQ(s["instalments"][0]["status"], "before_trading");
  EXPECT_EQ(s["instalments"][1]["status"], "before_trading");
  EXPECT_EQ(s["instalments"][2]["status"], "short") << "September's date came after the set-up";
  // The returns follow: nothing is due for a quarter before trading began.
  const json rows = payroll::qpdOverviewRows(*store->state(), "2026-10-01");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["state"], "nothing");
  EXPECT_EQ(rows[0]["note"], "Fell before trading began on 20 Aug 2026");
  // The amount is null and not zero, so a quarter before trading reads as having no figure, not as
  // an instalment of nil.
  EXPECT_TRUE(rows[1]["amountMinor"].is_null());
  EXPECT_NE(rows[2]["state"], "nothing");
}

}  // namespace
}  // namespace kestro::testing
