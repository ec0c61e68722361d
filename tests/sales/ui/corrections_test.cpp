// Voids, refunds and debit notes through the store: the figures each writes, the refusals that
// write nothing, and the books in the base currency.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/fiscal/fiscal_service.h"
#include "app/sales/ui/sales_module.h"
#include "app/sales/ui/corrections_actions.h"
#include "tests/sales/checkout_fixture.h"
#include "app/sales/ui/till_sale.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Runs voids, refunds and debit notes through the store's actions, then compares each answer with
// the sale, stock, fiscal, journal and audit rows behind it. `sell` rings up and pays for a sale
// and gives the id that the correction helpers take; `refundOne` and `debit` then look up that
// sale's first line themselves. Money is in cents and quantities in thousandths of a unit. Where a
// refusal must leave no trace, `written()` is taken before the call and compared after it, so the
// setup has to be finished before that snapshot.
class CorrectionsTest : public CheckoutTest {
 protected:
  // The base list is extended, not replaced, because a correction needs a sale that went through
  // checkout first.
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, sales::salesModule());
    return list;
  }

  void SetUp() override {
    CheckoutTest::SetUp();
    // The tax figures below depend on this: prices include VAT, so a 30.00 sale carries 4.03 of
    // tax within it, not on top.
    setBusiness([](data::Business& b) { b.vatRegistered = true; });
  }

  // A cash sale of `qty` thousandths of a product of 10.00; answers the sale id.
  std::string sell(const data::Product& p, std::int64_t qty = 3000) {
    // The tender is the exact price, 1000 * 3000 / 1000 = 3000 cents by default, so no change is
    // due and the cash account moves by the sale's total alone.
    ring({{p, qty}});
    return pay({tender("cash", p.sellingPrice * qty / 1000)})["sale"]["id"];
  }

  std::string lineOf(const std::string& saleId, std::size_t i = 0) { return repo.lineItemsForSale(saleId)[i].id; }

  json refund(const std::string& saleId, const json& lines, const std::string& pin = MANAGER_PIN) {
    // The arguments go by position: sale, lines, approver's PIN, reason, then how the money is
    // handed back.
    return store->call("refundSale", json::array({saleId, lines, pin, "Faulty / damaged goods", "cash"}));
  }
  json refundOne(const std::string& saleId, std::int64_t qty) {
    return refund(saleId, json::array({{{"saleLineId", lineOf(saleId)}, {"qty", qty}}}));
  }
  json voidIt(const std::string& saleId, const std::string& pin = MANAGER_PIN) {
    return store->call("voidSale", json::array({saleId, pin, "Wrong item rung up"}));
  }
  json debit(const std::string& saleId, std::int64_t amount, const std::string& reason = "Undercharged at the till") {
    // A debit note's line carries an amount in cents where a refund's line carries a quantity, so
    // the two cannot share a line builder.
    return store->call("issueDebitNote",
                       json::array({saleId, json::array({{{"saleLineId", lineOf(saleId)}, {"amount", amount}}}),
                                    MANAGER_PIN, reason, "cash"}));
  }
  std::int64_t onHand(const std::string& productId) {
    // Answers thousandths, so the ten units the product starts with read as 10000, and as 7000
    // after a default sale.
    return count("SELECT quantity_on_hand_milli AS n FROM inventory WHERE product_id = '" + productId + "'");
  }
};

