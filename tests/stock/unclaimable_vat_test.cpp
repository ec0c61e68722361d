// VAT on a purchase is claimed only against a tax invoice, which names the supplier's VAT number.
// Without it the VAT is part of what was bought: the books then carry the figure the VAT return
// claims, and nothing else.
#include <gtest/gtest.h>

#include "app/stock/expenses.h"
#include "app/stock/goods_receipts.h"
#include "tests/stock/purchases_fixture.h"

namespace kestro::stock {
namespace {

class UnclaimableVatTest : public testing::PurchasesTest {};

TEST_F(UnclaimableVatTest, VatWithoutTheSuppliersNumberIsPartOfTheCost) {
  // The walk's figure: $20.95 paid for stationery with $2.81 VAT on it, and no VAT number.
  struct Case {
    const char* name;
    const char* vatNumber;
    std::string expected;  // "code:debit:credit" in posting order
    std::int64_t vatInput;
  };
  const Case cases[] = {
      {"no number", "", "6100:2095:0 1000:0:2095", 0},
      {"only blanks", "   ", "6100:2095:0 1000:0:2095", 0},
      {"a number", "100234567", "6100:1814:0 1300:281:0 1000:0:2095", 281},
  };
  std::int64_t claimed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpenseInvoiceInput in;
    in.date = "2026-03-02";
    in.supplier = "Kingstons";
    in.reference = std::string("K-") + c.name;
    in.paidFrom = "cash";
    in.supplierVatNumber = c.vatNumber;
    ExpenseLineInput line;
    line.accountCode = "6100";
    line.description = "Stationery";
    line.netAmount = 1814;
    line.vatAmount = 281;
    line.vatClaimable = true;
    in.lines = {line};
    const auto doc = addExpenseInvoice(db(), scope, in);
    ASSERT_TRUE(doc);
    const auto row = db().queryOne("SELECT id, vat_claimable FROM expense WHERE document_id = ?1", {*doc});
    EXPECT_EQ(row->integer("vat_claimable") != 0, c.vatInput > 0);
    const auto entry = ExpenseService(db()).expenseDocument(row->text("id"))->entryId;
    EXPECT_EQ(linesOf(*entry), c.expected);
    claimed += c.vatInput;
    EXPECT_EQ(balance("1300"), claimed);
  }
}

TEST_F(UnclaimableVatTest, ADeliveryWithoutTheSuppliersNumberCarriesItsVatInTheStock) {
  addProduct("cement", "Cement 50kg", "standard", 1000);
  for (const bool numbered : {false, true}) {
    SCOPED_TRACE(numbered);
    ReceiveGoodsOptions o;
    o.paidFrom = "payable";
    o.supplierName = "Bulawayo Cement";
    o.supplierChargedVat = true;
    if (numbered) o.supplierVatNumber = "100987654";
    const auto before = balance("1300");
    const auto r = receiveGoods(db(), scope, "cement", 1000, 1000, o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->vatMinor, 155);
    EXPECT_EQ(r->vatClaimable, numbered);
    EXPECT_EQ(linesOf(r->entryId), numbered ? "1200:1000:0 1300:155:0 2000:0:1155" : "1200:1155:0 2000:0:1155");
    EXPECT_EQ(balance("1300") - before, numbered ? 155 : 0);
  }
  expectShelvesAgreeWithBooks();
}

}  // namespace
}  // namespace kestro::stock
