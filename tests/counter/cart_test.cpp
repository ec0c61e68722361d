// The cart's actions over the counter's store: lines named by their keys, plates, quantities,
// discounts and prices, the buyer, and the invoice currency a quotation fixes.
#include <gtest/gtest.h>

#include "app/counter/cart_totals.h"
#include "tests/counter/till_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

using CartActionsTest = TillTest;

// A product can be named by its id or by an object holding it. Both give the key "bread", so the
// second call adds 1,000 thousandths to the first line instead of opening another.
TEST_F(CartActionsTest, TheSameProductTwiceIsOneLineOfTwoUnits) {
  call("addToCart", json::array({"bread"}));
  call("addToCart", json::array({json{{"id", "bread"}, {"selling_price", 1}}}));  // a page's price is never taken
  ASSERT_EQ(cart().size(), 1u);
  EXPECT_EQ(cart()[0].quantityMilli, 2000);
  EXPECT_EQ(cart()[0].unitPrice, 150);
  EXPECT_EQ(counter::cartLineKey(cart()[0]), "bread");
}

// The key is the product id followed by the option ids in sorted order, so o2,o1 and o1,o2 both
// become "bread|o1,o2" and merge. The extra is part of the plate's price, 150 + 75 = 225, and the
// note goes into the name in brackets.
TEST_F(CartActionsTest, PlatesAreOneLineForTheSameOptionsInAnyOrder) {
  const json pickAB = {{"options", {"o2", "o1"}}, {"note", "Chips, Salad"}, {"extraMinor", 75}};
  const json pickBA = {{"options", {"o1", "o2"}}, {"note", "Chips, Salad"}, {"extraMinor", 75}};
  const json pickC = {{"options", {"o3"}}, {"note", "Rice"}, {"extraMinor", 0}};
  call("addToCart", json::array({"bread", pickAB}));
  call("addToCart", json::array({"bread", pickBA}));
  call("addToCart", json::array({"bread", pickC}));
  call("addToCart", json::array({"bread", json{{"options", json::array()}, {"note", ""}}}));
  const auto lines = cart();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(counter::cartLineKey(lines[0]), "bread|o1,o2");
  EXPECT_EQ(lines[0].quantityMilli, 2000);
  EXPECT_EQ(lines[0].product.name, "Bread (Chips, Salad)");
  EXPECT_EQ(lines[0].product.sellingPrice, 225);
  EXPECT_EQ(lines[0].unitPrice, 225);
  EXPECT_EQ(lines[0].options, (std::vector<std::string>{"o1", "o2"}));
  EXPECT_EQ(lines[0].note, "Chips, Salad");
  EXPECT_EQ(counter::cartLineKey(lines[1]), "bread|o3");
  // A choice without options is the plain product with an empty options list.
  EXPECT_EQ(counter::cartLineKey(lines[2]), "bread");
  ASSERT_TRUE(lines[2].options.has_value());
  EXPECT_TRUE(lines[2].options->empty());
}

// The two refusals differ: an ingredient is passed over without an error, while an unknown id
// throws. Neither leaves anything in the cart.
TEST_F(CartActionsTest, IngredientsAndUnknownProductsNeverReachTheCart) {
  call("addToCart", json::array({"flour"}));
  EXPECT_TRUE(cart().empty());
  EXPECT_THROW(call("addToCart", json::array({"no-such"})), std::runtime_error);
  EXPECT_TRUE(cart().empty());
}

