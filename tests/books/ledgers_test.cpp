#include "app/books/ledgers.h"

#include <gtest/gtest.h>

#include "app/data/core_repository.h"
#include "tests/books/books_fixture.h"
#include "tests/support/sample_shop.h"

namespace kestro::books {
namespace {

class LedgersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data::setCurrentClock(&clock);
    kestro::testing::insertSampleShop(repo);
    AccountingService(db()).ensureChartOfAccounts("biz");
    data::Staff owner;
    owner.id = "owner";
    owner.businessId = "biz";
    owner.name = "Tendai";
    owner.pinHash = "x";
    owner.role = "owner";
    repo.insertStaff(owner);
    db().run("INSERT INTO customer (id, business_id, name) VALUES ('c1', 'biz', 'Rudo'), ('c2', 'biz', 'Farai')");
    db().run("INSERT INTO supplier (id, business_id, name) VALUES ('sup', 'biz', 'Bulawayo Cement')");
  }
  void TearDown() override { data::setCurrentClock(nullptr); }

  data::DbHandle& db() { return temp.db(); }

  // A sale on account to the customer with what was paid at the till.
  void sell(const std::string& id, const std::string& customer, std::int64_t total, std::int64_t paid,
            const std::string& currency = "USD") {
    data::SaleDocument doc;
    doc.sale.id = id;
    doc.sale.businessId = "biz";
    doc.sale.branchId = "branch";
    doc.sale.tillId = "till";
    doc.sale.staffId = "owner";
    doc.sale.timestamp = "2026-03-01T08:00:00.000Z";
    doc.sale.currency = currency;
    doc.sale.subtotal = total;
    doc.sale.grandTotal = total;
    doc.sale.customerId = customer;
    if (paid > 0) doc.payments.push_back({id + "-p", id, "cash", "manual", paid, currency, {}, {}, {}});
    repo.saveSale(doc, std::nullopt, {});
  }

  RecordedReceipt receive(const std::string& customer, std::int64_t amount, std::optional<std::string> sale) {
    return ledgers.recordCustomerReceipt({"biz", "branch", customer, "2026-03-10", "USD", amount, "cash",
                                          std::nullopt, std::nullopt, std::nullopt, "owner", std::move(sale)});
  }

  data::TestClock clock{1772697600000};
  kestro::testing::TempDatabase temp;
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
  ASSERT_EQ(debtors.size(), 2u);
  EXPECT_EQ(debtors[0].name, "Farai");
  EXPECT_TRUE(debtors[0].items.empty());
  const auto& items = debtors[1].items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (AccountItem{"sale-0001-x", "2026-03-01", 7500, "sale-000", "Sale on account", std::nullopt, 4000}));
  EXPECT_EQ(items[1].amountMinor, -3000);
  EXPECT_EQ(items[1].reference, "RCT-000001");
  EXPECT_EQ(items[1].appliesTo, "sale-0001-x");
  EXPECT_EQ(items[2].reference, "RCT-000002");

  const auto open = outstandingBySale(ledgers, "biz", "USD");
  EXPECT_EQ(open.at("sale-0001-x"), 2500);
  const auto standing = invoiceStandingFor(db(), ledgers, "biz", "sale-0001-x");
  ASSERT_TRUE(standing);
  EXPECT_EQ(standing->standing, (InvoiceStanding{11500, 4000, 5000, 0, 0, 2500, "owing"}));
  EXPECT_FALSE(invoiceStandingFor(db(), ledgers, "biz", "missing"));
  EXPECT_EQ(ledgers.partyCurrencies("biz", "customer", "c1"), (std::vector<std::string>{"USD", "ZWG"}));
}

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
  EXPECT_EQ(copy->text("corrects_id"), third.id);

  const auto recent = ledgers.recentCustomerReceipts("biz");
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].receiptNo, 3);
  EXPECT_EQ(recent[0].customerName, "Rudo");
  EXPECT_TRUE(recent[0].onAccount);
}

TEST_F(LedgersTest, ASettlementTableIsOnlyOneOfTheTwo) {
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
  ledgers.linkSettlementCorrection("supplier_payment", paid, other);
  EXPECT_EQ(ledgers.settlement("supplier_payment", paid)->text("corrected_by_id"), other);
  EXPECT_EQ(ledgers.settlement("supplier_payment", other)->text("corrects_id"), paid);
}

TEST_F(LedgersTest, SupplierInvoicesOnCreditAreOwedInTheBaseCurrencyOnly) {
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
  EXPECT_EQ(ledgers.controlBalance("biz", "2000", "2026-03-02"), 5000);
  EXPECT_EQ(ledgers.controlBalance("biz", "2000", "2026-03-01"), 0);
  EXPECT_EQ(ledgers.controlBalance("biz", "1200", "2026-03-31"), 5000);
}

}  // namespace
}  // namespace kestro::books
