// What the till shows: tiles, chips and search, the cart panel with its currency switch and
// totals, the top bar's pills, and taps and scans that reach the cart or say why not.
#include <gtest/gtest.h>

#include "app/sales/ui/till_session.h"
#include "app/sales/ui/till_view.h"
#include "tests/sales/ui/till_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class TillViewTest : public TillTest {
 protected:
  json view(const sales::TillStatus& status = {}) { return sales::tillView(*store->state(), status, clock.now(), 1); }
  json tiles(const json& args = json::object()) {
    return sales::tillTiles(*store->state(), sales::tillViewArgs(args), clock.now(), 1);
  }
  static const json* tile(const json& v, const std::string& id) {
    for (const auto& t : v["tiles"]) {
      if (t["id"] == id) return &t;
    }
    return nullptr;
  }
  static std::vector<std::string> texts(const json& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& x : list) out.push_back(x[key].get<std::string>());
    return out;
  }
};

TEST_F(TillViewTest, TilesChipsAndSearch) {
  withContext([](state::LoadedContext& c) {
    c.inventory["bread"] = 3000;
    c.reorder["bread"] = 5000;
    c.inventory["nails"] = -1500;
  });
  const json v = tiles();
  EXPECT_EQ(texts(v["tiles"], "id"), (std::vector<std::string>{"bread", "fitting", "nails"}));  // no ingredient
  EXPECT_EQ(v["total"], 3);
  EXPECT_TRUE(v["more"].is_null());
  const json& bread = *tile(v, "bread");
  EXPECT_EQ(bread["price"], "$1.50");
  EXPECT_EQ(bread["unitWord"], "each");
  EXPECT_EQ(bread["tag"], "3 left");
  EXPECT_EQ(bread["vatLetter"], "S");
  EXPECT_EQ((*tile(v, "nails"))["unitWord"], "a kg");
  EXPECT_EQ((*tile(v, "nails"))["tag"], "Oversold by 1.5");
  EXPECT_EQ((*tile(v, "fitting"))["unitWord"], "");
  EXPECT_EQ((*tile(v, "fitting"))["tag"], "Service");
  EXPECT_FALSE(bread["blocked"].get<bool>());

  EXPECT_TRUE(v["chips"]["shown"].get<bool>());
  EXPECT_EQ(texts(v["chips"]["items"], "label"), (std::vector<std::string>{"All", "Bakery", "Hardware", "Low stock"}));
  EXPECT_EQ(v["chips"]["items"][0]["count"], 3);
  EXPECT_EQ(v["chips"]["items"][3]["count"], 1);

  EXPECT_EQ(texts(tiles({{"chip", "low"}})["tiles"], "id"), (std::vector<std::string>{"bread"}));
  EXPECT_EQ(texts(tiles({{"chip", "category:Hardware"}})["tiles"], "id"), (std::vector<std::string>{"nails"}));
  EXPECT_EQ(texts(tiles({{"search", "  NAIL "}})["tiles"], "id"), (std::vector<std::string>{"nails"}));
  EXPECT_EQ(texts(tiles({{"search", "12345"}})["tiles"], "id"), (std::vector<std::string>{"bread"}));
  EXPECT_EQ(tiles({{"search", "zzz"}})["noTiles"], "Nothing matches \"zzz\".");
  EXPECT_EQ(sales::unitWord("ounce"), "an ounce");
  EXPECT_EQ(sales::unitWord("box"), "a box");
}