// Values out of range are brought to the nearest allowed one instead of being refused. The
// discount runs from zero to the line's amount, here 2.5 × 450 = 1,125, and a price does not go
// below zero.
TEST_F(CartActionsTest, QuantityDiscountAndPriceAreKeptInRange) {
  call("addToCart", json::array({"nails"}));
  call("addToCart", json::array({"bread"}));
  call("setQty", json::array({"nails", 2500}));
  EXPECT_EQ(cart()[0].quantityMilli, 2500);
  call("setDiscount", json::array({"nails", 99999}));  // more than 2.5 × 4.50
  EXPECT_EQ(cart()[0].discount, 1125);
  call("setDiscount", json::array({"nails", -5}));
  EXPECT_EQ(cart()[0].discount, 0);
  call("setPrice", json::array({"nails", -100}));
  EXPECT_EQ(cart()[0].unitPrice, 0);
  call("setQty", json::array({"nails", "two"}));  // not a number: ignored
  EXPECT_EQ(cart()[0].quantityMilli, 2500);

  // A smaller line keeps no more discount than its amount.
  call("setPrice", json::array({"nails", 450}));
  call("setDiscount", json::array({"nails", 1000}));
  call("setQty", json::array({"nails", 2000}));
  EXPECT_EQ(cart()[0].discount, 900);
  call("setPrice", json::array({"nails", 100}));
  EXPECT_EQ(cart()[0].discount, 200);

  call("setQty", json::array({"bread", 0}));  // minus on a one-unit line
  ASSERT_EQ(cart().size(), 1u);
  // A quantity of zero or below removes the line. Once it is gone its key names nothing, and
  // setting a quantity on it throws.
  call("setQty", json::array({"nails", -3}));
  EXPECT_TRUE(cart().empty());
  EXPECT_THROW(call("setQty", json::array({"nails", 1000})), std::runtime_error);
}

TEST_F(CartActionsTest, ClearingTheSaleForgetsBuyerCurrencyAndTakeaway) {
  call("addToCart", json::array({"bread"}));
  call("setTakeaway", json::array({true}));
  call("setInvoiceCurrency", json::array({"ZWG"}));
  EXPECT_EQ(store->state()->invoiceCurrency, "ZWG");
  call("setInvoiceCurrency", json::array({"USD"}));  // the base currency is kept as none
  EXPECT_FALSE(store->state()->invoiceCurrency.has_value());
  // Set once more so that clearing has a currency to forget. The refused EUR after it throws and
  // is not stored.
  call("setInvoiceCurrency", json::array({"ZWG"}));
  EXPECT_THROW(call("setInvoiceCurrency", json::array({"EUR"})), std::invalid_argument);
  call("clearCart");
  const auto st = store->state();
  EXPECT_TRUE(st->cart.empty());
  EXPECT_FALSE(st->invoiceCurrency.has_value());
  EXPECT_FALSE(st->takeaway);
  EXPECT_TRUE(st->saleCustomer.is_null());
  // Cart actions are never audited.
  EXPECT_TRUE(auditRows().empty());
}

// The line is put straight into the cart with a price already in ZWG. While it is there, both ways
// of asking for the base currency, null and "USD", leave the invoice in ZWG without throwing.
TEST_F(CartActionsTest, AQuotationInZwgKeepsTheInvoiceInZwg) {
  counter::CartLine quoted;
  quoted.product = store->state()->loaded().products[0];
  quoted.unitPrice = 4000;
  quoted.pricedIn = "ZWG";
  setCart({quoted});
  call("setInvoiceCurrency", json::array({"ZWG"}));
  call("setInvoiceCurrency", json::array({nullptr}));  // back to USD: refused quietly
  EXPECT_EQ(store->state()->invoiceCurrency, "ZWG");
  call("setInvoiceCurrency", json::array({"USD"}));
  EXPECT_EQ(store->state()->invoiceCurrency, "ZWG");
}