TEST_F(CorrectionsTest, PartialRefundsAddUpToTheLineExactly) {
  const auto p = stocked("a", 1000);
  const std::string saleId = sell(p);
  // VAT at 15.5% inside the price: 3000 * 15.5 / 115.5 = 402.6, rounded to 403. The sum does not
  // divide evenly, which is what makes the parts below hard to add up.
  ASSERT_EQ(repo.saleById(saleId)->vatTotal, 403);

  const json first = refundOne(saleId, 1000);
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["refundTotal"], 1000);
  EXPECT_EQ(first["approvedBy"], "Farai");
  const auto r1 = repo.saleById(first["refundId"]);
  EXPECT_EQ(r1->status, "refunded");
  EXPECT_EQ(r1->grandTotal, -1000);
  // One unit's own share is 1000 * 15.5 / 115.5 = 134.2, so 134.
  EXPECT_EQ(r1->vatTotal, -134);
  EXPECT_EQ(r1->originalSaleId, saleId);
  EXPECT_EQ(onHand("a"), 8000);

  const json second = refundOne(saleId, 5000);  // more than is left: the 2 left
  EXPECT_EQ(second["refundTotal"], 2000);
  // The last refund takes what is left of the line's tax, 403 - 134 = 269. Worked from its own
  // 20.00 it would be 268, and the refunds would fall a cent short of the sale.
  EXPECT_EQ(repo.saleById(second["refundId"])->vatTotal, -269);
  EXPECT_EQ(onHand("a"), 10000);

  // With all three units returned, a further request is refused instead of writing a refund of
  // zero.
  EXPECT_EQ(refundOne(saleId, 1000), (json{{"ok", false}, {"error", "Nothing to refund"}}));

  // Each refund issued a credit note and posted a return at the cost it took back.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE receipt_type = 'CreditNote'"), 2);
  EXPECT_EQ(count("SELECT COALESCE(SUM(receipt_total_cents), 0) AS n FROM fiscal_receipt WHERE receipt_type = "
                  "'CreditNote'"),
            -3000);
  // The credit notes declare 1.34 and 2.68 of tax, each worked from its own total, a cent less
  // than the sale's 4.03: the books hold what the returns declare, so that cent stays owed.
  EXPECT_EQ(balanceOf("4100"), 3000 - 402);
  // The sale owed 403 of tax and the returns took back 134 + 268 = 402. The account is read as
  // debits less credits, so the cent still owed shows as -1.
  EXPECT_EQ(balanceOf("2100"), -1);
  EXPECT_EQ(balanceOf("1000"), 0);
  EXPECT_EQ(balanceOf("5000"), 0);
  const auto audit = t.db().queryOne("SELECT detail FROM audit_log WHERE action = 'refund' ORDER BY rowid LIMIT 1");
  EXPECT_EQ(audit->text("detail"), "Faulty / damaged goods - 10.00 USD");
}

// Void and refund exclude each other on one sale. A void puts back the whole quantity sold, so
// after a refund of one unit it would return that unit twice. Two sales are used so that each
// order can be tried.
TEST_F(CorrectionsTest, ARefundedSaleCannotBeVoidedNorAVoidedOneRefunded) {
  const auto p = stocked("a", 1000);
  const std::string refunded = sell(p), voided = sell(p);
  ASSERT_EQ(refundOne(refunded, 1000)["ok"], true);
  EXPECT_EQ(voidIt(refunded)["error"],
            "Goods on this sale have already been returned, so it cannot be voided. Refund the remaining items "
            "instead.");

  ASSERT_EQ(voidIt(voided)["ok"], true);
  // Voiding is not repeatable: the second call is an error, not a quiet success, so stock cannot
  // be restored twice.
  EXPECT_EQ(voidIt(voided)["error"], "That sale has already been voided.");
  EXPECT_EQ(refundOne(voided, 1000)["error"], "That sale was voided, so there is nothing to return against it.");
  EXPECT_EQ(debit(voided, 100)["error"], "That sale was voided, so nothing more can be charged against it.");
}

