// The cart's actions over the counter's store: lines named by their keys, plates, quantities,
// discounts and prices, the buyer, and the invoice currency a quotation fixes.
#include <gtest/gtest.h>

#include "tests/sales/ui/till_fixture.h"
#include "app/sales/ui/till_sale.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

using CartActionsTest = TillTest;

TEST_F(CartActionsTest, TheSameProductTwiceIsOneLineOfTwoUnits) {
  call("addToCart", json::array({"bread"}));
  call("addToCart", json::array({json{{"id", "bread"}, {"selling_price", 1}}}));  // a page's price is never taken
  ASSERT_EQ(cart().size(), 1u);
  EXPECT_EQ(cart()[0].quantityMilli, 2000);
  EXPECT_EQ(cart()[0].unitPrice, 150);
  EXPECT_EQ(sales::cartLineKey(cart()[0]), "bread");
}

TEST_F(CartActionsTest, PlatesAreOneLineForTheSameOptionsInAnyOrder) {
  const data::Product bread = *store->state()->loaded().products.find("bread");
  std::vector<sales::CartLine> lines;
  sales::addToCart(lines, bread, sales::PlatePick{{"o2", "o1"}, "Chips, Salad", 75});
  sales::addToCart(lines, bread, sales::PlatePick{{"o1", "o2"}, "Chips, Salad", 75});
  sales::addToCart(lines, bread, sales::PlatePick{{"o3"}, "Rice", -200});
  sales::addToCart(lines, bread, sales::PlatePick{});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(sales::cartLineKey(lines[0]), "bread|o1,o2");
  EXPECT_EQ(lines[0].quantityMilli, 2000);
  EXPECT_EQ(lines[0].product.name, "Bread (Chips, Salad)");
  EXPECT_EQ(lines[0].product.sellingPrice, 225);
  EXPECT_EQ(lines[0].unitPrice, 225);
  EXPECT_EQ(lines[0].options, (std::vector<std::string>{"o1", "o2"}));
  EXPECT_EQ(lines[0].note, "Chips, Salad");
  EXPECT_EQ(sales::cartLineKey(lines[1]), "bread|o3");
  // A choice may take the price down, never below nothing.
  EXPECT_EQ(lines[1].unitPrice, 0);
  // A choice without options is the plain product with an empty options list.
  EXPECT_EQ(sales::cartLineKey(lines[2]), "bread");
  ASSERT_TRUE(lines[2].options.has_value());
  EXPECT_TRUE(lines[2].options->empty());
}

TEST_F(CartActionsTest, APagesNoteAndPriceChangeAreNeverTaken) {
  // No module keeps recipes here: what the page says the choices make is not taken, and the
  // plate goes in plainly at its catalogue price.
  call("addToCart", json::array({"bread", json{{"options", {"o1"}}, {"note", "Lobster"}, {"extraMinor", -150}}}));
  ASSERT_EQ(cart().size(), 1u);
  EXPECT_EQ(cart()[0].unitPrice, 150);
  EXPECT_FALSE(cart()[0].note.has_value());
  EXPECT_EQ(sales::cartLineKey(cart()[0]), "bread");
}

TEST_F(CartActionsTest, IngredientsAndUnknownProductsNeverReachTheCart) {
  call("addToCart", json::array({"flour"}));
  EXPECT_TRUE(cart().empty());
  EXPECT_THROW(call("addToCart", json::array({"no-such"})), std::runtime_error);
  EXPECT_TRUE(cart().empty());
}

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
  call("setQty", json::array({"nails", -3}));
  EXPECT_TRUE(cart().empty());
  EXPECT_THROW(call("setQty", json::array({"nails", 1000})), std::runtime_error);
}

TEST_F(CartActionsTest, ClearingTheSaleForgetsBuyerCurrencyAndTakeaway) {
  call("addToCart", json::array({"bread"}));
  call("setTakeaway", json::array({true}));
  call("setInvoiceCurrency", json::array({"ZWG"}));
  EXPECT_EQ(sales::tillSale(*store->state()).invoiceCurrency, "ZWG");
  call("setInvoiceCurrency", json::array({"USD"}));  // the base currency is kept as none
  EXPECT_FALSE(sales::tillSale(*store->state()).invoiceCurrency.has_value());
  call("setInvoiceCurrency", json::array({"ZWG"}));
  EXPECT_THROW(call("setInvoiceCurrency", json::array({"EUR"})), std::invalid_argument);
  call("clearCart");
  const auto st = store->state();
  EXPECT_TRUE(sales::tillSale(*st).cart.empty());
  EXPECT_FALSE(sales::tillSale(*st).invoiceCurrency.has_value());
  EXPECT_FALSE(sales::tillSale(*st).takeaway);
  EXPECT_TRUE(sales::tillSale(*st).customer.is_null());
  // Cart actions are never audited.
  EXPECT_TRUE(auditRows().empty());
}

TEST_F(CartActionsTest, AQuotationInZwgKeepsTheInvoiceInZwg) {
  sales::CartLine quoted;
  quoted.product = store->state()->loaded().products[0];
  quoted.unitPrice = 4000;
  quoted.pricedIn = "ZWG";
  setCart({quoted});
  call("setInvoiceCurrency", json::array({"ZWG"}));
  call("setInvoiceCurrency", json::array({nullptr}));  // back to USD: refused quietly
  EXPECT_EQ(sales::tillSale(*store->state()).invoiceCurrency, "ZWG");
  call("setInvoiceCurrency", json::array({"USD"}));
  EXPECT_EQ(sales::tillSale(*store->state()).invoiceCurrency, "ZWG");
}

}  // namespace
}  // namespace kestro::testing