TEST(CartTotals, ByTheSaleBuildersRules) {
  data::Product standard;
  standard.id = "s";
  standard.vatCode = "standard";
  data::Product exempt = standard;
  exempt.id = "e";
  exempt.vatCode = "exempt";
  // Quantities are in thousandths of a unit and prices in minor units, so 1000 and 1000 make one
  // unit at 10.00.
  auto line = [](const data::Product& p, std::int64_t qty, std::int64_t price, std::int64_t discount = 0) {
    counter::CartLine l;
    l.product = p;
    l.quantityMilli = qty;
    l.unitPrice = price;
    l.discount = discount;
    return l;
  };
  struct Case {
    const char* name;
    std::vector<counter::CartLine> cart;
    counter::CartTotalsInput in;
    std::int64_t subtotal, vat, discounts, total;
  };
  // The last two flags say whether prices include VAT and whether the business is registered for
  // it. The rate is a fraction: 53 over 2 is 26.5, which turns 200 into 5,300.
  counter::CartTotalsInput inclusive{"USD", "USD", std::nullopt, true, true};
  counter::CartTotalsInput exclusive{"USD", "USD", std::nullopt, false, true};
  counter::CartTotalsInput unregistered{"USD", "USD", std::nullopt, true, false};
  counter::CartTotalsInput zwg{"USD", "ZWG", data::ExchangeRate{53, 2}, true, true};
  // The standard lines fit a VAT rate of 15.5 %. Out of an inclusive 1,000 that is 134.2, so 134
  // and a subtotal of 866; on top of an exclusive 297 it is 46. A discount comes off before the
  // tax is worked: 1,000 less 250 leaves 750, of which 101 is VAT. Subtotal and VAT add up to the
  // total in each case.
  const std::vector<Case> cases = {
      {"inclusive 10.00", {line(standard, 1000, 1000)}, inclusive, 866, 134, 0, 1000},
      {"exclusive 3 x 0.99", {line(standard, 3000, 99)}, exclusive, 297, 46, 0, 343},
      {"a third of a unit", {line(exempt, 333, 100)}, inclusive, 33, 0, 0, 33},
      // The tax the receipt declares: 0.40 on 3.00, not three lines' 0.13 each.
      {"three lines of 1.00",
       {line(standard, 1000, 100), line(standard, 1000, 100), line(standard, 1000, 100)}, inclusive, 260, 40, 0,
       300},
      {"discounted", {line(standard, 2000, 500, 250)}, inclusive, 649, 101, 250, 750},
      {"unregistered", {line(standard, 1000, 1000)}, unregistered, 1000, 0, 0, 1000},
      {"converted to ZWG", {line(exempt, 1000, 200)}, zwg, 5300, 0, 0, 5300},
  };
  for (const auto& c : cases) {
    const auto t = counter::cartTotals(c.cart, c.in);
    EXPECT_TRUE(t.priced) << c.name;
    EXPECT_EQ(t.subtotal, c.subtotal) << c.name;
    EXPECT_EQ(t.vat, c.vat) << c.name;
    EXPECT_EQ(t.discounts, c.discounts) << c.name;
    EXPECT_EQ(t.total, c.total) << c.name;
  }
  // Without a rate a USD line cannot be stated in ZWG, so the cart reports itself as not priced,
  // and callers must look at that flag before using the totals.
  const auto noRate = counter::cartTotals({line(standard, 1000, 100)}, {"USD", "ZWG", std::nullopt, true, true});
  EXPECT_FALSE(noRate.priced);
  // A line already priced in the invoice currency needs no rate, so the same missing rate does no
  // harm and 4,000 stays 4,000.
  auto quoted = line(standard, 1000, 4000);
  quoted.pricedIn = "ZWG";
  const auto asQuoted = counter::cartTotals({quoted}, {"USD", "ZWG", std::nullopt, true, false});
  EXPECT_TRUE(asQuoted.priced);
  EXPECT_EQ(asQuoted.total, 4000);
}

// The line is written, read and written again, and the two JSON forms are compared, which covers
// the optional fields too.
TEST(CartLineJson, ReadsBackWhatItWrites) {
  counter::CartLine l;
  l.product.id = "p";
  l.product.name = "Plate (Chips)";
  l.product.hsCode = "21069000";
  l.quantityMilli = 1500;
  l.unitPrice = 320;
  l.discount = 20;
  l.options = std::vector<std::string>{"a", "b"};
  l.note = "Chips";
  l.key = "p|a,b";
  l.pricedIn = "ZWG";
  const auto back = counter::cartLineFromJson(counter::cartLineJson(l));
  EXPECT_EQ(counter::cartLineJson(back), counter::cartLineJson(l));
  // Bad input ends in invalid_argument and not in a line filled with defaults: first an object
  // with no product, then one whose unit price is text.
  EXPECT_THROW(counter::cartLineFromJson(json{{"quantityMilli", 1000}}), std::invalid_argument);
  EXPECT_THROW(counter::cartLineFromJson(json{{"product", {{"id", "p"}}}, {"unitPrice", "1"}}), std::invalid_argument);
}

}  // namespace
}  // namespace kestro::testing