// The grid is sent a page at a time: every match counted, only the page asked for worked out,
// and a page that asks past the end, or for too many or too few, gets what there is.
TEST_F(TillViewTest, TilesComeAPageAtATime) {
  struct Case {
    json args;
    std::vector<std::string> ids;
    json moreOffset;  // null: nothing more
  };
  const std::vector<Case> cases = {
      {{{"limit", 2}}, {"bread", "fitting"}, 2},
      {{{"offset", 2}, {"limit", 2}}, {"nails"}, nullptr},
      {{{"offset", 1}, {"limit", 1}}, {"fitting"}, 2},
      {{{"offset", 9}}, {}, nullptr},
      {{{"limit", 0}}, {"bread"}, 1},                                              // at least one
      {{{"limit", -5}, {"offset", "x"}}, {"bread", "fitting", "nails"}, nullptr},  // not counts: the defaults
      {{{"search", "a"}, {"limit", 1}}, {"bread"}, 1},                             // bread, nails
      {{{"chip", "category:Hardware"}, {"limit", 1}}, {"nails"}, nullptr},
      {{{"chip", "category:Gone"}, {"offset", 2}}, {"nails"}, nullptr},  // a chip no longer there: all
  };
  for (const auto& c : cases) {
    const json page = tiles(c.args);
    EXPECT_EQ(texts(page["tiles"], "id"), c.ids) << c.args;
    EXPECT_EQ(page["more"].is_null() ? json(nullptr) : page["more"]["offset"], c.moreOffset) << c.args;
    EXPECT_EQ(page["version"], 1) << c.args;
  }
  EXPECT_EQ(tiles({{"search", "a"}})["total"], 2);
  EXPECT_EQ(tiles({{"limit", 1}})["more"]["label"], "Show more products");
  EXPECT_EQ(tiles({{"limit", 1}})["more"]["left"], 2);
  EXPECT_EQ(tiles({{"limit", 1}})["chips"]["items"][0]["count"], 3);  // the chips count the whole catalogue
}

TEST_F(TillViewTest, ARegisteredBusinessBlocksProductsWithoutAnHsCode) {
  withContext([](state::LoadedContext& c) { c.business->vatRegistered = true; });
  const json v = tiles();
  const json& bread = *tile(v, "bread");
  EXPECT_TRUE(bread["blocked"].get<bool>());
  EXPECT_EQ(bread["hint"], "Missing HS code - cannot be fiscalised");
  const auto tap = sales::tapProduct(*store->state(), "bread");
  EXPECT_FALSE(tap.product.has_value());
  EXPECT_FALSE(tap.error.empty());
}

TEST_F(TillViewTest, ScanningFindsTheExactBarcodeOnly) {
  EXPECT_EQ(sales::scanBarcode(*store->state(), "6001234567890").product->id, "bread");
  EXPECT_EQ(sales::scanBarcode(*store->state(), "600123").error, "No product with barcode 600123");
}

// Enter at the till, as the page sends it: the burst it timed and the search field's text. A
// burst cut in two by a stalled machine, or a barcode typed by hand, is still the product; what
// is not exactly one barcode stays a search, and only a burst is told it matched nothing.
TEST_F(TillViewTest, EnterAddsTheBarcodeWhetherScannedWholeCutOrTyped) {
  insert("twin-a", "Twin A", 100, [](data::Product& p) { p.barcode = "7000111"; });
  insert("twin-b", "Twin B", 100, [](data::Product& p) { p.barcode = "7000111"; });
  insert("yeast", "Yeast", 100, [](data::Product& p) {
    p.kind = "ingredient";
    p.barcode = "8000222";
  });
  store->reloadContext();
  sales::TillSession session(*store);
  struct Case {
    const char* code;
    const char* typed;
    json added;  // the line key, or null
    json error;
    bool clearSearch;
  };
  const std::vector<Case> cases = {
      {"6001234567890", "", "bread", nullptr, true},                    // focus elsewhere
      {"6001234567890", "6001234567890", "bread", nullptr, true},       // into the search field
      {"67890", "6001234567890", "bread", nullptr, true},               // a stall cut the burst
      {"890", "6001234567890", "bread", nullptr, true},                 // ... leaving a short tail
      {"", " 6001234567890 ", "bread", nullptr, true},                  // typed by hand
      {"6001234567890", "rolls6001234567890", "bread", nullptr, true},  // scanned after a word
      {"", "600123", nullptr, nullptr, false},                          // part of a barcode
      {"", "bread", nullptr, nullptr, false},
      {"", "7000111", nullptr, nullptr, false},  // two products: the grid shows both
      {"", "8000222", nullptr, nullptr, false},  // an ingredient is never sold
      {"", "", nullptr, nullptr, false},
      {"1234567", "", nullptr, "No product with barcode 1234567", true},
      {"4567", "1234567", nullptr, "No product with barcode 1234567", true},  // the field's whole code
      {"4567", "abc4567", nullptr, "No product with barcode 4567", true},
  };
  for (const auto& c : cases) {
    call("clearCart");
    const json answer = *session.handle("scan", {{"code", c.code}, {"typed", c.typed}});
    const std::string label = std::string(c.code) + " / " + c.typed;
    EXPECT_EQ(answer["added"], c.added) << label;
    EXPECT_EQ(answer["error"], c.error) << label;
    EXPECT_EQ(answer["ok"], c.error.is_null()) << label;
    EXPECT_EQ(answer["clearSearch"], c.clearSearch) << label;
    ASSERT_EQ(answer["cart"]["lines"].size(), c.added.is_null() ? 0u : 1u) << label;
    if (!c.added.is_null()) {
      EXPECT_EQ(answer["cart"]["lines"][0]["key"], c.added) << label;
    }
  }
}

