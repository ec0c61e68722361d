/*
 * Checks that saving customers and suppliers, posting supplier invoices and receiving goods reach
 * the tables, the journal and the audit trail together. The tests make a good change, try spoiled
 * copies of the payload, and use rows and balances to show that a refusal wrote nothing more to
 * the books. A refusal comes back as ok false or is thrown as a StockError, depending on the
 * action. Rights are tried at the end of a test, by signing in again with fewer.
 */
#include <gtest/gtest.h>

#include "app/books/corrections.h"
#include "app/stock/stock_error.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

class PartiesActionsTest : public testing::SubsystemActionsTest {
 protected:
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    addProduct("cement", "Cement", 450);
    // Reads the loaded state again so that it includes the product added after the base setup.
    store->reloadContext();
  }

  std::int64_t rowsOf(const std::string& table) { return count("SELECT COUNT(*) AS n FROM " + table); }

  // Two lines on the same account, 1000 + 500 = 1500, with a job on the first only. Tests rely on
  // this to see the lines merged in the journal but kept apart as expenses.
  static json powerInvoice() {
    return {{"date", "2026-03-04"},
            {"supplier", "ZESA"},
            {"reference", "INV-1"},
            {"paidFrom", "bank"},
            {"lines",
             {{{"accountCode", "6020"}, {"description", "Power"}, {"netAmount", 1000}, {"job", {{"contractId", "ct1"}}}},
              {{"accountCode", "6020"}, {"description", "Water"}, {"netAmount", 500}}}}};
  }

  // payable means the goods are owed for, so supplierName is required; the receiving test removes
  // it to get that refusal.
  static json cementOnCredit() {
    return {{"paidFrom", "payable"}, {"supplierName", "Bulawayo Cement"}, {"supplierChargedVat", true},
            {"invoiceNo", "BC-1"}};
  }

  // The shelves at cost agree with Inventory 1200.
  void expectShelvesAgreeWithBooks() {
    EXPECT_EQ(store->call("stockReconciliation")["differenceMinor"], 0);
  }
};

TEST_F(PartiesActionsTest, CustomersAndSuppliersAreSavedInTheOpenBusinessOnlyFromTheVersionOpened) {
  // business_id and the blank tin are not stored as given: the row is saved under the open
  // business, and an empty tin becomes no value.
  const json customer = {{"id", "c1"},  {"business_id", "elsewhere"}, {"name", "Chipo Moyo"}, {"tin", ""},
                         {"vat_number", ""}, {"credit_limit", 5000},  {"version", 1}};
  EXPECT_EQ(store->call("saveCustomer", json::array({customer})), (json{{"ok", true}}));
  const auto saved = repo.customerById("c1");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->businessId, "biz");
  EXPECT_EQ(saved->tin, std::nullopt);
  EXPECT_EQ(saved->creditLimit, 5000);
  const auto rows = auditOf("saveCustomer");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detail, "Added customer Chipo Moyo");
  EXPECT_EQ(rows[0].entityId, "c1");
  EXPECT_EQ(store->call("customersOnFile").at(0)["name"], "Chipo Moyo");

  struct Case {
    json change;
    std::string error;  // the start of it
  };
  // Each change is laid over a payload that is otherwise good. 1e300 is far beyond any 64-bit
  // amount, 12.5 is not whole cents, and the name needs its length of 6 because a plain literal
  // would end at the zero character. Version 0 stands for a form opened before the stored version
  // 1.
  const std::vector<Case> cases = {
      {{{"tin", "12345 6789"}}, "TIN must be digits only"},
      {{{"vat_number", "12345678"}}, "VAT number must be exactly 9 digits (this one has 8)"},
      {{{"credit_limit", -1}}, "A credit limit cannot be negative."},
      {{{"credit_limit", 1e300}}, "Check the credit limit. An amount can be at most 100,000,000,000.00."},
      {{{"credit_limit", "50,00"}}, "Check the credit limit. Use a point for cents, for example 50.00."},
      {{{"credit_limit", 12.5}}, "Check the credit limit. An amount must be a whole number of cents."},
      {{{"email", "chipo@example.com\r\nBcc: all@example.com"}}, "The email address must be one line"},
      {{{"name", std::string("Chipo\0", 6)}}, "The name must be one line"},
      {{{"version", 0}}, "Tendai changed this customer on "},
  };
  for (const auto& c : cases) {
    json edited = customer;
    // The new name makes a wrongly written edit visible: after the loop the stored name must still
    // be Chipo Moyo.
    edited["name"] = "Chipo M.";
    edited.update(c.change);
    const json answer = store->call("saveCustomer", json::array({edited}));
    EXPECT_EQ(answer["ok"], false) << c.error;
    EXPECT_EQ(answer["error"].get<std::string>().rfind(c.error, 0), 0u) << answer.dump();
    EXPECT_EQ(auditOf("saveCustomer").back().outcome, "failed");
  }
  EXPECT_EQ(repo.customerById("c1")->name, "Chipo Moyo");
  EXPECT_EQ(repo.customerById("c1")->version, 1);

  // Suppliers are the stock screens' too; customers are not.
  logInWith(*store, {"manage", "stock"});
  EXPECT_EQ(refusal(*store, "saveCustomer", json::array({customer})),
            "This needs \"Journals, bank reconciliation and accounts\", which your user account does not include. The "
            "owner can change that under Users.");
  // The spaces around the name are trimmed before saving, as the count below shows.
  EXPECT_EQ(store->call("saveSupplier", json::array({{{"id", "s1"}, {"name", " Bulawayo Cement "}}})),
            (json{{"ok", true}}));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM supplier WHERE name = 'Bulawayo Cement' AND business_id = 'biz'"), 1);
  EXPECT_EQ(auditOf("saveSupplier").at(0).staffId, "cashier");
}