TEST_F(CorrectionsTest, TheRefusalsBeforeAnythingIsWritten) {
  const auto p = stocked("a", 1000);
  const std::string saleId = sell(p);
  // The sale gets a refund and a debit note first, because several cases aim a correction at a
  // correction.
  const json refundRow = refundOne(saleId, 1000);
  const std::string refundId = refundRow["refundId"];
  const std::string noteId = debit(saleId, 100)["noteId"];
  // Taken after the setup's own writes and before the cases, so any row a refused call leaves
  // behind shows up as a difference.
  const Written before = written();

  struct Case {
    const char* what;
    json answer;
    std::string error;
  };
  // The calls run while this list is being built, in the order written; the loop below only reads
  // their answers. The one comparison with `before` at the end therefore covers all of them.
  const std::vector<Case> cases = {
      {"a wrong PIN", voidIt(saleId, "9999"), "Not a valid manager or owner PIN"},
      {"a cashier's PIN", refund(saleId, json::array({{{"saleLineId", lineOf(saleId)}, {"qty", 1000}}}), CASHIER_PIN),
       "Not a valid manager or owner PIN"},
      {"nothing selected", refund(saleId, json::array({{{"saleLineId", lineOf(saleId)}, {"qty", 0}}})),
       "Nothing selected to return"},
      {"a void of a refund", voidIt(refundId), "That sale has already been credited and cannot be voided."},
      {"a void of a debit note", voidIt(noteId), "That is a debit note, so it cannot be voided."},
      {"a refund of a refund", refund(refundId, json::array({{{"saleLineId", lineOf(refundId)}, {"qty", 1000}}})),
       "That is not a sale a credit note can be raised against."},
      {"a debit note on a debit note", debit(noteId, 100),
       "That is a credit or debit note. Charge more against the original sale."},
      {"a debit note without a reason", debit(saleId, 100, "  "),
       "A debit note needs a reason - ZIMRA requires it on the document."},
      {"a debit note of nothing", debit(saleId, 0), "Nothing to charge"},
      {"a sale not on record", voidIt("nope"), "That sale is not on this till"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer["ok"], false) << c.what;
    EXPECT_EQ(c.answer["error"], c.error) << c.what;
  }
  EXPECT_EQ(written(), before);
}

// The limit includes its last moment: a sale stamped exactly twelve months before the clock can
// still be corrected. The sales are made normally and only their timestamps are moved back, so age
// is the one thing that separates them.
TEST_F(CorrectionsTest, ExactlyTwelveMonthsIsAcceptedAndADayMoreRefused) {
  const auto p = stocked("a", 1000);
  const std::string accepted = sell(p), refused = sell(p);
  // The clock stands at 2026-03-05T08:00Z.
  t.db().run("UPDATE sale SET timestamp = '2025-03-05T08:00:00.000Z' WHERE id = ?1", {accepted});
  // One day past the limit, at the same time of day.
  t.db().run("UPDATE sale SET timestamp = '2025-03-04T08:00:00.000Z' WHERE id = ?1", {refused});
  EXPECT_EQ(refundOne(accepted, 1000)["ok"], true);
  // A sale that is partly refunded can still be charged more; only a void closes it to a debit
  // note.
  EXPECT_EQ(debit(accepted, 100)["ok"], true);
  const std::string tooOld =
      "That invoice is more than 12 months old. ZIMRA does not accept a credit or debit note against a receipt older "
      "than that.";
  EXPECT_EQ(refundOne(refused, 1000)["error"], tooOld);
  EXPECT_EQ(debit(refused, 100)["error"], tooOld);
}

