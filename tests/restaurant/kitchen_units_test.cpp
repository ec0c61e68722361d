// Kitchen units and buying units as pure functions: what converts, what is refused with which
// sentence, and what a delivery booked by the bag comes to.
#include <gtest/gtest.h>

#include "app/restaurant/kitchen_units.h"

namespace kestro::restaurant {
namespace {

TEST(KitchenUnits, AliasesAndCaseAreReadAndOtherTextIsNot) {
  struct Case {
    const char* text;
    const char* unit;  // nullptr: not a kitchen unit
  };
  // Spaces around the text and letter case are ignored, and plurals and short forms lead to one
  // name: " Kilos " and "KG" both give kg.
  const Case cases[] = {{" Kilos ", "kg"}, {"KG", "kg"}, {" kg ", "kg"}, {"grams", "g"}, {"Ltr", "litre"},
                        {"millilitres", "ml"}, {"pcs", "each"}, {"tin", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    const KitchenUnit* u = kitchenUnitOf(c.text);
    if (!c.unit) {
      EXPECT_EQ(u, nullptr) << c.text;
    } else {
      // Stops the test on null, since the next line reads through the pointer.
      ASSERT_NE(u, nullptr) << c.text;
      EXPECT_EQ(u->name, c.unit) << c.text;
    }
  }
  // An alias is enough to find the family; the answer holds each unit of that family by its own
  // name, here both volume units.
  EXPECT_EQ(kitchenUnitsLike("litres"), (std::vector<std::string_view>{"litre", "ml"}));
  EXPECT_TRUE(kitchenUnitsLike("tin").empty());
  EXPECT_EQ(kitchenUnitFamily("each"), "count");
}

TEST(KitchenUnits, ConversionsAndTheirRefusals) {
  struct Case {
    std::int64_t q;
    const char* from;
    const char* to;
    std::int64_t milli;  // when ok
    const char* error;   // nullptr when ok
  };
  // Quantities are whole thousandths of their unit: 2000 is 2 kg, which is 2000 g or 2000000.
  // Going up, 250000 is 250 g, or 250 thousandths of a kg. 1500 is 1.5 g, which would be 1.5
  // thousandths of a kg, so it is refused and not rounded.
  const Case cases[] = {
      {2000, "kg", "g", 2000000, nullptr},
      {250000, "g", "kg", 250, nullptr},
      {1500, "g", "kg", 0, "1.5 g is finer than the till keeps kg to. The smallest step is 1 g."},
      {500, "g", "kg", 0, "0.5 g is finer than the till keeps kg to. The smallest step is 1 g."},
      {1000, "kg", "litre", 0, "kg and litre cannot be turned into each other: one is weight, the other volume."},
      {1000, "tin", "kg", 0, "\"tin\" is not a unit the kitchen knows. Use kg, g, litre, ml or each."},
      {1000, "kg", "Box", 0, "\"Box\" is not a unit the kitchen knows. Use kg, g, litre, ml or each."},
  };
  for (const auto& c : cases) {
    const Converted r = convertKitchenQty(c.q, c.from, c.to);
    // A refusal is a returned value with a sentence, not an exception.
    EXPECT_EQ(r.ok, c.error == nullptr) << c.from << "->" << c.to;
    if (c.error) {
      EXPECT_EQ(r.error, c.error);
    } else {
      EXPECT_EQ(r.milli, c.milli);
    }
  }
}

TEST(KitchenUnits, QuantitiesAreShownTheWayAKitchenSaysThem) {
  // Less than one kg or litre is shown in the smaller unit, 350 thousandths of a kg being 350 g;
  // zero stays in the unit it was given in.
  EXPECT_EQ(formatKitchenQty(350, "kg"), "350 g");
  EXPECT_EQ(formatKitchenQty(0, "kg"), "0 kg");
  EXPECT_EQ(formatKitchenQty(10000, "kg"), "10 kg");
  EXPECT_EQ(formatKitchenQty(250, "litre"), "250 ml");
  EXPECT_EQ(formatKitchenQty(3000, "each"), "3");
  // A unit the kitchen does not know is still shown, with its name as written, whereas "each" is
  // left out of the text.
  EXPECT_EQ(formatKitchenQty(2500, "tin"), "2.5 tin");
  EXPECT_EQ(buyingUnitLabel({"", "", "", "Bag", 10000, true, 1}, "kg"), "Bag of 10 kg");
}

TEST(BuyingUnits, TheCheckNamesWhatIsWrong) {
  struct Case {
    BuyingUnitInput in;
    const char* productUnit;
    std::vector<std::string> others;
    std::int64_t contents;  // when ok
    const char* error;
  };
  const std::string long41(41, 'x');
  // The contents come back in the product's own unit: 500000 is 500 g, which a product kept in kg
  // holds as 500. Names already taken are compared without regard to case, so "bag" clashes with
  // "Bag".
  const Case cases[] = {
      {{"  Bag   large ", 10000, "kg"}, "kg", {}, 10000, nullptr},
      {{"Bag", 500000, "g"}, "kg", {}, 500, nullptr},
      {{"bag", 10000, "kg"}, "kg", {"Bag"}, 0,
       "This product already has a buying unit called \"bag\". Give this one another name, such as \"bag (large)\"."},
      {{long41, 10000, "kg"}, "kg", {}, 0, "Keep the name short, as it reads on the invoice."},
      {{"  ", 10000, "kg"}, "kg", {}, 0, "Name it the way the supplier does: Bag, Bottle, Tray or Crate."},
      {{"Bag", 0, "kg"}, "kg", {}, 0, "Say how much one holds, more than nothing."},
      {{"Crate", 12000, "each"}, "tin", {}, 0,
       "This product is kept in \"tin\". Keep it in kg, g, litre, ml or each first, so the till can work out how much "
       "a crate holds."},
      {{"Bottle", 1000, "kg"}, "litre", {}, 0,
       "kg and litre cannot be turned into each other: one is weight, the other volume."},
  };
  for (const auto& c : cases) {
    const CheckedBuyingUnit r = checkBuyingUnit(c.in, c.productUnit, c.others);
    EXPECT_EQ(r.ok, c.error == nullptr) << c.in.name;
    if (c.error) {
      EXPECT_EQ(r.error, c.error);
    } else {
      EXPECT_EQ(r.contentsMilli, c.contents);
    }
  }
  // Spaces at the ends are dropped and a run inside becomes one, so the name is stored as it will
  // be read.
  EXPECT_EQ(checkBuyingUnit({"  Bag   large ", 10000, "kg"}, "kg", {}).name, "Bag large");
}

TEST(BuyingUnits, ADeliveryByTheBag) {
  const BuyingUnit bag{"u", "biz", "flour", "Bag", 10000, true, 1};
  // Three bags, given in thousandths, at 900 cents a bag: 3 * 10 kg is 30000 in stock, 3 * 900 is
  // 2700 cents, and 2700 over 30 kg is 90 cents a kg.
  const ReceivedByUnit three = receiveByBuyingUnit(3000, bag, 900, "kg", "USD");
  ASSERT_TRUE(three.ok);
  EXPECT_EQ(three.stockQtyMilli, 30000);
  EXPECT_EQ(three.netMinor, 2700);
  EXPECT_EQ(three.unitCostMinor, 90);
  EXPECT_EQ(three.boughtAs, "3 x Bag of 10 kg at $9.00");

  // Part of a bag is accepted when it comes to a whole thousandth of the stock unit: 1.5 bags are
  // 15 kg.
  EXPECT_EQ(receiveByBuyingUnit(1500, bag, 900, "kg", "USD").stockQtyMilli, 15000);
  EXPECT_EQ(receiveByBuyingUnit(0, bag, 900, "kg", "USD").error, "Say how many arrived.");
  EXPECT_EQ(receiveByBuyingUnit(1000, bag, -1, "kg", "USD").error, "A price cannot be below nothing.");
  // A tub holds 0.5 kg, so a thousandth of one is half a thousandth of a kg, which a whole number
  // cannot hold.
  const BuyingUnit small{"s", "biz", "salt", "Tub", 500, true, 1};
  EXPECT_EQ(receiveByBuyingUnit(1, small, 100, "kg", "USD").error,
            "0.001 of a tub is a finer part than the till keeps. Book whole tubs, or book the part in kg.");
  // A unit cost that does not divide evenly is rounded to the cent.
  const BuyingUnit tray{"t", "biz", "eggs", "Tray", 30000, true, 1};
  // 500 cents over 30 eggs is 16.67, kept as 17. Stock value worked out from the unit cost would
  // be 510, so the net amount has to be taken from the delivery itself.
  EXPECT_EQ(receiveByBuyingUnit(1000, tray, 500, "each", "ZWG").unitCostMinor, 17);
  // A tray counted in "each" shows only the number it holds, and this currency is written as its
  // code and a space where US dollars have a sign.
  EXPECT_EQ(receiveByBuyingUnit(1000, tray, 500, "each", "ZWG").boughtAs, "1 x Tray of 30 at ZWG 5.00");
}

}  // namespace
}  // namespace kestro::restaurant