TEST_F(PartiesActionsTest, AnInvoiceIsPostedAsOneEntryAndReversedWholeOnce) {
  const json id = store->call("addExpenseInvoice", json::array({powerInvoice()}));
  ASSERT_TRUE(id.is_string());
  EXPECT_EQ(rowsOf("expense"), 2);
  EXPECT_EQ(balanceOf("6020"), 1500);
  EXPECT_EQ(balanceOf("1010"), -1500);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_line l JOIN journal_entry e ON e.id = l.entry_id "
                  "WHERE e.source = 'expense'"),
            2);  // one debit for the two lines on 6020, one credit to the bank
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM job_expense WHERE contract_id = 'ct1' AND business_id = 'biz'"), 1);
  ASSERT_EQ(auditOf("addExpenseInvoice").size(), 1u);
  EXPECT_EQ(auditOf("addExpenseInvoice")[0].detail, "Supplier invoice");
  EXPECT_EQ(auditOf("addExpenseInvoice")[0].category, "money");

  // Refusals come before anything is written.
  json onCredit = powerInvoice();
  onCredit["paidFrom"] = "payable";
  onCredit["supplier"] = " ";
  json fraction = powerInvoice();
  fraction["lines"][1]["netAmount"] = 500.5;
  json comma = powerInvoice();
  comma["lines"][1]["netAmount"] = "50,00";
  for (const auto& [invoice, sentence] : std::vector<std::pair<json, std::string>>{
           {onCredit, "Name the supplier. A cost bought on credit is owed to somebody, and the supplier accounts "
                      "need to know who."},
           {fraction, "Line 2: an amount must be a whole number of cents."},
           {comma, "Line 2: Use a point for cents, for example 50.00."}}) {
    try {
      store->call("addExpenseInvoice", json::array({invoice}));
      // Reached only when nothing was thrown; without it an accepted invoice would pass unnoticed.
      ADD_FAILURE() << sentence;
    } catch (const stock::StockError& e) {
      EXPECT_EQ(e.what(), sentence);
    }
  }
  EXPECT_EQ(rowsOf("expense"), 2);
  EXPECT_EQ(rowsOf("journal_entry"), 1);
  EXPECT_EQ(rowsOf("job_expense"), 1);

  // The reversal is asked for by one line, Water, yet it takes back the whole invoice: 2 lines,
  // and 1500 - 1500 = 0 on 6020.
  const std::string line = t.db().queryOne("SELECT id FROM expense WHERE description = 'Water'")->text("id");
  const json reverse = json::array({{{"expenseId", line}, {"date", "2026-03-05"}, {"reason", "Billed twice"}}});
  EXPECT_EQ(store->call("reverseExpense", reverse),
            (json{{"ok", true}, {"lines", 2}, {"date", "2026-03-05"}, {"datedToday", nullptr}}));
  EXPECT_EQ(balanceOf("6020"), 0);
  EXPECT_EQ(store->call("reverseExpense", reverse),
            (json{{"ok", false}, {"error", "It was already reversed on 2026-03-05."}}));
  // The first entry stays and the reversal is a second one; the refused repeat adds none.
  EXPECT_EQ(rowsOf("journal_entry"), 2);
  EXPECT_EQ(auditOf("reverseExpense").back().outcome, "failed");
}

