/*
 * Runs sales, receipts, supplier documents and write-offs through a temporary database and checks
 * what customers and suppliers are then shown to owe. Each case writes its documents through the
 * fixture's helpers, the services or plain SQL, then reads them back as open items, ageing, party
 * history or the detail of one document. Two cases compare a quick way of reading with a slower
 * one over the same rows, so they need data awkward enough to tell the two apart. Amounts are
 * whole minor units: a positive item is owed by the customer or to the supplier, and a negative
 * one reduces that.
 */
#include "app/books/ledgers.h"

#include <gtest/gtest.h>

#include <tuple>

#include "app/data/core_repository.h"
#include "app/data/speed_structures.h"
#include "tests/books/books_fixture.h"
#include "tests/support/sample_shop.h"

namespace kestro::books {
namespace {

// The fixture gives each case a fresh database holding one business, its chart of accounts, one
// staff member, two customers and one supplier. Debtors come back sorted by name, so Farai, who is
// c2, stands before Rudo, who is c1.
class LedgersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shop goes in first because the chart, the staff, the customers and the supplier all
    // belong to its business "biz".
    kestro::testing::insertSampleShop(repo);
    AccountingService(db()).ensureChartOfAccounts("biz");
    data::Staff owner;
    owner.id = "owner";
    owner.businessId = "biz";
    // Document details show this name, not the id, as the person who rang up a sale or recorded a
    // receipt.
    owner.name = "Tendai";
    owner.pinHash = "x";
    owner.role = "owner";
    repo.insertStaff(owner);
    db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Rudo'), ('c2', 'biz', 'Farai')");
    db().run("INSERT INTO supplier (id, business_id, name) VALUES ('sup', 'biz', 'Bulawayo Cement')");
  }

  data::DbHandle& db() { return temp.db(); }

  // A sale on account to the customer with what was paid at the till.
  void sell(const std::string& id, const std::string& customer, std::int64_t total, std::int64_t paid,
            const std::string& currency = "USD", const std::string& timestamp = "2026-03-01T08:00:00.000Z") {
    // The sale is written with no line items and no tax, so subtotal and grand total are equal. A
    // negative total makes a credit note.
    data::SaleDocument doc;
    doc.sale.id = id;
    doc.sale.businessId = "biz";
    doc.sale.branchId = "branch";
    doc.sale.tillId = "till";
    doc.sale.staffId = "owner";
    doc.sale.timestamp = timestamp;
    doc.sale.currency = currency;
    doc.sale.subtotal = total;
    doc.sale.grandTotal = total;
    doc.sale.customerId = customer;
    // Nothing paid means no payment row at all, and a negative amount is dropped too, so a case
    // that needs money paid out adds the row by SQL. The "-p" suffix gives the payment a known id
    // that later updates can name.
    if (paid > 0) doc.payments.push_back({id + "-p", id, "cash", "manual", paid, currency, {}, {}, {}});
    repo.saveSale(doc, std::nullopt, {});
  }

  RecordedReceipt receive(const std::string& customer, std::int64_t amount, std::optional<std::string> sale,
                          const std::string& date = "2026-03-10") {
    // The receipt is in USD and cash with no reference, memo or journal entry. Leaving the sale
    // empty puts the money on account instead of against one invoice.
    return ledgers.recordCustomerReceipt({"biz", "branch", customer, date, "USD", amount, "cash",
                                          std::nullopt, std::nullopt, std::nullopt, "owner", std::move(sale)});
  }

  void addBusinessRow(const std::string& id) {
    db().run("INSERT INTO business (id, name, created_at) VALUES (?1, 'Other', '2026-01-01T00:00:00Z')", {id});
  }

  // Members are built in the order declared: the database takes the clock, and the repository and
  // service take the database. Moving one above what it depends on would hand it an object not yet
  // built.
  base::TestClock clock{1772697600000};
  kestro::testing::TempDatabase temp{clock};
  data::CoreRepository repo{temp.db()};
  LedgersService ledgers{temp.db()};
};

