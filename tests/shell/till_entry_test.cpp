// The till as the page reaches it through the application's entry: "till.<name>" calls, an
// override applied only after a manager's PIN was checked, and the page told when the timers
// learnt something.
#include <gtest/gtest.h>

#include <mutex>

#include "app/sales/cart.h"
#include "app/modules/modules.h"
#include "app/shell/app_entry.h"
#include "tests/support/test_db.h"
#include "app/sales/ui/till_sale.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class TillEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::AppEntryOptions o;
    o.databasePath = (folder.folder() / "counter.db").string();
    o.clock = &clock;
    o.runTimers = false;
    o.emit = [this](std::string_view event, const json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(event);
      payloads.push_back(payload);
    };
    o.catalogue = modules::catalogue();
    entry = std::make_unique<shell::AppEntry>(std::move(o));
    entry->handle("init", json::array());
    entry->handle("runSetup", json::array({json{{"businessName", "Rudo's Grocer (Pvt) Ltd"},
                                                {"tradingName", "Rudo's Grocer"},
                                                {"address", "Stand 4, Chitungwiza"},
                                                {"baseCurrency", "USD"},
                                                {"vatRegistered", false},
                                                {"pricesIncludeVat", true},
                                                {"industry", "grocery"},
                                                {"costingMethod", "fifo"},
                                                {"branchName", "Main Branch"},
                                                {"tillLabel", "Till 1"},
                                                {"ownerName", "Rudo Chikwanha"},
                                                {"ownerPin", "4321"},
                                                {"loadSamples", true}}}));
    const std::string owner = entry->store().state()->loaded().staff.at(0).id;
    entry->handle("login", json::array({owner, "4321"}));
    entry->handle("openShift", json::array({5000}));
    ASSERT_EQ(entry->handle("view.root", json::object())["screen"], "till");
  }

  std::string productId(const std::string& name) {
    for (const auto& p : entry->store().state()->loaded().products) {
      if (p.name == name) return p.id;
    }
    throw std::runtime_error("no such sample product");
  }

  TempDatabase folder{TempDatabase::Schema::Empty};
  base::TestClock clock{1'765'800'000'000};
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<json> payloads;
  std::unique_ptr<shell::AppEntry> entry;
};

TEST_F(TillEntryTest, TapsEditsAndApprovalsThroughTheEntry) {
  const std::string bread = productId("Bread Loaf");
  EXPECT_EQ(entry->handle("till.tap", {{"productId", bread}})["ok"], true);
  entry->handle("till.qty", {{"key", bread}, {"text", "3"}});
  entry->handle("till.qty", {{"key", bread}, {"text", "three"}});  // ignored
  json v = entry->handle("till.view", json::object());
  EXPECT_EQ(v["cart"]["lines"][0]["qty"], "3");
  EXPECT_EQ(v["cart"]["charge"]["label"], "Charge $3.30");
  EXPECT_EQ(v["topBar"]["initials"], "RC");

  const json edit = {{"key", bread}, {"discount", "1.00"}};
  EXPECT_EQ(entry->handle("till.lineEditor", edit)["apply"], "Apply (needs approval)");
  json refused = edit;
  refused["approverId"] = entry->store().state()->currentStaff->id;  // named, but no PIN given
  EXPECT_EQ(entry->handle("till.applyLineEdit", refused)["ok"], false);
  EXPECT_TRUE(entry->handle("verifyManager", json::array({"9999"})).is_null());
  EXPECT_EQ(entry->handle("till.applyLineEdit", refused)["ok"], false);
  const json approver = entry->handle("verifyManager", json::array({"4321"}));
  ASSERT_TRUE(approver.is_object());
  json approved = edit;
  approved["approverId"] = approver["id"];
  EXPECT_EQ(entry->handle("till.applyLineEdit", approved)["ok"], true);
  EXPECT_EQ(sales::tillSale(*entry->store().state()).cart[0].discount, 100);

  EXPECT_THROW(entry->handle("till.nothing", json::object()), std::runtime_error);
}

