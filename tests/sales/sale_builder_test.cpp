// The sale builder's pricing, VAT split, tender conversion and the views of stored sales.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/sales/sale_builder.h"
#include "app/fiscal/receipt.h"

namespace kestro::sales {
namespace {

// The name is built from the id, and the read-back test relies on that for "Item p". The selling
// price of 100 is a filler, because tests that price a line pass their own price next to the
// product.
data::Product product(const std::string& id, const std::string& vatCode = "standard") {
  data::Product p;
  p.id = id;
  p.businessId = "biz";
  p.name = "Item " + id;
  p.vatCode = vatCode;
  p.sellingPrice = 100;
  return p;
}

// No tender rate resolver is set, so a sale with a foreign tender is refused until a test adds
// one. Nothing is said about VAT either, so tests going through buildSale lean on what a
// SaleContext holds by default.
SaleContext context(std::string currency = "USD") {
  SaleContext c;
  c.businessId = "biz";
  c.branchId = "branch";
  c.tillId = "till";
  c.staffId = "cashier";
  c.currency = std::move(currency);
  return c;
}

// Quantities are in thousandths of a unit and money is in cents, so 3 x 0.99 is written as 3000
// and 99.
TEST(SaleBuilderTest, PricesEachLineAsTheCounterSellsIt) {
  struct Case {
    const char* what;
    std::string vatCode;
    bool inclusive;
    bool registered;
    std::int64_t qty, price, discount;
    std::int64_t net, vat, total, unitPrice;
    // Empty for an exempt line, which has no rate, while a zero-rated line has a rate of 0. A
    // business that is not registered gets 0 even on an exempt product.
    std::optional<std::int64_t> bp;
  };
  // At 1550 basis points the VAT inside 1000 is 1000 x 1550 / 11550 = 134.2, so 134, leaving 866
  // net. Put on top of 297 it is 46.04, so 46 and a total of 343. A discount comes off before the
  // tax is split: 2000 - 845 = 1155, of which 155 is VAT.
  const Case cases[] = {
      {"inclusive 10.00", "standard", true, true, 1000, 1000, 0, 866, 134, 1000, 866, 1550},
      {"exclusive 3 x 0.99", "standard", false, true, 3000, 99, 0, 297, 46, 343, 99, 1550},
      {"a third of a unit", "zero-rated", true, true, 333, 100, 0, 33, 0, 33, 99, 0},
      {"exempt", "exempt", true, true, 1000, 500, 0, 500, 0, 500, 500, std::nullopt},
      {"zero-rated", "zero-rated", true, true, 2000, 250, 0, 500, 0, 500, 250, 0},
      {"not registered", "standard", true, false, 1000, 1000, 0, 1000, 0, 1000, 1000, 0},
      {"not registered, exempt", "exempt", true, false, 1000, 1000, 0, 1000, 0, 1000, 1000, 0},
      {"discount off the gross", "standard", true, true, 2000, 1000, 845, 1000, 155, 1155, 500, 1550},
      {"quantity 0", "standard", true, true, 0, 1000, 0, 0, 0, 0, 0, 1550},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto row = buildSaleLine({product("p", c.vatCode), c.qty, c.price, c.discount, std::nullopt}, "sale",
                                   c.inclusive, c.registered);
    EXPECT_EQ(lineNet(row), c.net);
    EXPECT_EQ(row.vatAmount, c.vat);
    EXPECT_EQ(row.lineTotal, c.total);
    // The row keeps a net price per whole unit, after discount: 1000 net over 2 units gives 500,
    // and 33 over 0.333 of a unit rounds to 99, not the 100 charged. Quantity 0 has to give 0
    // rather than divide by it.
    EXPECT_EQ(row.unitPrice, c.unitPrice);
    EXPECT_EQ(row.vatRateBasisPoints, c.bp);
    EXPECT_EQ(row.discount, c.discount);
  }
}

TEST(SaleBuilderTest, TheLinesOfARateCarryTheTaxTheReceiptDeclares) {
  // Three lines of 1.00 each round to 0.13 of VAT, 0.39 in all; the receipt works the tax back
  // from 3.00 and declares 0.40, so the lines carry 0.40 and the totals follow them.
  std::vector<SaleLineInput> lines;
  for (const char* id : {"a", "b", "c"}) lines.push_back({product(id), 1000, 100, 0, std::nullopt});
  // A second rate in the same sale shows that the cent added to the standard lines stays within
  // their own group.
  lines.push_back({product("z", "zero-rated"), 1000, 100, 0, std::nullopt});
  const SaleView view = buildSale(lines, {{"cash", "manual", 400, "USD", std::nullopt}}, context(), "2026-03-05T08:00:00.000Z");
  EXPECT_EQ(view.sale.vatTotal, 40);
  EXPECT_EQ(view.sale.grandTotal, 400);
  // The subtotal follows the adjusted tax: 400 - 40 = 360, where the lines rounded one by one
  // would have given 361.
  EXPECT_EQ(view.sale.subtotal, 360);
  std::int64_t lineVat = 0;
  std::vector<fiscal::TaxGroupLine> groups;
  for (const auto& l : view.lines) {
    lineVat += l.line.vatAmount;
    // Moving the extra cent into VAT must leave what the customer pays per line alone, so it comes
    // out of the net.
    EXPECT_EQ(l.line.lineTotal, 100);
    // An empty rate stays empty here instead of becoming 0, since the two mean different things to
    // the tax groups.
    std::optional<int> bp;
    if (l.line.vatRateBasisPoints) bp = static_cast<int>(*l.line.vatRateBasisPoints);
    groups.push_back({bp, l.line.vatCode, l.line.vatAmount, l.line.lineTotal});
  }
  EXPECT_EQ(lineVat, 40);
  std::int64_t declared = 0;
  // The finished lines go through the receipt's own grouping, so the sale and the fiscal receipt
  // are held to the same tax figure.
  for (const auto& g : fiscal::receiptTaxGroups(groups, {})) declared += g.taxAmountCents;
  EXPECT_EQ(declared, view.sale.vatTotal);
  ASSERT_EQ(view.taxBreakdown.size(), 2u);
  EXPECT_EQ(view.taxBreakdown[0].vatCode, "standard");
  EXPECT_EQ(view.taxBreakdown[0].vat, 40);
  EXPECT_EQ(view.taxBreakdown[0].gross, 300);
  EXPECT_EQ(view.taxBreakdown[1].vatCode, "zero-rated");
  EXPECT_EQ(view.changeDue, 0);
}

TEST(SaleBuilderTest, ForeignTendersNeedARateAndAreConvertedOnce) {
  const std::vector<SaleLineInput> lines = {{product("p"), 1000, 1000, 0, std::nullopt}};
  const std::vector<Tender> tenders = {{"cash", "manual", 500, "USD", std::nullopt},
                                       {"cash", "manual", 2000, "ZWG", std::string("ref")}};
  // FAIL() returns from the test when nothing is thrown. The message is compared whole, so any
  // change to its wording has to be made here too.
  try {
    buildSale(lines, tenders, context(), "2026-03-05T08:00:00.000Z");
    FAIL() << "a ZWG tender without a rate was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "No exchange rate captured for ZWG to USD. Capture today's rate under Admin -> Exchange Rates before "
                 "accepting ZWG.");
  }
  SaleContext c = context();
  // Answers for ZWG alone, with the rate as a fraction and the id of the rate used: 2000 x 1/4 =
  // 500, which with the 500 in USD settles the 1000 due exactly.
  c.resolveTenderRate = [](std::string_view currency) -> std::optional<TenderRate> {
    if (currency != "ZWG") return std::nullopt;
    return TenderRate{{1, 4}, std::string("rate-1")};
  };
  const SaleView view = buildSale(lines, tenders, c, "2026-03-05T08:00:00.000Z");
  ASSERT_EQ(view.payments.size(), 2u);
  EXPECT_EQ(view.payments[0].amountBase, 500);
  // A tender already in the sale's currency is taken at face value and names no rate.
  EXPECT_FALSE(view.payments[0].fxRateId);
  EXPECT_EQ(view.payments[1].amount, 2000);
  EXPECT_EQ(view.payments[1].amountBase, 500);
  EXPECT_EQ(view.payments[1].fxRateId, "rate-1");
  EXPECT_EQ(view.payments[1].reference, "ref");
  // An exact comparison of a double works because 0.25 has an exact binary form; a rate such as
  // 0.1 would need a tolerance.
  EXPECT_EQ(view.sale.exchangeRate, 0.25);
  EXPECT_EQ(view.changeDue, 0);
  EXPECT_EQ(view.sale.status, "completed");
  EXPECT_EQ(view.sale.syncStatus, "pending");
}

TEST(SaleBuilderTest, LinesComeIntoTheInvoiceCurrencyOnlyWhenTheyCan) {
  CartLine base;
  base.product = product("p");
  base.unitPrice = 1000;
  base.discount = 150;
  // Copied once the price and discount are set, so the two lines differ in their quoting currency
  // and nothing else.
  CartLine quoted = base;
  quoted.pricedIn = "ZWG";
  // 53/2 is 26.5 ZWG to the dollar: 1000 becomes 26500 and the discount of 150 becomes 3975.
  const data::ExchangeRate rate{53, 2};
  struct Case {
    const char* what;
    const CartLine& line;
    std::string invoice;
    std::optional<data::ExchangeRate> rate;
    // Both empty where the line cannot be priced. A line quoted in ZWG is not turned back into USD
    // even though a rate is at hand.
    std::optional<std::int64_t> price, discount;
  };
  const Case cases[] = {
      {"base in base", base, "USD", std::nullopt, 1000, 150},
      {"base into ZWG", base, "ZWG", rate, 26500, 3975},
      {"base into ZWG without a rate", base, "ZWG", std::nullopt, std::nullopt, std::nullopt},
      {"quoted in ZWG, invoiced in ZWG", quoted, "ZWG", rate, 1000, 150},
      {"quoted in ZWG, invoiced in USD", quoted, "USD", rate, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = priceInInvoiceCurrency(c.line, "USD", c.invoice, c.rate);
    // Must stop the case on a mismatch, because the checks below dereference the expected price
    // whenever a result came back.
    ASSERT_EQ(got.has_value(), c.price.has_value());
    if (got) {
      EXPECT_EQ(got->unitPrice, *c.price);
      EXPECT_EQ(got->discount, *c.discount);
    }
  }
}

TEST(SaleBuilderTest, AStoredSaleReadsBackWithItsProductsAndChange) {
  data::SaleRow sale;
  sale.id = "s";
  sale.grandTotal = 750;
  data::SaleLineRow known;
  known.productId = "p";
  known.quantityMilli = 3000;
  known.lineTotal = 500;
  known.note = "extra cheese";
  data::SaleLineRow gone;
  gone.productId = "gone";
  gone.quantityMilli = 0;
  gone.lineTotal = 250;
  gone.vatCode = "exempt";
  std::vector<data::PaymentRow> payments(2);
  payments[0].amount = 500;
  payments[0].amountBase = 500;
  payments[1].amount = 300;  // an older leg in the sale's currency without amount_base
  // The lookup finds nothing for "gone", so that line falls back to the placeholder name. The note
  // on the other line is added to its product name.
  const SaleView view = saleViewOf(sale, {known, gone}, payments, [](const std::string& id) -> std::optional<data::Product> {
    if (id == "p") return product("p");
    return std::nullopt;
  });
  EXPECT_EQ(view.lines[0].product.name, "Item p (extra cheese)");
  EXPECT_EQ(view.lines[1].product.name, documents::MISSING_PRODUCT_NAME);
  // The second payment counts at its own amount: 500 + 300 - 750 = 50. Taken as 0 it would leave
  // the sale underpaid.
  EXPECT_EQ(view.changeDue, 50);
  // 500 over 3 units is 166.67, rounded to 167. With a quantity of 0 there is nothing to divide
  // by, so the line total itself is the answer.
  EXPECT_EQ(unitPriceOfLine(known), 167);
  EXPECT_EQ(unitPriceOfLine(gone), 250);
  const auto j = saleViewJson(view);
  EXPECT_EQ(j["changeDue"], 50);
  EXPECT_EQ(j["lines"][1]["product"]["name"], documents::MISSING_PRODUCT_NAME);
  // The key has to be present with a null value: reading a missing key from a const json is
  // undefined behaviour.
  EXPECT_TRUE(j["sale"]["fiscal_receipt_no"].is_null());
}

}  // namespace
}  // namespace kestro::sales