TEST_F(TillViewTest, TheCartPanelOfAnUnregisteredBusiness) {
  EXPECT_EQ(view()["cart"]["empty"], "Tap a product to add it.");
  EXPECT_FALSE(view()["cart"]["charge"]["enabled"].get<bool>());
  call("addToCart", json::array({"nails"}));
  call("addToCart", json::array({"nails"}));
  call("setPrice", json::array({"nails", 500}));
  call("setDiscount", json::array({"nails", 100}));
  const json c = view()["cart"];
  ASSERT_EQ(c["lines"].size(), 1u);
  EXPECT_EQ(c["lines"][0]["detail"], "$5.00 each · S · less $1.00 · price override");
  EXPECT_EQ(c["lines"][0]["amount"], "$9.00");
  EXPECT_EQ(c["lines"][0]["qty"], "2");
  EXPECT_EQ(texts(c["totals"], "label"), (std::vector<std::string>{"Subtotal", "Discounts", "Total"}));
  EXPECT_EQ(texts(c["totals"], "value"), (std::vector<std::string>{"$9.00", "-$1.00", "$9.00"}));
  EXPECT_EQ(c["charge"]["label"], "Charge $9.00");
  EXPECT_TRUE(c["rateNote"].is_null());
  EXPECT_EQ(c["buyer"]["label"], "+ Buyer");
  EXPECT_EQ(c["buyer"]["hint"], "For a fiscal tax invoice with their TIN");
  EXPECT_EQ(view()["inSale"], json({{"nails", "2"}}));
  EXPECT_FALSE(tiles()["tiles"][0].contains("inSale"));  // the tiles do not change with the cart
}

TEST_F(TillViewTest, InvoicingInZwgConvertsByTheCapturedRate) {
  withContext([](state::LoadedContext& c) { c.business->vatRegistered = true; });
  call("addToCart", json::array({"fitting"}));
  call("setInvoiceCurrency", json::array({"ZWG"}));
  json c = view()["cart"];
  EXPECT_EQ(c["rateNote"],
            "No USD to ZWG rate captured. Capture one under Admin > Exchange Rates, or this sale cannot be completed.");
  EXPECT_FALSE(c["charge"]["enabled"].get<bool>());

  withContext([](state::LoadedContext& c) {
    c.fxRates.push_back({"r1", "USD", "ZWG", 53, 2, "2026-03-01", std::nullopt});
  });
  c = view()["cart"];
  EXPECT_EQ(c["rateNote"], "Invoiced in ZWG at 26.5 per USD.");
  EXPECT_EQ((*tile(tiles(), "fitting"))["price"], "ZWG 530.00");
  EXPECT_EQ(texts(c["totals"], "label"), (std::vector<std::string>{"Subtotal (excl. VAT)", "VAT (15.5%)", "Total"}));
  EXPECT_EQ(texts(c["totals"], "value"), (std::vector<std::string>{"ZWG 458.87", "ZWG 71.13", "ZWG 530.00"}));
  EXPECT_EQ(c["charge"]["currency"], "ZWG");
  EXPECT_EQ(c["currencies"][0]["hint"], "Issue this invoice in USD");
  EXPECT_TRUE(c["currencies"][1]["active"].get<bool>());
}