TEST_F(PartiesActionsTest, ACorrectionRecordsItselfFromTheDeskItWasMadeAt) {
  store->call("addExpenseInvoice", json::array({powerInvoice()}));
  const std::string line = t.db().queryOne("SELECT id FROM expense WHERE description = 'Power'")->text("id");
  Store& desk = deskStore();
  logIn(desk, "owner");

  json invoice = powerInvoice();
  invoice["lines"] = {{{"accountCode", "6020"}, {"description", "Power"}, {"netAmount", 1200}}};
  // The reason is too short. This refusal is returned, not thrown, and leaves the single journal
  // entry in place.
  const json tooShort = json::array({{{"expenseId", line}, {"reason", "x"}, {"invoice", invoice}}});
  EXPECT_EQ(desk.call("correctExpense", tooShort),
            (json{{"ok", false}, {"error", std::string(books::CORRECTION_NEEDS_REASON)}}));
  EXPECT_EQ(rowsOf("journal_entry"), 1);

  const json answer =
      desk.call("correctExpense", json::array({{{"expenseId", line}, {"reason", "Amount misread"}, {"invoice", invoice}}}));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["date"], "2026-03-04");
  EXPECT_EQ(answer["datedToday"], nullptr);
  // The corrected invoice has one line, so the old 1500 goes out whole, Water included, and 1200
  // comes in.
  EXPECT_EQ(balanceOf("6020"), 1200);

  const auto rows = auditOf("correctExpense");
  ASSERT_EQ(rows.size(), 2u);  // the refusal by the pipeline, the correction by itself
  EXPECT_EQ(rows[0].outcome, "failed");
  EXPECT_EQ(rows[0].detail, "Expense corrected: " + std::string(books::CORRECTION_NEEDS_REASON));
  EXPECT_EQ(rows[1].outcome, "done");
  EXPECT_EQ(rows[1].detail, "Corrected expense INV-1: \"Amount misread\". Reversed and entered again.");
  for (const auto& r : rows) {
    EXPECT_EQ(r.device, "desk-1");
    EXPECT_EQ(r.staffId, "owner");
  }

  // Correcting belongs to `correct`, which an expenses clerk does not hold.
  logInWith(*store, {"manage", "expenses"});
  // tooShort also has a bad reason, but the answer speaks of the right, so rights are checked
  // before the payload.
  EXPECT_EQ(refusal(*store, "correctExpense", tooShort),
            "This needs \"Correct captured transactions\", which your user account does not include. The owner can "
            "change that under Users.");
}