TEST_F(LedgersTest, ASaleOnAccountAndItsReceiptsMakeTheCustomersItems) {
  sell("sale-0001-x", "c1", 11500, 4000);
  sell("sale-0002-x", "c2", 3000, 3000);  // paid in full: nothing on account
  sell("sale-0003-x", "c1", 900, 0, "ZWG");
  receive("c1", 3000, "sale-0001-x");
  receive("c1", 2000, std::nullopt);

  const auto debtors = ledgers.debtors("biz", "USD");
  // A customer with no open items is still listed, which is why Farai's row is there to index. The
  // size is asserted first so that a short list ends the test instead of being read past its end.
  ASSERT_EQ(debtors.size(), 2u);
  EXPECT_EQ(debtors[0].name, "Farai");
  EXPECT_TRUE(debtors[0].items.empty());
  const auto& items = debtors[1].items;
  ASSERT_EQ(items.size(), 3u);
  // The item carries what went on account, 11500 less the 4000 paid at the till. With no fiscal
  // invoice number, the reference falls back to the first eight characters of the sale's id.
  EXPECT_EQ(items[0], (AccountItem{"sale-0001-x", "2026-03-01", 7500, "sale-000", "Sale on account", std::nullopt, 4000}));
  EXPECT_EQ(items[1].amountMinor, -3000);
  EXPECT_EQ(items[1].reference, "RCT-000001");
  EXPECT_EQ(items[1].appliesTo, "sale-0001-x");
  EXPECT_EQ(items[2].reference, "RCT-000002");

  const auto open = outstandingBySale(ledgers, "biz", "USD");
  // Of the 7500 on account, 3000 was paid against this sale. The 2000 on account names no sale but
  // still settles it as the one open charge, leaving 2500.
  EXPECT_EQ(open.at("sale-0001-x"), 2500);
  const auto standing = invoiceStandingFor(db(), ledgers, "biz", "sale-0001-x");
  ASSERT_TRUE(standing);
  // Both receipts are counted here, 3000 and 2000, apart from the 4000 taken at the till: 11500
  // less 4000 less 5000 is 2500.
  EXPECT_EQ(standing->standing, (InvoiceStanding{11500, 4000, 5000, 0, 0, 2500, "owing"}));
  EXPECT_FALSE(invoiceStandingFor(db(), ledgers, "biz", "missing"));
  EXPECT_EQ(ledgers.partyCurrencies("biz", "customer", "c1"), (std::vector<std::string>{"USD", "ZWG"}));
}

// With what each sale still owes kept beside the sales, the debtors read it instead of summing
// each sale's payments: the items are the same for part payments, payments above the total, a
// credit note, a foreign currency, a void, a fiscal invoice number and payments edited by hand.
TEST_F(LedgersTest, TheKeptAmountOwedGivesTheSameItemsAsThePayments) {
  // The structures are set up before any sale is written, so the kept amounts have to follow every
  // later insert, update and delete, including the plain SQL that goes round the repository.
  data::ensureSpeedStructures(db());
  sell("sale-0001-x", "c1", 11500, 4000);
  sell("sale-0002-x", "c1", 3000, 3500);   // paid above its total: nothing on account
  sell("sale-0003-x", "c2", -2300, 0);     // a credit note
  sell("sale-0004-x", "c2", -1000, 0);  // a refund part paid out
  db().run("INSERT INTO payment (id, sale_id, method, amount, currency) VALUES ('out', 'sale-0004-x', 'cash', -400, 'USD')");
  sell("sale-0005-x", "c2", 900, 100, "ZWG");
  // The payment now holds 5 in its own currency and 250 in the sale's. The base amount is the one
  // that counts, so 900 less 250 leaves 650.
  db().run("UPDATE payment SET amount = 5, amount_base = 250 WHERE sale_id = 'sale-0005-x'");
  sell("sale-0006-x", "c1", 7000, 0);
  db().run("UPDATE sale SET status = 'voided' WHERE id = 'sale-0006-x'");
  sell("sale-0007-x", "c1", 5000, 1000);
  db().run("INSERT INTO payment (id, sale_id, method, amount, currency) VALUES ('extra', 'sale-0007-x', 'cash', 1500, 'USD')");
  // The till payment drops from 1000 to 600 beside the extra 1500, so 2100 of 5000 is paid and
  // 2900 is owed.
  db().run("UPDATE payment SET amount = 600 WHERE id = 'sale-0007-x-p'");
  sell("sale-0008-x", "c2", 4000, 1000);
  db().run("DELETE FROM payment WHERE sale_id = 'sale-0008-x'");
  sell("sale-0009-x", "c1", 8000, 2000);
  // Here the total changes and not a payment: 9000 less 2000 leaves 7000.
  db().run("UPDATE sale SET grand_total = 9000 WHERE id = 'sale-0009-x'");
  db().run("INSERT INTO fiscal_receipt (id, business_id, sale_id, till_id, receipt_counter, receipt_global_no, "
           "invoice_no, receipt_currency, receipt_total_cents, receipt_date, payload_json, created_at) VALUES "
           "('fr1', 'biz', 'sale-0001-x', 'till', 1, 1, 'INV-77', 'USD', 11500, '2026-03-01', '{}', "
           "'2026-03-01T08:00:00Z')");
  receive("c1", 3000, "sale-0001-x");
  // Without this check, an empty table would not show whether the kept amounts were ever written.
  ASSERT_GT(testing::count(db(), "speed_sale_owing"), 0);

  for (const char* currency : {"USD", "ZWG"}) {
    SCOPED_TRACE(currency);
    const auto kept = ledgers.debtors("biz", currency);
    // With the table out of the way, debtors has to sum the payments. It is renamed and not
    // dropped so that its rows are back for the next currency.
    db().exec("ALTER TABLE speed_sale_owing RENAME TO set_aside");
    const auto summed = ledgers.debtors("biz", currency);
    db().exec("ALTER TABLE set_aside RENAME TO speed_sale_owing");
    EXPECT_EQ(kept, summed);
  }
  const auto usd = ledgers.debtors("biz", "USD");
  ASSERT_EQ(usd.size(), 2u);
  ASSERT_EQ(usd[1].items.size(), 4u);  // Rudo: three sales on account and the receipt
  // The fiscal receipt's invoice number takes the place of the shortened sale id. The receipt of
  // 3000 is an item of its own and does not lower the 7500.
  EXPECT_EQ(usd[1].items[0], (AccountItem{"sale-0001-x", "2026-03-01", 7500, "INV-77", "Sale on account", std::nullopt, 4000}));
  EXPECT_EQ(usd[1].items[1].amountMinor, 2900);
  EXPECT_EQ(usd[1].items[2].amountMinor, 7000);
  ASSERT_EQ(usd[0].items.size(), 3u);  // Farai: the credit note, the refund, the unpaid sale
  EXPECT_EQ(usd[0].items[0].amountMinor, -2300);
  // A refund of 1000 with 400 already handed out leaves 600 in the customer's favour. Subtracting
  // the negative payment from the negative total gives -600.
  EXPECT_EQ(usd[0].items[1].amountMinor, -600);
  EXPECT_EQ(usd[0].items[2].amountMinor, 4000);
  EXPECT_EQ(ledgers.debtors("biz", "ZWG")[0].items[0].amountMinor, 650);
}