// A scan or a tap answers the cart, never the catalogue: the page keeps the tiles it has until
// their version moves, which a change of the products or of the invoice currency makes, and a
// cart change does not.
TEST_F(TillEntryTest, ACartChangeAnswersTheCartAndTheTilesComeAgainOnlyWhenProductsChange) {
  const std::string bread = productId("Bread Loaf");
  const json first = entry->handle("till.view", json::object());
  EXPECT_FALSE(first.contains("tiles"));
  const json version = first["catalogueVersion"];
  const json page = entry->handle("till.tiles", json::object());
  EXPECT_EQ(page["version"], version);
  ASSERT_FALSE(page["tiles"].empty());

  const data::Product* stored = nullptr;
  for (const auto& p : entry->store().state()->loaded().products) {
    if (p.id == bread) stored = &p;
  }
  ASSERT_NE(stored, nullptr);
  entry->handle("saveProduct", json::array({json{{"id", bread},
                                                 {"sku", stored->sku},
                                                 {"name", stored->name},
                                                 {"version", stored->version},
                                                 {"barcode", "6001112223334"},
                                                 {"cost_price", stored->costPrice},
                                                 {"selling_price", 110}},
                                            0, 0}));
  const json scanned = entry->handle("till.scan", {{"code", "6001112223334"}});
  EXPECT_EQ(scanned["ok"], true) << scanned.dump();
  EXPECT_FALSE(scanned.contains("tiles"));
  EXPECT_FALSE(scanned.contains("topBar"));
  ASSERT_EQ(scanned["cart"]["lines"].size(), 1u);
  EXPECT_EQ(scanned["cart"]["lines"][0]["name"], "Bread Loaf");
  EXPECT_EQ(scanned["cart"]["charge"]["label"], "Charge $1.10");
  EXPECT_EQ(scanned["inSale"], json({{bread, "1"}}));
  // The count of changes the answer was made from: no change the page has not seen is older.
  EXPECT_EQ(scanned["seq"], entry->sequence());
  // The product changed: the tiles are another version, and asked again they show it.
  const json changed = scanned["catalogueVersion"];
  EXPECT_NE(changed, version);
  const json again = entry->handle("till.tiles", {{"search", "bread"}});
  EXPECT_EQ(again["version"], changed);
  bool shown = false;
  for (const auto& t : again["tiles"]) shown = shown || (t["id"] == bread && t["price"] == "$1.10");
  EXPECT_TRUE(shown) << again.dump();

  // Cart changes leave the version where it is.
  json answer = entry->handle("till.tap", {{"productId", bread}});
  EXPECT_EQ(answer["cart"]["lines"][0]["qty"], "2");
  answer = entry->handle("till.qty", {{"key", bread}, {"text", "5"}});
  EXPECT_EQ(answer["inSale"], json({{bread, "5"}}));
  answer = entry->handle("till.cart", {{"action", "setDiscount"}, {"args", json::array({bread, 50})}});
  EXPECT_EQ(answer["cart"]["charge"]["label"], "Charge $5.00");
  EXPECT_EQ(answer["catalogueVersion"], changed);
  EXPECT_LT(answer.dump().size(), 4096u);
  // The invoice currency prices the tiles, so it moves the version; only the cart's own
  // actions go this way.
  answer = entry->handle("till.cart", {{"action", "setInvoiceCurrency"}, {"args", json::array({"ZWG"})}});
  EXPECT_NE(answer["catalogueVersion"], changed);
  EXPECT_THROW(entry->handle("till.cart", {{"action", "checkout"}, {"args", json::array()}}), std::exception);
  answer = entry->handle("till.cart", {{"action", "clearCart"}});
  EXPECT_EQ(answer["cart"]["empty"], "Tap a product to add it.");
  EXPECT_EQ(answer["inSale"], json::object());
  EXPECT_EQ(answer["cart"]["currencies"][0]["active"], true);
}

