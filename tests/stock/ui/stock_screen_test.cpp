// The Stock & Receiving screen's view for what is typed: which products each tab lists, a count's
// variance, the delivery header's VAT choices and the exact receiveGoods call a line makes.
#include "app/stock/ui/stock_screen.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kestro::stock {
namespace {

using nlohmann::json;

// Builds a small shop in memory, hands it to stockScreenView with JSON for what a user has typed,
// and checks the JSON that comes back. hardware() fills a Shop through product(), and
// Shop::input() wraps it as the view's input, so each test varies just the typed state, the VAT
// registration or the extra-field callback. Expected rows follow the order of the products in
// hardware(): cement at index 0, glue at index 1. Stock and request quantities are in thousandths
// and costs in cents, while typed figures are decimal text.
data::Product product(std::string id, std::string name, std::int64_t cost, bool expiry = false) {
  data::Product p;
  p.id = std::move(id);
  // Built from p.id because the parameter id has already been moved from.
  p.sku = "SKU-" + p.id;
  p.name = std::move(name);
  p.costPrice = cost;
  p.trackExpiry = expiry;
  return p;
}

struct Shop {
  std::vector<data::Product> products;
  std::map<std::string, std::int64_t> inventory;
  // The input holds pointers into this Shop, not copies, so the Shop must outlive it; that is why
  // each test keeps its shop in a named variable.
  StockScreenInput input(bool registered) const {
    StockScreenInput in;
    in.products = &products;
    in.inventory = &inventory;
    in.vatRegistered = registered;
    return in;
  }
};

Shop hardware() {
  Shop s;
  s.products = {product("cem", "Cement 50kg", 950), product("glue", "Tile glue", 420, true),
                product("svc", "Delivery", 0)};
  s.products[2].unit = "hour";  // a service keeps no stock
  data::Product off = product("old", "Old paint", 100);
  off.active = false;
  s.products.push_back(off);
  // In thousandths: 12000 shows as "12". Glue has an explicit zero, so it is still listed with
  // nothing in stock.
  s.inventory = {{"cem", 12000}, {"glue", 0}};
  return s;
}

TEST(StockScreenView, TheStocktakeTabListsWhatKeepsStockWithEachCountsVariance) {
  const Shop shop = hardware();
  // No tab is given, so this also pins stocktake as the default. Just cement has a count typed.
  const json v = stockScreenView(shop.input(true), json{{"counts", {{"cem", "10.5"}}}});
  EXPECT_EQ(v["title"], "Stock & Receiving");
  EXPECT_EQ(v["tab"], "stocktake");
  EXPECT_TRUE(v["receive"].is_null());
  const json& rows = v["stocktake"]["rows"];
  ASSERT_EQ(rows.size(), 2U) << "the service and the product switched off are not counted";
  EXPECT_EQ(rows[0]["label"], "Cement 50kg / each");
  EXPECT_EQ(rows[0]["system"], "12");
  // 10.5 counted less 12 on the system is -1.5.
  EXPECT_EQ(rows[0]["variance"]["text"], "-1.5");
  EXPECT_EQ(rows[0]["variance"]["tone"], "negative");
  EXPECT_TRUE(rows[0]["canApply"]);
  // A blank count is not a count of zero: glue shows a dash and cannot be applied, even though its
  // system stock is 0.
  EXPECT_EQ(rows[1]["variance"]["text"], "-");
  EXPECT_FALSE(rows[1]["canApply"]);

  // The name "Tile glue" does not contain this text, so the match has to come from the SKU,
  // "SKU-glue", with case ignored.
  const json searched = stockScreenView(shop.input(true), json{{"query", "sku-GLUE"}});
  ASSERT_EQ(searched["stocktake"]["rows"].size(), 1U);
  EXPECT_EQ(searched["stocktake"]["rows"][0]["id"], "glue");
}

TEST(StockScreenView, AReceiveLineSendsTheDeliveryHeaderWithItsOwnFigures) {
  const Shop shop = hardware();
  // The null supplierId marks a supplier typed by hand, so the details travel with the request.
  // The padded name and invoice number check trimming, and leaving out paidFrom and the VAT
  // choices checks their defaults.
  const json delivery{{"supplier", {{"name", "  Halsteds  "}, {"supplierId", nullptr}, {"details", {{"tin", "2000123456"}}}}},
                      {"invoiceNo", " INV-77 "}};
  const json v = stockScreenView(shop.input(true), json{{"tab", "receive"},
                                                        {"delivery", delivery},
                                                        {"lines", {{"glue", {{"qty", "4"}, {"cost", "4.80"},
                                                                             {"expiry", "2027-06-30"}, {"batch", " B9 "}}}}}});
  const json& g = v["receive"];
  EXPECT_EQ(g["chargedVatLabel"], "The supplier charged VAT at 15.5% (standard rated goods only)");
  EXPECT_EQ(g["claimLabel"], "Claim it as input tax: their tax invoice shows their VAT number");
  EXPECT_EQ(g["paidFrom"], "payable");
  // The missing number brings a note but does not block the line: the request below still has
  // vatClaimable true beside a null supplierVatNumber.
  EXPECT_TRUE(g["vatNote"].is_string()) << "VAT claimed without the supplier's VAT number";
  const json& cement = g["rows"][0];
  EXPECT_FALSE(cement["canReceive"]);
  EXPECT_EQ(cement["expiryTip"], "Expiry tracking is off for this product");
  const json& glue = g["rows"][1];
  EXPECT_EQ(glue["expiryTip"], "Expiry date (used by FEFO)");
  ASSERT_TRUE(glue["canReceive"]);
  // The order is product id, quantity, unit cost, options: "4" becomes 4000 and "4.80" becomes
  // 480. The whole value is compared, so an option added to the request or dropped from it fails
  // here too.
  const json want = json::array({"glue", 4000, 480,
                                 {{"paidFrom", "payable"},
                                  {"supplierChargedVat", true},
                                  {"vatClaimable", true},
                                  {"supplierName", "Halsteds"},
                                  {"supplierVatNumber", nullptr},
                                  {"invoiceNo", "INV-77"},
                                  {"supplierDetails", {{"tin", "2000123456"}, {"address", nullptr}, {"phone", nullptr}}},
                                  {"expiry", "2027-06-30"},
                                  {"batchRef", "B9"}}});
  EXPECT_EQ(glue["request"], want);
}

TEST(StockScreenView, AnUnregisteredShopClaimsNothingAndABadCostIsSaidBeforeAnythingIsSent) {
  const Shop shop = hardware();
  const json v = stockScreenView(
      shop.input(false),
      json{{"tab", "receive"},
           {"delivery", {{"paidFrom", "cash"}, {"supplier", {{"name", "Bhola"}, {"supplierId", "s-1"}}}}},
           {"lines", {{"cem", {{"qty", "2"}, {"cost", "nine"}}}, {"glue", {{"qty", "3"}}}}}});
  const json& g = v["receive"];
  EXPECT_TRUE(g["claimLabel"].is_null());
  EXPECT_TRUE(g["vatNote"].is_null());
  EXPECT_NE(g["hint"]["after"].get<std::string>().find("which is all of it for a business not registered for VAT"),
            std::string::npos);
  // The quantity "2" is valid; the unreadable cost alone holds the line back. Glue, with its cost
  // left blank, still gets a request.
  EXPECT_FALSE(g["rows"][0]["canReceive"]);
  EXPECT_EQ(g["rows"][0]["problem"], "Type the new cost as an amount, such as 12.50.");
  const json& glue = g["rows"][1]["request"];
  EXPECT_TRUE(glue[2].is_null()) << "no new cost typed: the product's own cost stands";
  EXPECT_EQ(glue[3]["paidFrom"], "cash");
  EXPECT_FALSE(glue[3]["vatClaimable"]);
  EXPECT_FALSE(glue[3].contains("supplierDetails")) << "a supplier on file brings its own details";
}

TEST(StockScreenView, AFurtherFieldOfARowChangesWhatTheLineReceives) {
  const Shop shop = hardware();
  StockScreenInput in = shop.input(true);
  in.extraColumn = "Bought as";
  // Returning nullopt gives a row no further field, which is why glue's extra is null below.
  in.extraField = [](const data::Product& p, const json& line) -> std::optional<ReceiveExtra> {
    if (p.id != "cem") return std::nullopt;
    ReceiveExtra e;
    e.field = {{"choices", json::array({{{"value", "pallet"}, {"label", "Pallet of 40"}}})}, {"value", "pallet"}};
    // The choice is offered whatever was typed, but the figures are replaced only once the line
    // itself says "pallet".
    if (line.value("extra", "") == "pallet") {
      // Two pallets, not 80 pieces; buyingUnitId says what is being counted. At 38000 a pallet of
      // 40, each piece costs 950, and two pallets come to 76000, the note's $760.00.
      e.qtyMilli = 2000;
      e.unitCostMinor = 38000;
      e.options = {{"buyingUnitId", "pallet"}};
      e.note = "80 each at $9.50 each, $760.00 in all";
    }
    return e;
  };
  const json v = stockScreenView(in, json{{"tab", "receive"}, {"lines", {{"cem", {{"qty", "2"}, {"extra", "pallet"}}}}}});
  const json& g = v["receive"];
  EXPECT_EQ(g["columns"][3], "Bought as");
  const json& cement = g["rows"][0];
  EXPECT_EQ(cement["note"], "80 each at $9.50 each, $760.00 in all");
  EXPECT_EQ(cement["request"][1], 2000);
  EXPECT_EQ(cement["request"][2], 38000);
  EXPECT_EQ(cement["request"][3]["buyingUnitId"], "pallet");
  EXPECT_FALSE(cement["request"][3].contains("netMinor")) << "the action works the net out itself";
  EXPECT_TRUE(g["rows"][1]["extra"].is_null());

  // No listed row with the field: no column.
  const json glueOnly = stockScreenView(in, json{{"tab", "receive"}, {"query", "glue"}});
  EXPECT_TRUE(glueOnly["receive"]["extraColumn"].is_null());
  // Index 3 goes back to the quantity column, the place "Bought as" takes when cement is listed.
  EXPECT_EQ(glueOnly["receive"]["columns"][3], "Receive qty");
}

}  // namespace
}  // namespace kestro::stock