// The debtors' ageing read without holding every item gives the report of every item held:
// part payments, a payment above the total, credit notes, a void, ZWG paid in its base amount,
// receipts against a sale and on account with a reversal of each, a write-off and its undoing,
// a payment edited by hand, a sale dated by hand on a day that does not exist, and items after
// the day asked about, with and without terms and the kept amount owed.
TEST_F(LedgersTest, TheDebtorsAgeingReadAsItStreamsIsTheAgeingOfTheirItems) {
  // The kept amounts must exist before the sales for the first half of the comparison; the second
  // half drops them.
  data::ensureSpeedStructures(db());
  db().run("INSERT INTO customer (id, business_id, name) VALUES ('c3', 'biz', 'Chipo'), ('c4', 'biz', 'Nyasha')");
  sell("s01", "c1", 11500, 4000, "USD", "2026-01-05T08:00:00.000Z");
  sell("s02", "c1", 3000, 3500, "USD", "2026-01-20T08:00:00.000Z");  // paid above its total
  sell("s03", "c1", 5000, 0, "USD", "2026-02-10T08:00:00.000Z");
  sell("s04", "c1", 2500, 0, "USD", "2026-02-10T21:30:00.000Z");     // 23:30 in Harare: the same day
  sell("s05", "c1", 6000, 1000, "USD", "2026-04-02T08:00:00.000Z");
  sell("s06", "c2", -2300, 0, "USD", "2026-01-15T08:00:00.000Z");    // a credit note
  sell("s07", "c2", 4000, 0, "USD", "2026-03-03T08:00:00.000Z");
  sell("s08", "c2", 7000, 0, "USD", "2026-03-04T08:00:00.000Z");
  db().run("UPDATE sale SET status = 'voided' WHERE id = 's08'");
  sell("s09", "c2", 900, 100, "ZWG", "2026-02-01T08:00:00.000Z");
  db().run("UPDATE payment SET amount = 5, amount_base = 250 WHERE sale_id = 's09'");
  sell("s10", "c3", 8000, 2000, "USD", "2026-02-20T08:00:00.000Z");
  db().run("UPDATE payment SET amount = 2600 WHERE sale_id = 's10'");  // edited by hand
  sell("s11", "c3", 1200, 0, "USD", "2026-02-25T08:00:00.000Z");
  // The timestamp becomes a bare date that no calendar has. Both ways of reading must carry it
  // through as it stands, and it appears later as Chipo's oldest item.
  db().run("UPDATE sale SET timestamp = '2026-02-30' WHERE id = 's11'");
  sell("s12", "c3", 3000, 0, "USD", "2026-06-01T08:00:00.000Z");
  sell("s13", "c4", -500, 0, "USD", "2026-05-01T08:00:00.000Z");   // only credit
  sell("s14", "c4", 4400, 0, "ZWG", "2026-05-02T08:00:00.000Z");

  receive("c1", 3000, "s01", "2026-01-25");
  receive("c1", 9000, std::nullopt, "2026-03-15");  // on account: the oldest charges first
  const RecordedReceipt twice = receive("c1", 1500, "s03", "2026-03-20");
  // The reversal is dated a day after the receipt and works from the receipt's stored row.
  // Unwrapping the optional is sound because that row was written just above.
  ledgers.reverseSettlement("customer_receipt", *ledgers.settlement("customer_receipt", twice.id),
                            {"2026-03-21", "typed twice", std::nullopt, "owner"});
  const RecordedReceipt wrong = receive("c2", 800, std::nullopt, "2026-03-05");
  ledgers.reverseSettlement("customer_receipt", *ledgers.settlement("customer_receipt", wrong.id),
                            {"2026-03-06", "wrong customer", std::nullopt, "owner"});
  receive("c3", 500, "s12", "2026-05-20");  // before the sale it pays
  // One write-off is later undone and the other stands. The first, 4000 on s07, counts only from
  // 2026-04-01 until 2026-05-09. The second clears s10 in full, as 8000 less the edited payment of
  // 2600 is 5400.
  db().run("INSERT INTO bad_debt (id, business_id, sale_id, customer_id, written_off_on, currency, amount_minor, "
           "reason, created_at, undone_on, undo_reason) VALUES "
           "('bd1', 'biz', 's07', 'c2', '2026-04-01', 'USD', 4000, 'gone away', '2026-04-01T08:00:00Z', "
           "'2026-05-09', 'came back'), "
           "('bd2', 'biz', 's10', 'c3', '2026-03-31', 'USD', 5400, 'closed', '2026-03-31T08:00:00Z', NULL, NULL)");

  // The reference answer: fetch every item of every customer, then age the whole list with
  // ageingReport. debtorsAgeing has to match it without holding the items. They can be moved out
  // because the list is a temporary that lasts as long as the loop.
  const auto heldWhole = [&](const std::string& currency, const std::string& asAt, std::int64_t terms) {
    std::vector<AgeingParty> parties;
    for (PartyItems& p : ledgers.debtors("biz", currency)) parties.push_back({p.id, p.name, std::move(p.items)});
    return ageingReport(parties, asAt, {terms});
  };
  std::size_t shown = 0;
  // The kept amounts must be tried first, since dropping their table cannot be undone within the
  // case.
  for (const bool kept : {true, false}) {
    if (!kept) db().exec("DROP TABLE speed_sale_owing");
    for (const std::string currency : {"USD", "ZWG"}) {
      // The dates fall between events: before the February sales, on the day of the lasting
      // write-off, while the other write-off is in force, after it is undone, and beyond every
      // item. A receipt or reversal dated after the day asked about must not count.
      for (const std::string asAt : {"2026-01-31", "2026-03-31", "2026-04-15", "2026-05-15", "9999-12-31"}) {
        for (const std::int64_t terms : {0, 30}) {
          SCOPED_TRACE(currency + " on " + asAt + " with terms of " + std::to_string(terms) +
                       (kept ? ", owing kept" : ", payments summed"));
          const AgeingReport expected = heldWhole(currency, asAt, terms);
          EXPECT_EQ(ledgers.debtorsAgeing("biz", currency, asAt, {terms}), expected);
          // Two equal but empty reports would prove little, so the parties compared are counted.
          // There are 40 combinations, so passing 40 needs more than one party in a report on
          // average.
          shown += expected.parties.size();
        }
      }
    }
  }
  EXPECT_GT(shown, 40u);
  const AgeingReport march = ledgers.debtorsAgeing("biz", "USD", "2026-03-31");
  struct Row {
    std::string name;
    std::int64_t totalMinor;
    std::string oldest;
  };
  // Rudo's 9000 on account clears the 4500 left on s01 and then 4500 of s03. That leaves 500 and
  // the 2500 of s04, both dated 2026-02-10, which is why that is the oldest date. Farai's credit
  // note likewise comes off the March sale and leaves its date standing.
  const std::vector<Row> rows = {
      {"Rudo", 3000, "2026-02-10"},   // 4500 + 5000 + 2500 less 9000 on account, the reversal put back
      {"Farai", 1700, "2026-03-03"},  // 4000 and a reversed receipt of 800, less the 2300 credit note
      {"Chipo", 1200, "2026-02-30"},  // the rest written off, the sale dated by hand left
  };
  ASSERT_EQ(march.parties.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(march.parties[i].partyName, rows[i].name);
    EXPECT_EQ(march.parties[i].totalMinor, rows[i].totalMinor);
    EXPECT_EQ(march.parties[i].oldestItemDate, rows[i].oldest);
  }
  // Nyasha has only a credit note in USD by this day. With no charge to set it against, its 500 is
  // reported as unapplied credit, and the party is still listed, last.
  EXPECT_EQ(ledgers.debtorsAgeing("biz", "USD", "2026-05-15").parties.back().unappliedCreditMinor, 500);
}