TEST_F(PartiesActionsTest, GoodsReceivedReachTheShelvesTheBooksAndTheContext) {
  // The quantity is in thousandths and the cost in cents per unit: 10000 is 10 units at 200, or
  // 2000 net. With 310 of VAT, 15.5%, the shelves take 2310.
  EXPECT_EQ(store->call("receiveGoods", json::array({"cement", 10000, 200, cementOnCredit()})), json(nullptr));
  // Not registered for VAT: the VAT charged is part of the cost.
  EXPECT_EQ(balanceOf("1200"), 2310);
  EXPECT_EQ(balanceOf("2000"), -2310);
  // The test does not reload, so receiving has to refresh the loaded state itself.
  EXPECT_EQ(store->state()->loaded().inventory.at("cement"), 10000);
  for (const auto& p : store->state()->loaded().allProducts) {
    if (p.id == "cement") {
      // The product shows the net cost of 200, although the stock is valued at 231 a unit with
      // VAT.
      EXPECT_EQ(p.costPrice, 200);
    }
  }
  expectShelvesAgreeWithBooks();
  ASSERT_EQ(auditOf("receiveGoods").size(), 1u);
  EXPECT_EQ(auditOf("receiveGoods")[0].detail,
            "Received 10 of Cement at $2.00 each from Bulawayo Cement, invoice BC-1, paid from payable");

  json noSupplier = cementOnCredit();
  noSupplier.erase("supplierName");
  try {
    store->call("receiveGoods", json::array({"cement", 5000, 200, noSupplier}));
    ADD_FAILURE();
  } catch (const stock::StockError& e) {
    EXPECT_STREQ(e.what(),
                 "Name the supplier. Goods bought on credit are owed to somebody, and the supplier accounts need to "
                 "know who.");
  }
  // Figures typed in units go through the readers; what they refuse is never received as 0.
  struct Typed {
    json qty, cost;
    std::string sentence;
  };
  // Typed text is read in units, while a number for the cost is taken as cents, so "2,00" is a
  // misplaced comma and 2.5 a fraction of a cent. The quantity is good in the last three cases,
  // which leaves the cost as the fault.
  const std::vector<Typed> typed = {
      {"1,5", 200, "Check the quantity. Use a point for part of a unit, for example 1.5."},
      {"5", "2,00", "Check the cost. Use a point for cents, for example 50.00."},
      {"5", 1e300, "Check the cost. An amount can be at most 100,000,000,000.00."},
      {"5", 2.5, "A cost must be a whole number of cents."},
  };
  for (const auto& c : typed) {
    try {
      store->call("receiveGoods", json::array({"cement", c.qty, c.cost, cementOnCredit()}));
      ADD_FAILURE() << c.sentence;
    } catch (const stock::StockError& e) {
      EXPECT_EQ(e.what(), c.sentence);
    }
  }
  // Still the one delivery: the five refused attempts left no receipt and no stock.
  EXPECT_EQ(rowsOf("goods_receipt"), 1);
  EXPECT_EQ(rowsOf("stock_layer"), 1);
  EXPECT_EQ(auditOf("receiveGoods").back().outcome, "failed");

  const std::string id = t.db().queryOne("SELECT id FROM goods_receipt")->text("id");
  // Only the invoice number differs. The delivery was received without a supplier VAT number, so
  // sending a blank one is not counted as a change.
  EXPECT_EQ(store->call("editDeliveryDetails",
                        json::array({{{"id", id}, {"invoiceNo", "BC-2"}, {"supplierVatNumber", ""}, {"reason", "Typo"}}})),
            (json{{"ok", true}, {"changes", 1}}));
  ASSERT_EQ(auditOf("editDeliveryDetails").size(), 1u);  // its own record

  const json correction = json::array({{{"id", id},
                                        {"reason", "Invoice misread"},
                                        {"netMinor", 2500},
                                        {"vatMinor", 0},
                                        {"paidFrom", "payable"},
                                        {"supplierName", "Bulawayo Cement"}}});
  const json corrected = store->call("correctDelivery", correction);
  EXPECT_EQ(corrected["ok"], true);
  EXPECT_EQ(corrected["toCostOfSales"], 0);  // all ten are still held
  // The old 2310 goes out and 2500 comes in, with no VAT this time, and the shelves must follow to
  // the same figure.
  EXPECT_EQ(balanceOf("1200"), 2500);
  expectShelvesAgreeWithBooks();
  // The payload still names the first delivery, which has now been replaced, so a repeat must be
  // refused or the goods would be corrected twice.
  EXPECT_EQ(store->call("correctDelivery", correction),
            (json{{"ok", false}, {"error", "This delivery was corrected already. Correct the version that replaced it."}}));
  // The correction keeps the original row and adds two.
  EXPECT_EQ(rowsOf("goods_receipt"), 3);

  // Receiving is the stock screen's; correcting it needs `correct`.
  logInWith(*store, {"manage", "stock"});
  EXPECT_EQ(refusal(*store, "correctDelivery", correction),
            "This needs \"Correct captured transactions\", which your user account does not include. The owner can "
            "change that under Users.");
  // The expense is empty, yet the answer is about rights, so those are checked first.
  EXPECT_EQ(
      refusal(*store, "addExpense", json::array({json::object()})),
      "This needs \"Expenses\", which your user account does not include. The owner can change that under Users.");
  EXPECT_EQ(rowsOf("goods_receipt"), 3);
}

}  // namespace
}  // namespace kestro::state