TEST_F(CorrectionsTest, ADebitNoteSplitsAtTheOriginalLinesRate) {
  const auto p = stocked("a", 1000);
  const std::string saleId = sell(p, 1000);
  // 11.55 is chosen because it splits without rounding at 15.5%: 1155 * 15.5 / 115.5 = 155 of tax,
  // leaving 1000.
  const json note = debit(saleId, 1155);
  ASSERT_EQ(note["ok"], true) << note.dump();
  EXPECT_EQ(note["total"], 1155);
  const auto row = repo.saleById(note["noteId"]);
  // A debit note is stored as a completed sale. What marks it as a note is the link to the
  // original sale.
  EXPECT_EQ(row->status, "completed");
  EXPECT_EQ(row->originalSaleId, saleId);
  EXPECT_EQ(row->subtotal, 1000);
  EXPECT_EQ(row->vatTotal, 155);
  const auto lines = repo.lineItemsForSale(row->id);
  ASSERT_EQ(lines.size(), 1u);
  // The charge is written as a single unit at 10.00, the same figure as the subtotal.
  EXPECT_EQ(lines[0].quantityMilli, 1000);
  EXPECT_EQ(lines[0].unitPrice, 1000);
  EXPECT_EQ(onHand("a"), 9000);  // no stock moves
  EXPECT_EQ(count("SELECT receipt_total_cents AS n FROM fiscal_receipt WHERE receipt_type = 'DebitNote'"), 1155);
  // Credits read as negative here: 1000 of income and 155 of tax against 1155 of cash, which sum
  // to zero.
  EXPECT_EQ(saleLine(row->id, "4000"), -1000);
  EXPECT_EQ(saleLine(row->id, "2100"), -155);
  EXPECT_EQ(saleLine(row->id, "1000"), 1155);
  // Debit notes are logged under the `price_override` action, so a search of the audit log by type
  // has to look there.
  const auto audit = t.db().queryOne("SELECT detail FROM audit_log WHERE action = 'price_override'");
  EXPECT_EQ(audit->text("detail"), "Debit note: Undercharged at the till - $11.55");
}

TEST_F(CorrectionsTest, AVoidRestoresStockAndReversesTheJournal) {
  const auto p = stocked("a", 1000);
  const std::string saleId = sell(p);
  const json answer = voidIt(saleId);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["approvedBy"], "Farai");
  const auto sale = repo.saleById(saleId);
  EXPECT_EQ(sale->status, "voided");
  // Two people are recorded: the cashier who was logged in and made the void, and the manager
  // whose PIN approved it.
  EXPECT_EQ(sale->voidedBy, "cashier");
  EXPECT_EQ(sale->approvedBy, "manager");
  EXPECT_EQ(sale->voidReason, "Wrong item rung up");
  EXPECT_EQ(onHand("a"), 10000);
  // Cash, tax, income, cost and stock are each back at zero, since the reversal mirrors every leg
  // of the sale's journal.
  for (const char* code : {"1000", "2100", "4000", "5000", "1200"}) EXPECT_EQ(balanceOf(code), 0) << code;
  EXPECT_EQ(t.db().queryOne("SELECT memo FROM journal_entry WHERE source = 'void'")->text("memo"),
            "Void: Wrong item rung up (approved by Farai)");
  // Its receipt is outside the chain (no device): the credit note is kept beside it, never queued.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM fiscal_receipt WHERE status = 'not_applicable'"), 2);
  EXPECT_TRUE(answer.contains("creditNoteId"));
}