// Receipt numbers run on across customers, so the third is 3 although it is only Rudo's second. A
// reversal is a row in the same table with the amount negated, and it takes no number, which
// leaves the printed sequence to real receipts.
TEST_F(LedgersTest, ReceiptsAreNumberedAndAReversalCarriesNoNumber) {
  receive("c1", 100, std::nullopt);
  receive("c2", 200, std::nullopt);
  const RecordedReceipt third = receive("c1", 300, std::nullopt);
  EXPECT_EQ(third.receiptNo, 3);
  EXPECT_EQ(receiptNumber(third.receiptNo), "RCT-000003");

  const auto row = ledgers.settlement("customer_receipt", third.id);
  ASSERT_TRUE(row);
  const std::string reversal = ledgers.reverseSettlement(
      "customer_receipt", *row, {"2026-03-11", "typed twice", std::nullopt, "owner"});
  const auto copy = ledgers.settlement("customer_receipt", reversal);
  EXPECT_EQ(copy->integer("amount_minor"), -300);
  EXPECT_TRUE(copy->isNull("receipt_no"));
  EXPECT_EQ(copy->text("memo"), "Reversed: typed twice");
  // The copy points back at the receipt it reverses, so the pair can be matched without reading
  // the memo.
  EXPECT_EQ(copy->text("corrects_id"), third.id);

  const auto recent = ledgers.recentCustomerReceipts("biz");
  // The table now holds four rows, but the reversal is left out of the recent list. The newest
  // comes first, and a receipt that names no sale is marked as on account.
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].receiptNo, 3);
  EXPECT_EQ(recent[0].customerName, "Rudo");
  EXPECT_TRUE(recent[0].onAccount);
}