// A sale changes the stock, not the products: the new context shares the lists it came from.
// Saving a product then replaces them whole, so what the till found before (and anybody still
// holding the old lists) is never changed under it, and the tiles, their search and the scan
// all see the saved product.
TEST_F(TillEntryTest, AProductSavedAfterASaleShowsInTheTilesAndTheScan) {
  const std::string bread = productId("Bread Loaf");
  auto tileOf = [&](const json& page) {
    for (const auto& t : page["tiles"]) {
      if (t["id"] == bread) return t;
    }
    return json();
  };
  const json before = tileOf(entry->handle("till.tiles", {{"search", "BREAD"}}));
  ASSERT_TRUE(before.is_object());

  const state::ProductList listed = entry->store().state()->loaded().products;
  EXPECT_EQ(entry->handle("till.tap", {{"productId", bread}})["ok"], true);
  const json sale = entry->handle(
      "checkout", json::array({json::array({{{"method", "cash"},
                                             {"channel", "manual"},
                                             {"amount", 110},
                                             {"currency", "USD"},
                                             {"reference", nullptr}}})}));
  ASSERT_TRUE(sale.contains("sale")) << sale.dump();
  EXPECT_TRUE(entry->store().state()->loaded().products.sameAs(listed));
  const json sold = tileOf(entry->handle("till.tiles", {{"search", "bread"}}));
  ASSERT_TRUE(sold.is_object());
  EXPECT_NE(sold["tag"], before["tag"]) << "the stock tag follows the sale";

  const data::Product* stored = entry->store().state()->loaded().products.find(bread);
  ASSERT_NE(stored, nullptr);
  entry->handle("saveProduct", json::array({json{{"id", bread},
                                                 {"sku", stored->sku},
                                                 {"name", "Brown Bread Loaf"},
                                                 {"version", stored->version},
                                                 {"barcode", "6001112223334"},
                                                 {"cost_price", stored->costPrice},
                                                 {"selling_price", 125}},
                                            0, 0}));
  const state::ProductList saved = entry->store().state()->loaded().products;
  EXPECT_FALSE(saved.sameAs(listed));
  EXPECT_EQ(listed.find(bread)->name, "Bread Loaf");
  EXPECT_EQ(saved.find(bread)->name, "Brown Bread Loaf");

  for (const char* search : {"brown", "6001112", "BROWN BREAD"}) {
    const json tile = tileOf(entry->handle("till.tiles", {{"search", search}}));
    ASSERT_TRUE(tile.is_object()) << search;
    EXPECT_EQ(tile["name"], "Brown Bread Loaf");
    EXPECT_EQ(tile["price"], "$1.25");
    EXPECT_EQ(tile["tag"], sold["tag"]);
  }

  const json scanned = entry->handle("till.scan", {{"code", "6001112223334"}});
  ASSERT_EQ(scanned["ok"], true) << scanned.dump();
  EXPECT_EQ(scanned["cart"]["lines"][0]["name"], "Brown Bread Loaf");
  EXPECT_EQ(scanned["cart"]["charge"]["label"], "Charge $1.25");
  EXPECT_EQ(entry->handle("till.scan", {{"code", "600111222333"}})["ok"], false);
}

TEST_F(TillEntryTest, TheTimersTellThePageWhenTheyLearntSomething) {
  {
    std::lock_guard lock(mutex);
    events.clear();
    payloads.clear();
  }
  // The till drawn reads the credit notes due; the timers then read the queue and the
  // threshold watch.
  const json before = entry->handle("till.view", json::object());
  EXPECT_EQ(entry->till().status().creditNotesApproved, 0);
  EXPECT_GE(entry->till().runDue(), 2);
  EXPECT_EQ(entry->till().status().notSent, 0);
  std::lock_guard lock(mutex);
  const auto at = std::find(events.rbegin(), events.rend(), "till-changed");
  ASSERT_NE(at, events.rend());
  // The news carries the top bar itself, newer than the one the page was sent.
  const json& told = payloads[static_cast<std::size_t>(events.rend() - at - 1)];
  EXPECT_EQ(told["topBar"]["initials"], "RC");
  EXPECT_GT(told["statusGen"].get<std::uint64_t>(), before["statusGen"].get<std::uint64_t>());
  EXPECT_EQ(told["confirmLeaving"], false);
}

}  // namespace
}  // namespace kestro::testing