// Whether the till was registered when the sale was rung up, and when it was voided: the day's
// fiscal totals net the void out either way, the sale figures and the books count neither, and a
// note against a receipt the gateway never had is never queued for it.
TEST_F(CorrectionsTest, AVoidLeavesTheDaysFiscalTotalsTheSalesAndTheBooksInAgreement) {
  // The two registration flags are set apart because the note's status follows the sale's receipt.
  // A till registered only by the time of the void still gives `not_applicable`.
  struct Case {
    const char* name;
    bool registeredAtSale, registeredAtVoid;
    const char* noteStatus;
  };
  const Case cases[] = {
      {"before registration", false, false, "not_applicable"},
      {"sold before, voided after registration", false, true, "not_applicable"},
      {"after registration", true, true, "pending"},
  };
  const auto p = stocked("a", 1000);
  const auto takings = [&] {
    // Counts completed sales only, which is how a voided sale and its credit note both drop out.
    return count("SELECT COALESCE(SUM(grand_total), 0) AS n FROM sale WHERE status = 'completed'");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rounds share one database, so takings and books are measured as differences from these
    // starting figures.
    const std::int64_t takingsBefore = takings(), booksBefore = balanceOf("4000") + balanceOf("2100");
    const auto registerTill = [&](bool on) {
      t.db().run(on ? "UPDATE till SET fiscal_device_id = 321 WHERE id = 'till'"
                    : "UPDATE till SET fiscal_device_id = NULL WHERE id = 'till'");
      // The till row is changed directly in the database, so the store has to reload its context
      // before it acts on the new registration.
      store->reloadContext();
    };
    registerTill(c.registeredAtSale);
    // One sale of 10.00 is kept and one of 30.00 is voided, so a void counted on one side only
    // would shift the totals by 30.00.
    const std::string kept = sell(p, 1000), voided = sell(p);
    registerTill(c.registeredAtVoid);
    const json answer = voidIt(voided);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(t.db().queryOne("SELECT status FROM fiscal_receipt WHERE sale_id = ?1",
                              {answer["creditNoteId"].get<std::string>()})->text("status"),
              c.noteStatus);

    // Each round closes the day it used, so the next round finds an open day holding nothing but
    // its own receipts.
    const std::string dayId =
        t.db().queryOne("SELECT id FROM fiscal_day WHERE till_id = 'till' AND status = 'open'")->text("id");
    const auto closed = fiscal::FiscalService(t.db()).closeDay(dayId, std::nullopt, nullptr,
                                                                fiscal::SignatureEncoding::Der);
    // The kept sale, the voided sale and the credit note: 1000 + 3000 - 3000 = 1000.
    EXPECT_EQ(closed.receipts, 3);
    EXPECT_EQ(closed.totalCents, 1000);  // the sale kept; the voided one and its note cancel
    EXPECT_EQ(takings() - takingsBefore, 1000);
    // Income and tax are added together so the split does not matter: the kept sale credits 866
    // and 134, which is -1000.
    EXPECT_EQ(balanceOf("4000") + balanceOf("2100") - booksBefore, -1000);
    EXPECT_EQ(repo.saleById(kept)->status, "completed");
  }
}

TEST_F(CorrectionsTest, AVoidOfASaleWithoutAJournalRestoresStockWithoutAReversal) {
  const auto p = stocked("a", 1000);
  const std::string saleId = sell(p);
  // The lines go first, because they are found through the entry that the next statement deletes.
  t.db().run("DELETE FROM journal_line WHERE entry_id IN (SELECT id FROM journal_entry WHERE source_id = ?1)", {saleId});
  t.db().run("DELETE FROM journal_entry WHERE source_id = ?1", {saleId});
  ASSERT_EQ(voidIt(saleId)["ok"], true);
  EXPECT_EQ(repo.saleById(saleId)->status, "voided");
  EXPECT_EQ(onHand("a"), 10000);
  // A void with no journal to reverse still succeeds and does not make up an entry of its own.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_consumption"), 0);
}

// The refund is one unit of work: when its last part is refused, the rows, the stock and the
// returned quantities all stay as they were.
TEST_F(CorrectionsTest, AFailureAtTheJournalLeavesNothing) {
  const auto p = stocked("a", 1000);
  const std::string saleId = sell(p);
  // A refund posts to Sales Returns; without the account its journal is refused.
  t.db().run("DELETE FROM account WHERE code = '4100'");
  const Written before = written();
  const json answer = refundOne(saleId, 1000);
  EXPECT_EQ(answer["ok"], false);
  // The error names the account that is missing, so whoever reads it knows what to restore.
  EXPECT_NE(answer["error"].get<std::string>().find("4100"), std::string::npos) << answer.dump();
  EXPECT_EQ(written(), before);
  EXPECT_EQ(onHand("a"), 7000);
  // No quantity is marked as returned, so all three units can still be refunded later.
  EXPECT_TRUE(repo.refundedForLines(saleId).empty());
}