TEST_F(LedgersTest, ASettlementTableIsOnlyOneOfTheTwo) {
  // A table name cannot be bound as an SQL parameter, so the service must refuse anything but its
  // two exact names. The capitalised one matters because SQLite itself ignores case in table names
  // and would have accepted it.
  for (const char* table : {"sale", "customer_receipt; DROP TABLE sale", "", "Customer_Receipt"}) {
    SCOPED_TRACE(table);
    EXPECT_THROW(ledgers.settlement(table, "x"), std::invalid_argument);
    EXPECT_THROW(ledgers.updateSettlementDetails(table, "x", "r", "m"), std::invalid_argument);
  }
  const std::string paid = ledgers.recordSupplierPayment(
      {"biz", "branch", "sup", "2026-03-02", "USD", 500, "bank", "TT1", std::nullopt, std::nullopt, "owner"});
  ledgers.updateSettlementDetails("supplier_payment", paid, "TT2", "March");
  EXPECT_EQ(ledgers.settlement("supplier_payment", paid)->text("reference"), "TT2");
  const std::string other = ledgers.recordSupplierPayment(
      {"biz", "branch", "sup", "2026-03-03", "USD", 400, "bank", "TT3", std::nullopt, std::nullopt, "owner"});
  // The link is written on both rows: the first learns what corrected it and the second what it
  // corrects. Swapping the two ids would turn the correction round.
  ledgers.linkSettlementCorrection("supplier_payment", paid, other);
  EXPECT_EQ(ledgers.settlement("supplier_payment", paid)->text("corrected_by_id"), other);
  EXPECT_EQ(ledgers.settlement("supplier_payment", other)->text("corrects_id"), paid);
}

TEST_F(LedgersTest, SupplierInvoicesOnCreditAreOwedInTheBaseCurrencyOnly) {
  // Both expense rows carry document doc1, being two lines of one supplier invoice. They must come
  // out as a single item of 3000 plus 2000 under the id "exp:doc1", not as two debts.
  db().run(
      "INSERT INTO expense (id, business_id, date, account_id, supplier_id, reference, gross_amount, paid_from, "
      "document_id) SELECT ?1, 'biz', '2026-03-02', id, 'sup', 'INV-9', ?2, 'payable', 'doc1' FROM account "
      "WHERE business_id = 'biz' AND code = '6000'",
      {"e1", 3000});
  db().run(
      "INSERT INTO expense (id, business_id, date, account_id, supplier_id, reference, gross_amount, paid_from, "
      "document_id) SELECT ?1, 'biz', '2026-03-02', id, 'sup', 'INV-9', ?2, 'payable', 'doc1' FROM account "
      "WHERE business_id = 'biz' AND code = '6000'",
      {"e2", 2000});
  // Only the delivery marked payable is owed. The one paid in cash was settled on the spot and
  // must not appear among the creditors.
  db().run("INSERT INTO goods_receipt (id, business_id, supplier_id, date, currency, gross_amount, paid_from) "
           "VALUES ('g1', 'biz', 'sup', '2026-03-03', 'ZWG', 7000, 'payable'), "
           "('g2', 'biz', 'sup', '2026-03-03', 'ZWG', 100, 'cash')");
  const auto usd = ledgers.creditors("biz", "USD");
  ASSERT_EQ(usd[0].items.size(), 1u);
  EXPECT_EQ(usd[0].items[0].id, "exp:doc1");
  EXPECT_EQ(usd[0].items[0].amountMinor, 5000);
  const auto zwg = ledgers.creditors("biz", "ZWG");
  ASSERT_EQ(zwg[0].items.size(), 1u);
  EXPECT_EQ(zwg[0].items[0].id, "g1");

  AccountingService books(db());
  books.post({"2026-03-02", "Cement on credit", "purchase", std::nullopt, std::nullopt,
              {debitLine("1200", 5000), creditLine("2000", 5000)}},
             "biz", std::nullopt);
  // The balance takes in entries dated on the day asked about, so the same account stands at 0 one
  // day earlier.
  EXPECT_EQ(ledgers.controlBalance("biz", "2000", "2026-03-02"), 5000);
  EXPECT_EQ(ledgers.controlBalance("biz", "2000", "2026-03-01"), 0);
  // An account that grows by debits also reads as positive, so the sign follows the kind of
  // account and is not simply debits less credits.
  EXPECT_EQ(ledgers.controlBalance("biz", "1200", "2026-03-31"), 5000);
}