TEST_F(TillViewTest, AQuotationInZwgDisablesTheUsdButton) {
  sales::CartLine quoted;
  quoted.product = store->state()->loaded().products[0];
  quoted.unitPrice = 4000;
  quoted.pricedIn = "ZWG";
  setCart({quoted});
  call("setInvoiceCurrency", json::array({"ZWG"}));
  const json c = view()["cart"];
  EXPECT_TRUE(c["currencies"][0]["disabled"].get<bool>());
  EXPECT_EQ(c["currencies"][0]["hint"], "This quotation was in ZWG, so it is invoiced in ZWG");
  EXPECT_FALSE(c["currencies"][1]["disabled"].get<bool>());
  EXPECT_EQ(c["lines"][0]["detail"], "ZWG 40.00 each · S");  // its own price is no override
  EXPECT_TRUE(c["charge"]["enabled"].get<bool>());
}

TEST_F(TillViewTest, TheTopBarAndItsPills) {
  json bar = view()["topBar"];
  EXPECT_EQ(bar["initials"], "R");
  EXPECT_EQ(bar["name"], "Rudo");
  EXPECT_EQ(bar["where"], "Chipo's Hardware, Till 1");
  EXPECT_EQ(texts(bar["pills"], "text"), (std::vector<std::string>{"Interim receipt \xE2\x80\x93 not fiscalised"}));
  EXPECT_EQ(texts(bar["buttons"], "label"), (std::vector<std::string>{"Reprint", "Reports", "Lock"}));

  sales::TillStatus status;
  status.notSent = 3;
  status.vatThresholdPassed = true;
  status.lastReceiptDate = "2026-03-05T09:00:00Z";  // an hour ahead of the clock
  status.dayWarning = sales::DayWarning{true, true, "Close it."};
  status.creditNotesApproved = 2;
  bar = view(status)["topBar"];
  EXPECT_EQ(texts(bar["pills"], "text"),
            (std::vector<std::string>{"Interim receipt \xE2\x80\x93 not fiscalised", "3 not sent to ZIMRA",
                                      "Check the date and time", "Close the fiscal day"}));
  EXPECT_EQ(bar["pills"][1]["hint"],
            "Taxable sales have passed the VAT registration threshold, so this business must register for VAT and "
            "fiscalise. 3 fiscal document(s) are archived on this till and have not reached ZIMRA. Do not uninstall "
            "the app or wipe this device while that is true - the queue is the only copy of them.");
  EXPECT_EQ(bar["buttons"][0]["label"], "Credit notes (2)");
  EXPECT_TRUE(view(status)["confirmLeaving"].get<bool>());

  logIn(*store, "manager");
  withContext([](state::LoadedContext& c) { c.business->vatRegistered = true; });
  sales::TillStatus clear;
  clear.notSent = 0;
  bar = view(clear)["topBar"];
  // Nothing waits, but without a registered device nothing was ever sent either.
  EXPECT_EQ(texts(bar["pills"], "text"), (std::vector<std::string>{"Interim receipt \xE2\x80\x93 not fiscalised"}));
  EXPECT_EQ(texts(bar["buttons"], "label"), (std::vector<std::string>{"Back office", "Estimates", "Reprint", "Reports", "Lock"}));
  withContext([](state::LoadedContext& c) {
    c.till->till.fiscalDeviceId = 321;
    c.till->till.deviceCertificate = "PEM";
  });
  EXPECT_EQ(texts(view(clear)["topBar"]["pills"], "text"), (std::vector<std::string>{"Every receipt sent to ZIMRA"}));
}

}  // namespace
}  // namespace kestro::testing
