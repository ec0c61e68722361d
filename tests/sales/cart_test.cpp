// The cart's totals by the sale builder's rules, and its lines read back from what they wrote.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/sales/cart_line.h"
#include "app/sales/cart_totals.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

TEST(CartTotals, ByTheSaleBuildersRules) {
  data::Product standard;
  standard.id = "s";
  standard.vatCode = "standard";
  data::Product exempt = standard;
  exempt.id = "e";
  exempt.vatCode = "exempt";
  // Quantities are in thousandths of a unit and prices in minor units, so 333 at 100 makes 33.3,
  // which the table expects as 33.
  auto line = [](const data::Product& p, std::int64_t qty, std::int64_t price, std::int64_t discount = 0) {
    sales::CartLine l;
    l.product = p;
    l.quantityMilli = qty;
    l.unitPrice = price;
    l.discount = discount;
    return l;
  };
  struct Case {
    const char* name;
    std::vector<sales::CartLine> cart;
    sales::CartTotalsInput in;
    std::int64_t subtotal, vat, discounts, total;
  };
  // The last two flags say whether prices already include VAT and whether the shop is registered
  // for it. The rate is needed only when a line's currency differs from the invoice's.
  sales::CartTotalsInput inclusive{"USD", "USD", std::nullopt, true, true};
  sales::CartTotalsInput exclusive{"USD", "USD", std::nullopt, false, true};
  sales::CartTotalsInput unregistered{"USD", "USD", std::nullopt, true, false};
  sales::CartTotalsInput zwg{"USD", "ZWG", data::ExchangeRate{53, 2}, true, true};
  // The taxed figures fit a rate of 15.5%: the discounted line is 2 x 500 - 250 = 750, of which
  // 750 x 15.5 / 115.5 = 100.65 rounds to 101, leaving 649. With exclusive prices the tax goes on
  // top: 297 + 46 = 343. The ZWG line is 200 x 53 / 2 = 5300.
  const std::vector<Case> cases = {
      {"inclusive 10.00", {line(standard, 1000, 1000)}, inclusive, 866, 134, 0, 1000},
      {"exclusive 3 x 0.99", {line(standard, 3000, 99)}, exclusive, 297, 46, 0, 343},
      {"a third of a unit", {line(exempt, 333, 100)}, inclusive, 33, 0, 0, 33},
      // The tax the receipt declares: 0.40 on 3.00, not three lines' 0.13 each.
      {"three lines of 1.00",
       {line(standard, 1000, 100), line(standard, 1000, 100), line(standard, 1000, 100)},
       inclusive,
       260,
       40,
       0,
       300},
      {"discounted", {line(standard, 2000, 500, 250)}, inclusive, 649, 101, 250, 750},
      {"unregistered", {line(standard, 1000, 1000)}, unregistered, 1000, 0, 0, 1000},
      {"converted to ZWG", {line(exempt, 1000, 200)}, zwg, 5300, 0, 0, 5300},
  };
  for (const auto& c : cases) {
    const auto t = sales::cartTotals(c.cart, c.in);
    EXPECT_TRUE(t.priced) << c.name;
    EXPECT_EQ(t.subtotal, c.subtotal) << c.name;
    EXPECT_EQ(t.vat, c.vat) << c.name;
    EXPECT_EQ(t.discounts, c.discounts) << c.name;
    EXPECT_EQ(t.total, c.total) << c.name;
  }
  // Without a rate from USD to ZWG the cart must be reported as unpriced, so the totals are not
  // looked at.
  const auto noRate = sales::cartTotals({line(standard, 1000, 100)}, {"USD", "ZWG", std::nullopt, true, true});
  EXPECT_FALSE(noRate.priced);
  auto quoted = line(standard, 1000, 4000);
  // A line already quoted in the invoice currency needs no rate, and its 4000 must come through
  // unconverted.
  quoted.pricedIn = "ZWG";
  const auto asQuoted = sales::cartTotals({quoted}, {"USD", "ZWG", std::nullopt, true, false});
  EXPECT_TRUE(asQuoted.priced);
  EXPECT_EQ(asQuoted.total, 4000);
}

TEST(CartLineJson, ReadsBackWhatItWrites) {
  sales::CartLine l;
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
  const auto back = sales::cartLineFromJson(sales::cartLineJson(l));
  // Comparing the written forms covers just the fields that cartLineJson writes.
  EXPECT_EQ(sales::cartLineJson(back), sales::cartLineJson(l));
  // The type matters: nlohmann's own exceptions do not derive from std::invalid_argument, so one
  // escaping from the parser would fail these checks.
  EXPECT_THROW(sales::cartLineFromJson(json{{"quantityMilli", 1000}}), std::invalid_argument);
  EXPECT_THROW(sales::cartLineFromJson(json{{"product", {{"id", "p"}}}, {"unitPrice", "1"}}), std::invalid_argument);
}

}  // namespace
}  // namespace kestro::testing