// Finds a fact by its label and gives its amount; the first match wins. Empty means either that no
// such fact exists or that it holds no amount, so comparing with a number fails in both cases.
std::optional<std::int64_t> factAmount(const DocumentDetail& d, const std::string& label) {
  for (const DocumentFact& f : d.facts) {
    if (f.label == label) return f.minor;
  }
  return std::nullopt;
}

std::optional<std::string> factText(const DocumentDetail& d, const std::string& label) {
  for (const DocumentFact& f : d.facts) {
    if (f.label == label) return f.value;
  }
  return std::nullopt;
}

TEST_F(LedgersTest, ACustomersHistoryListsEachDocumentWithWhatItDidToTheBalance) {
  db().run("INSERT INTO product (id, business_id, sku, name, selling_price, cost_price) VALUES "
           "('cement', 'biz', 'C50', 'Cement 50kg', 1000, 800), ('nails', 'biz', 'N1', 'Nails', 100, 50)");
  // With enforcement on, SQLite would refuse the line whose product "gone" does not exist. The
  // setting belongs to the connection, so it is turned on again once the lines are in.
  db().exec("PRAGMA foreign_keys = OFF");  // the third line's product has since been removed
  sell("sale-0001-x", "c1", 11500, 4000);
  // The first element names the tuple type and the braces after it take that type. Its members are
  // a char pointer and an int, so they are converted to the types the query binds.
  for (auto [id, product, total] : {std::tuple{"l1", "cement", 10000}, {"l2", "nails", 1000}, {"l3", "gone", 500}}) {
    db().run("INSERT INTO sale_line_item (id, sale_id, product_id, quantity, unit_price, line_total, vat_amount, "
             "vat_code, quantity_milli) VALUES (?1, 'sale-0001-x', ?2, 1, ?3, ?3, 0, 'standard', 1000)",
             {std::string(id), std::string(product), std::int64_t{total}});
  }
  db().exec("PRAGMA foreign_keys = ON");
  sell("sale-0002-x", "c1", -2300, 0);
  receive("c1", 3000, "sale-0001-x");
  // This single row gives two lines of history, the write-off on 2026-04-01 and its undoing on
  // 2026-04-09, with opposite effects that cancel out.
  db().run("INSERT INTO bad_debt (id, business_id, sale_id, customer_id, written_off_on, currency, amount_minor, "
           "reason, created_at, undone_on, undo_reason) VALUES ('bd1', 'biz', 'sale-0001-x', 'c1', '2026-04-01', "
           "'USD', 4500, 'gone away', '2026-04-01T08:00:00Z', '2026-04-09', 'came back')");

  const auto rows = ledgers.partyHistory("biz", "customer", "c1", "USD");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].kind, "invoice");
  EXPECT_EQ(rows[0].description, "Cement 50kg and 2 more");
  EXPECT_EQ(rows[0].amountMinor, 11500);
  // The amount is the whole document, while the effect is what it did to the balance: 11500 less
  // the 4000 paid at the time. Adding up the effects, 7500, -2300, -3000, -4500 and 4500, gives
  // the 2200 still owed.
  EXPECT_EQ(rows[0].effectMinor, 7500);
  EXPECT_EQ(rows[0].paidAtTimeMinor, 4000);
  EXPECT_EQ(rows[0].ref, (DocumentRef{"sale", "sale-0001-x"}));
  EXPECT_EQ(rows[1].kind, "credit note");
  EXPECT_EQ(rows[1].description, "Credit note");  // no lines: the document's own label
  EXPECT_EQ(rows[1].effectMinor, -2300);
  EXPECT_EQ(rows[1].paidAtTimeMinor, 0);
  EXPECT_EQ(rows[2].kind, "receipt");
  EXPECT_EQ(rows[2].description, "Paid in cash");
  EXPECT_EQ(rows[2].reference, "RCT-000001");
  EXPECT_EQ(rows[2].effectMinor, -3000);
  EXPECT_EQ(rows[3].kind, "write off");
  EXPECT_EQ(rows[3].effectMinor, -4500);
  EXPECT_EQ(rows[4].kind, "write off undone");
  // The undoing has no row of its own, so its id is the write-off's with a suffix, which keeps the
  // ids in the list distinct.
  EXPECT_EQ(rows[4].id, "bd1:undone");
  EXPECT_EQ(rows[4].effectMinor, 4500);
  EXPECT_TRUE(ledgers.partyHistory("biz", "customer", "c1", "ZWG").empty());

  const auto sale = ledgers.documentDetail("biz", {"sale", "sale-0001-x"});
  ASSERT_TRUE(sale);
  // No fiscal receipt was written for this sale, so there is no invoice number to put in the
  // title.
  EXPECT_EQ(sale->title, "Invoice not numbered");
  EXPECT_EQ(factText(*sale, "Rung up by"), "Tendai");
  EXPECT_EQ(factAmount(*sale, "Paid by Cash"), 4000);
  EXPECT_EQ(factAmount(*sale, "Put on the account"), 7500);
  EXPECT_EQ(factAmount(*sale, "Total"), 11500);
  ASSERT_EQ(sale->lines.size(), 3u);
  EXPECT_EQ(sale->lines[2].name, "A product since removed");
  EXPECT_FALSE(sale->correctable);

  const auto writeOff = ledgers.documentDetail("biz", {"bad_debt", "bd1"});
  ASSERT_TRUE(writeOff);
  EXPECT_EQ(factText(*writeOff, "Undone"), "2026-04-09: came back");

  // Another business's document, an unknown kind or a missing row are not described.
  addBusinessRow("other");
  EXPECT_FALSE(ledgers.documentDetail("other", {"sale", "sale-0001-x"}));
  EXPECT_FALSE(ledgers.documentDetail("biz", {"journal_entry", "sale-0001-x"}));
  EXPECT_FALSE(ledgers.documentDetail("biz", {"customer_receipt", "missing"}));
}