TEST_F(CorrectionsTest, AVoidOfAFiscalisedSaleIssuesAWholeSaleCreditNote) {
  t.db().run("UPDATE till SET fiscal_device_id = 321 WHERE id = 'till'");
  // The store reads the registration from its context, so without this reload the sale would be
  // rung up as on an unregistered till.
  store->reloadContext();
  const auto p = stocked("a", 1000);
  const std::string saleId = sell(p);
  const json answer = voidIt(saleId);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const std::string noteId = answer["creditNoteId"];
  const auto note = repo.saleById(noteId);
  EXPECT_EQ(note->status, "voided");  // takings and returns skip it
  EXPECT_EQ(note->originalSaleId, saleId);
  EXPECT_EQ(note->grandTotal, -3000);
  // The note's line points at the sale line it credits, as a refund's would, yet it is not counted
  // as a return; the check of `refundedForLines` below depends on that.
  EXPECT_EQ(repo.lineItemsForSale(noteId)[0].creditedLineId, lineOf(saleId));
  EXPECT_EQ(repo.paymentsForSale(noteId)[0].amount, -3000);
  const auto receipts = t.db().query(
      "SELECT receipt_type, receipt_total_cents, status FROM fiscal_receipt ORDER BY receipt_global_no");
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[0].text("receipt_type"), "FiscalInvoice");
  EXPECT_EQ(receipts[0].text("status"), "pending");  // it stays in the queue
  EXPECT_EQ(receipts[1].text("receipt_type"), "CreditNote");
  EXPECT_EQ(receipts[1].integer("receipt_total_cents"), -3000);
  // One reversal, no journal of the credit note's own.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry"), 2);
  EXPECT_TRUE(repo.refundedForLines(saleId).empty());

  // Past twelve months a fiscalised sale is not voided.
  const std::string old = sell(p);
  t.db().run("UPDATE sale SET timestamp = '2025-03-04T08:00:00.000Z' WHERE id = ?1", {old});
  EXPECT_EQ(voidIt(old)["error"],
            "That invoice is more than 12 months old. ZIMRA does not accept a credit or debit note against a receipt "
            "older than that.");
}

TEST_F(CorrectionsTest, AZwgSaleRefundedInFullLeavesItsBaseAccountsAtZero) {
  const auto p = stocked("a", 1000);
  // The rate is 53/2 = 26.5 ZWG to the dollar, so 30.00 USD becomes 795.00 ZWG.
  rate("USD", "ZWG", 53, 2);
  ring({{p, 3000}});
  // The invoice currency is set after ringing up and before payment, so the whole sale is recorded
  // in ZWG.
  store->setState([](state::StoreState& s) { sales::editTillSale(s, [](sales::TillSale& t) { t.invoiceCurrency = "ZWG"; }); });
  const std::string saleId = pay({tender("cash", 80000, "ZWG")})["sale"]["id"];
  ASSERT_EQ(repo.saleById(saleId)->grandTotal, 79500);
  // At 30 to the dollar the same 795.00 would be worth 26.50 USD, leaving 3.50 in the base
  // accounts. The zeros below show that the refund uses the sale's own rate.
  rate("USD", "ZWG", 30, 1, "", "2026-03-01");  // today's rate moved on; the sale's did not

  const json answer = refundOne(saleId, 3000);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["refundTotal"], 79500);
  for (const char* code : {"1000", "2100", "1200", "5000"}) EXPECT_EQ(balanceOf(code), 0) << code;
  // A full refund in one go gives back exactly the tax of the sale, so no odd cent remains as it
  // does with partial refunds.
  EXPECT_EQ(balanceOf("4000") + balanceOf("4100"), 0);
  // The cash handed back is in ZWG on the books, at its face amount.
  const auto leg = t.db().queryOne(
      "SELECT l.credit, l.fc_amount FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id "
      "WHERE e.source = 'refund' AND l.currency = 'ZWG'");
  ASSERT_TRUE(leg);
  // The foreign amount is signed, negative for money going out, while the credit column holds the
  // positive base value.
  EXPECT_EQ(leg->integer("fc_amount"), -79500);
  EXPECT_EQ(leg->integer("credit"), 3000);
}

}  // namespace
}  // namespace kestro::testing