// Follows one receipt from being open to correction to being corrected. It needs a posted journal
// entry, so it goes to the service directly instead of through the receive helper.
TEST_F(LedgersTest, AReceiptIsCorrectableUntilItIsCorrectedAndItsReversalSaysWhatItIs) {
  sell("sale-0001-x", "c1", 11500, 0);
  AccountingService books(db());
  // The entry is posted first because the receipt stores its id, and through that id the
  // document's detail finds the journal lines.
  const std::string entry = books.post({"2026-03-10", "Received from Rudo", "receipt", std::nullopt, std::nullopt,
                                        {debitLine("1000", 3000), creditLine("1100", 3000)}},
                                       "biz", "owner");
  const RecordedReceipt r = ledgers.recordCustomerReceipt({"biz", "branch", "c1", "2026-03-10", "USD", 3000, "cash",
                                                           "slip 4", std::nullopt, entry, "owner", "sale-0001-x"});
  auto detail = ledgers.documentDetail("biz", {"customer_receipt", r.id});
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->title, "Payment received RCT-000001");
  EXPECT_EQ(factText(*detail, "How"), "Cash");
  EXPECT_EQ(factText(*detail, "Against invoice"), "sale-000");
  EXPECT_EQ(factText(*detail, "Recorded by"), "Tendai");
  ASSERT_TRUE(detail->correctable);
  EXPECT_EQ(detail->correctable->kind, "settlement");
  EXPECT_EQ(detail->correctable->which, "debtors");
  EXPECT_EQ(detail->correctable->partyId, "c1");
  ASSERT_EQ(detail->journal.size(), 1u);
  EXPECT_EQ(detail->journal[0].lines[0].code, "1000");
  EXPECT_EQ(detail->journal[0].lines[0].debitMinor, 3000);

  const std::string copy = ledgers.reverseSettlement("customer_receipt", *ledgers.settlement("customer_receipt", r.id),
                                                     {"2026-03-11", "wrong customer", std::nullopt, "owner"});
  // Reversing and linking are separate calls. The detail is read again after both, and by then the
  // receipt offers no correction and carries a note instead. The reversal gets different wording,
  // so the two are not mistaken for each other.
  ledgers.linkSettlementCorrection("customer_receipt", r.id, copy);
  detail = ledgers.documentDetail("biz", {"customer_receipt", r.id});
  EXPECT_FALSE(detail->correctable);
  EXPECT_EQ(detail->correctionNote, "Corrected: the version that replaced it is further down the account.");
  EXPECT_EQ(ledgers.documentDetail("biz", {"customer_receipt", copy})->correctionNote,
            "This line reverses a payment that was corrected.");
}

// Deliveries and invoices appear in a supplier's history whether or not they were on credit, but
// only those on credit change the balance. Here the credit delivery of 6900 and the bank payment
// of 6900 cancel, and every other line has no effect.
TEST_F(LedgersTest, ASuppliersHistoryTellsCreditFromWhatWasPaidAtTheTime) {
  db().run("INSERT INTO goods_receipt (id, business_id, supplier_id, date, currency, net_amount, vat_amount, "
           "gross_amount, paid_from, invoice_no) VALUES "
           "('g1', 'biz', 'sup', '2026-03-03', 'USD', 6000, 900, 6900, 'payable', 'B-1'), "
           "('g2', 'biz', 'sup', '2026-03-04', 'USD', 100, 0, 100, 'cash', NULL)");
  // Two expense lines, 300 and 700, make one document that was paid from the bank and reversed a
  // day later. The history shows it as 1000, then again as -1000.
  for (auto [id, description, gross] : {std::tuple{"e1", "Transport", 300}, {"e2", "Pallets", 700}}) {
    db().run("INSERT INTO expense (id, business_id, date, account_id, supplier_id, reference, description, "
             "gross_amount, paid_from, document_id, reversed_on) SELECT ?1, 'biz', '2026-03-05', id, 'sup', 'INV-2', "
             "?2, ?3, 'bank', 'doc2', '2026-03-06' FROM account WHERE business_id = 'biz' AND code = '6000'",
             {std::string(id), std::string(description), std::int64_t{gross}});
  }
  ledgers.recordSupplierPayment({"biz", "branch", "sup", "2026-03-07", "USD", 6900, "bank", "TT1", std::nullopt,
                                 std::nullopt, "owner"});

  const auto rows = ledgers.partyHistory("biz", "supplier", "sup", "USD");
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].description, "Goods");
  EXPECT_EQ(rows[0].effectMinor, 6900);
  EXPECT_EQ(rows[1].description, "Goods, paid in cash");
  EXPECT_EQ(rows[1].effectMinor, 0);
  EXPECT_EQ(rows[1].paidAtTimeMinor, 100);
  EXPECT_EQ(rows[2].kind, "supplier invoice");
  EXPECT_EQ(rows[2].id, "exp:doc2");
  // The description names the line with the largest amount, Pallets at 700, though Transport was
  // entered first. The reference below still points at the first row, e1.
  EXPECT_EQ(rows[2].description, "Pallets and 1 more, paid from the bank");
  EXPECT_EQ(rows[2].effectMinor, 0);
  EXPECT_EQ(rows[2].ref, (DocumentRef{"expense", "e1"}));
  EXPECT_EQ(rows[3].kind, "supplier invoice reversed");
  EXPECT_EQ(rows[3].amountMinor, -1000);
  EXPECT_EQ(rows[3].effectMinor, 0);  // it was never owed
  EXPECT_EQ(rows[4].description, "Bank transfer");
  EXPECT_EQ(rows[4].effectMinor, -6900);

  const auto delivery = ledgers.documentDetail("biz", {"goods_receipt", "g1"});
  ASSERT_TRUE(delivery);
  EXPECT_EQ(delivery->title, "Delivery, invoice B-1");
  EXPECT_EQ(factText(*delivery, "Paid"), "On credit, owed to them");
  ASSERT_TRUE(delivery->correctable);
  // The correction is offered the amount before VAT, 6900 less 900.
  EXPECT_EQ(delivery->correctable->netMinor, 6000);
  // Asking for the second row, e2, brings back the whole document with both of its lines, so any
  // row of an invoice will open it.
  const auto invoice = ledgers.documentDetail("biz", {"expense", "e2"});
  ASSERT_TRUE(invoice);
  EXPECT_EQ(invoice->title, "Supplier invoice INV-2");
  ASSERT_EQ(invoice->lines.size(), 2u);
  EXPECT_EQ(invoice->lines[0].name.substr(0, 5), "6000 ");
  // The name is the account's code and name followed by the line's description. Checking just the
  // two ends keeps the test free of the account's name; 11 is the length of ": Transport".
  EXPECT_EQ(invoice->lines[0].name.substr(invoice->lines[0].name.size() - 11), ": Transport");
}

TEST_F(LedgersTest, AProjectsDepositIsWorkedFromItsEstimateUntilItIsInvoiced) {
  db().run("INSERT INTO estimate (id, business_id, branch_id, number, customer_name, currency, lines_json, total_minor, status, "
           "created_at) VALUES ('est', 'biz', 'branch', 'EST-7', 'Walk-in builder', 'USD', '[]', 100000, 'accepted', "
           "'2026-03-01T08:00:00Z')");
  sell("sale-0009-x", "c1", 120000, 20000);
  const auto rows = projectRows(db(), ledgers, "biz",
                                {{"p1", std::nullopt, "est", std::nullopt, 3333}, {"p2", "c1", "est", "sale-0009-x", 5000}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].customerName, "Walk-in builder");
  EXPECT_EQ(rows[0].estimateNumber, "EST-7");
  EXPECT_EQ(rows[0].totalMinor, 100000);
  // 33.33% of the estimate's 100000. The customer's name also comes from the estimate, as this
  // project names no customer record.
  EXPECT_EQ(rows[0].depositDueMinor, 33330);
  EXPECT_FALSE(rows[0].standing);
  EXPECT_EQ(rows[1].customerName, "Rudo");
  EXPECT_EQ(rows[1].totalMinor, 120000);
  // Once there is an invoice its total takes over from the estimate's, so half is taken of 120000
  // and not of 100000.
  EXPECT_EQ(rows[1].depositDueMinor, 60000);
  ASSERT_TRUE(rows[1].standing);
  // This is 120000 less the 20000 paid at the till; that it equals the estimate's total is chance.
  EXPECT_EQ(rows[1].standing->balanceMinor, 100000);
  EXPECT_EQ(rows[1].standing->state, "owing");
}

}  // namespace
}  // namespace kestro::books
