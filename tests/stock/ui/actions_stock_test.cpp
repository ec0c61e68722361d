/*
 * Drives the store's stock actions (saving and switching products, renaming categories, counting a
 * shelf, comparing stock with the books) by name with JSON arguments, the way a caller outside the
 * C++ code would. Each test then looks at what the call left behind: its JSON answer or exception,
 * the rows in the database, the loaded state and the audit rows. Numbers passed to an action are
 * cents or thousandths of a unit, while text is read as typed, in dollars or whole units. The
 * fixture's database and store are shared by the calls within a test, so later expectations build
 * on the earlier saves.
 */
#include <gtest/gtest.h>

#include "app/data/versions.h"
#include "app/stock/stock_error.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::state {
namespace {

using nlohmann::json;

class StockActionsTest : public testing::SubsystemActionsTest {
 protected:
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    addProduct("p1", "Sugar 2kg", 450);
    // The product was added beneath the store, so the store has to load again before its state
    // shows it.
    store->reloadContext();
  }

  // The padded SKU and name and the foreign business id are deliberate: a save must trim the first
  // two and replace the last with the open business. The prices are cents, so a unit costs 1.00
  // and sells at 2.50.
  static json sugar() {
    return {{"id", "p9"},         {"business_id", "elsewhere"}, {"sku", " SUG-1 "},      {"name", " Brown sugar "},
            {"category", "Groceries"}, {"cost_price", 100},     {"selling_price", 250}};
  }

  std::int64_t layers() { return count("SELECT COUNT(*) AS n FROM stock_layer"); }
};

TEST_F(StockActionsTest, ANewProductIsSavedInTheOpenBusinessWithItsOpeningStockAndTheContextFollows) {
  // The arguments are the product, its opening quantity and its reorder level, both in
  // thousandths: 10000 is 10 units and 2000 is 2.
  EXPECT_EQ(store->call("saveProduct", json::array({sugar(), 10000, 2000})), (json{{"id", "p9"}, {"created", true}}));

  const auto saved = repo.productById("p9");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->businessId, "biz");
  EXPECT_EQ(saved->name, "Brown sugar");
  EXPECT_EQ(saved->sku, "SUG-1");
  const auto st = store->state();
  EXPECT_EQ(st->loaded().inventory.at("p9"), 10000);
  EXPECT_EQ(st->loaded().reorder.at("p9"), 2000);
  EXPECT_EQ(st->loaded().categories, std::vector<std::string>{"Groceries"});
  // The one layer is the opening stock of p9, so the product added in SetUp has none.
  EXPECT_EQ(layers(), 1);

  const auto rows = auditOf("saveProduct");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "done");
  EXPECT_EQ(rows[0].detail, "Product saved");
  EXPECT_EQ(rows[0].entity, "product");
  EXPECT_EQ(rows[0].entityId, "p9");
  EXPECT_NE(rows[0].changes.find(R"x({"field":"Name","from":"(new)","to":"Brown sugar"})x"), std::string::npos);

  // Switching it off keeps it in the catalogue's history and off the till.
  EXPECT_EQ(store->call("setProductActive", json::array({{{"id", "p9"}, {"version", 1}}, false})), json(nullptr));
  // Version 1 is what the first save left, and the switch had to name it. Only the active flag
  // changes, and the row stays readable by id.
  EXPECT_FALSE(repo.productById("p9")->active);
  EXPECT_EQ(repo.productById("p9")->name, "Brown sugar");
  for (const auto& p : store->state()->loaded().products) EXPECT_NE(p.id, "p9");
  ASSERT_EQ(auditOf("setProductActive").size(), 1u);
  EXPECT_NE(auditOf("setProductActive")[0].changes.find(R"({"field":"Active","from":"Yes","to":"No"})"),
            std::string::npos);

  // An empty old name picks the products without a category, here just p1. Renaming a category to
  // itself is accepted but counts no product as changed.
  EXPECT_EQ(store->call("renameCategory", json::array({"", "Staples"})), (json{{"ok", true}, {"products", 1}}));
  EXPECT_EQ(store->call("renameCategory", json::array({"Staples", "Staples"})), (json{{"ok", true}, {"products", 0}}));
  // Groceries is still listed although its only product is switched off.
  EXPECT_EQ(store->state()->loaded().categories, (std::vector<std::string>{"Groceries", "Staples"}));
}

TEST_F(StockActionsTest, RefusedSavesWriteNothing) {
  ASSERT_EQ(store->call("saveProduct", json::array({sugar(), 10000, 0}))["created"], true);
  t.db().run("UPDATE business SET restaurant = 1 WHERE id = 'biz'");
  store->reloadContext();
  // Taken after the first save, so the difference at the end counts only the calls that follow.
  const std::int64_t auditBefore = static_cast<std::int64_t>(auditRows().size());

  json stale = sugar();
  // The stored product is at version 1, so a save naming version 0 comes from an outdated reading
  // and must not overwrite the name.
  stale["version"] = 0;
  stale["name"] = "Sugar, stale";
  EXPECT_THROW(store->call("saveProduct", json::array({stale, 0, 0})), data::ChangedElsewhere);
  EXPECT_EQ(repo.productById("p9")->name, "Brown sugar");

  struct Case {
    json product;
    std::int64_t opening;
    std::string sentence;
  };
  // A menu item typed with an opening quantity is saved with none.
  EXPECT_EQ(store->call("saveProduct", json::array({json{{"id", "m1"}, {"sku", "M1"}, {"name", "Sadza and beef"},
                                                         {"kind", "menu"}},
                                                    5000, 0}))["created"],
            true);
  // The quantity of 5000 is dropped without an error, and the product still gets a stock figure of
  // 0 in the loaded state.
  EXPECT_EQ(store->state()->loaded().inventory.at("m1"), 0);

  // A name of spaces only counts as no name, because names are trimmed before they are checked.
  const std::vector<Case> cases = {
      {{{"id", "m2"}, {"sku", "M2"}, {"name", "  "}}, 0, "Give the product a name."},
  };
  for (const auto& c : cases) {
    try {
      store->call("saveProduct", json::array({c.product, c.opening, 0}));
      ADD_FAILURE() << c.sentence;
    } catch (const stock::StockError& e) {
      EXPECT_EQ(e.what(), c.sentence);
    }
  }
  // Only m1 was stored. The layer count is still 1 as well, so the menu item's opening quantity
  // made no layer.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM product WHERE id IN ('m1', 'm2')"), 1);
  EXPECT_EQ(layers(), 1);
  const auto rows = auditOf("saveProduct");
  // The three new rows are the stale save, the menu item and the nameless product: a failed save
  // is written down just as a successful one is.
  ASSERT_EQ(static_cast<std::int64_t>(auditRows().size()), auditBefore + 3);
  EXPECT_EQ(rows.back().outcome, "failed");
  // The detail of a failure is the action's usual label, then the sentence the user was shown.
  EXPECT_EQ(rows.back().detail, "Product saved: Give the product a name.");
}

TEST_F(StockActionsTest, PricesTypedAsTextAreReadByTheMoneyReaderOrTheSaveIsRefused) {
  json typed = sugar();
  // Text is read as dollars, with commas allowed between thousands: "1,234.56" becomes 123456
  // cents, and " 2000 " becomes 200000, not 2000.
  typed["cost_price"] = "1,234.56";
  typed["selling_price"] = " 2000 ";
  ASSERT_EQ(store->call("saveProduct", json::array({typed, "1.5", "0.25"}))["created"], true);
  EXPECT_EQ(repo.productById("p9")->costPrice, 123456);
  EXPECT_EQ(repo.productById("p9")->sellingPrice, 200000);
  // Quantities typed as text are whole units with a decimal point, so "1.5" is stored as 1500
  // thousandths and the reorder level "0.25" as 250.
  EXPECT_EQ(store->state()->loaded().inventory.at("p9"), 1500);
  EXPECT_EQ(store->state()->loaded().reorder.at("p9"), 250);

  struct Case {
    const char* field;
    json value;
    std::string sentence;
  };
  // A comma used as the decimal sign is refused, not guessed at, since "50,00" could otherwise
  // pass for 5000. A JSON number is already in cents, which is why 12.5 fails as a fraction of a
  // cent. The name is built with an explicit length so that its trailing zero byte survives into
  // the JSON.
  const std::vector<Case> cases = {
      {"cost_price", "50,00", "Check the cost price. Use a point for cents, for example 50.00."},
      {"cost_price", "abc", "Check the cost price. Type the amount in figures, for example 50.00."},
      {"cost_price", 12.5, "Check the cost price. An amount must be a whole number of cents."},
      {"selling_price", 1e300, "Check the selling price. An amount can be at most 100,000,000,000.00."},
      {"selling_price", -1, "Check the selling price. An amount cannot be below nothing."},
      {"selling_price", true, "Check the selling price. Type the amount in figures, for example 50.00."},
      {"name", std::string("Sugar\0", 6),
       "The product name must be one line of text, without line breaks, tabs or other control characters."},
      {"version", nullptr, "Open the product again: it has changed since."},
  };
  for (const auto& c : cases) {
    json product = sugar();
    // The current version is given so that the field under test is the only reason for a refusal.
    product["version"] = 1;
    product["name"] = "Changed";
    product[c.field] = c.value;
    // A null value in the table means the field is left out altogether, which is how the missing
    // version is tried.
    if (c.value.is_null()) product.erase(c.field);
    try {
      store->call("saveProduct", json::array({product, 0, 0}));
      ADD_FAILURE() << c.sentence;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.sentence) << c.field;
    }
  }
  // A count typed as the opening quantity is read the same way.
  json fresh = sugar();
  fresh["id"] = "p10";
  EXPECT_THROW(store->call("saveProduct", json::array({fresh, "1,5", 0})), stock::StockError);
  const auto stored = repo.productById("p9");
  EXPECT_EQ(stored->name, "Brown sugar");
  EXPECT_EQ(stored->costPrice, 123456);
  // The version still being 1 shows that none of the refused saves touched the row, not even to
  // write the same values again.
  EXPECT_EQ(stored->version, 1);
  EXPECT_FALSE(repo.productById("p10"));
  EXPECT_EQ(layers(), 1);
}

TEST_F(StockActionsTest, ACountThatCannotBeReadIsRefusedAndTheShelfKeepsItsStock) {
  ASSERT_EQ(store->call("saveProduct", json::array({sugar(), 10000, 0}))["created"], true);
  struct Case {
    json counted;
    std::string sentence;
  };
  // Text is a count in units and a number is a count in thousandths. So "1.2345" has one figure
  // too many, while the number 1.5 is not a whole count of thousandths. Empty text and null get
  // the same sentence, because neither must be taken for a count of zero.
  const std::vector<Case> cases = {
      {"1,5", "Check the count. Use a point for part of a unit, for example 1.5."},
      {"1.2345", "Check the count. A quantity goes to thousandths of a unit: at most three figures after the point."},
      {"ten", "Check the count. Type the quantity in figures, for example 12 or 1.5."},
      {"", "Type the quantity counted."},
      {nullptr, "Type the quantity counted."},
      {-1000, "Check the count. A quantity cannot be below nothing."},
      {1.5, "Check the count. A quantity must be a whole number of thousandths."},
      {1e300, "Check the count. A quantity can be at most 10,000,000,000."},
  };
  for (const auto& c : cases) {
    try {
      store->call("adjustStock", json::array({"p9", c.counted, nullptr}));
      ADD_FAILURE() << c.sentence;
    } catch (const stock::StockError& e) {
      EXPECT_EQ(e.what(), c.sentence) << c.counted.dump();
    }
  }
  EXPECT_EQ(repo.inventoryFor("branch").at(0).quantityOnHandMilli, 10000);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_count"), 0);
  // Saving p9 with stock wrote an opening journal, so that source is left out and only entries
  // made by a count would show.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source <> 'opening'"), 0);

  // Typed in units with a point, it is applied.
  EXPECT_EQ(store->call("adjustStock", json::array({"p9", " 9.5 ", nullptr}))["appliedQtyMilli"], 9500);
  EXPECT_EQ(auditOf("adjustStock").back().detail, "Counted 9.5 of Brown sugar, stock set to 9.5");
}

TEST_F(StockActionsTest, ACountAllowsForWhatMovedAndTheShelvesAreComparedWithTheBooks) {
  ASSERT_EQ(store->call("saveProduct", json::array({sugar(), 10000, 0}))["created"], true);
  EXPECT_EQ(store->call("stockOnHand", json::array({"p9"})),
            (json{{"qtyMilli", 10000}, {"at", "2026-03-05T08:00:00.000Z"}}));

  // Counting started when 12 were held; 2 went before the count of 9 was applied.
  const json snapshot = {{"at", "2026-03-05T07:00:00.000Z"}, {"systemQtyMilli", 12000}};
  const json counted = store->call("adjustStock", json::array({"p9", 9000, snapshot}));
  EXPECT_EQ(counted, (json{{"appliedQtyMilli", 7000},
                           {"movedSinceCountMilli", -2000},
                           {"note", "Stock updated, allowing for 2 sold between the count and applying it"}}));
  EXPECT_EQ(store->state()->loaded().inventory.at("p9"), 7000);
  // Stock falls from 10 units to 7, and the 3 missing units at a cost of 100 cents each are
  // written off as 300.
  EXPECT_EQ(balanceOf("5100"), 300);
  EXPECT_EQ(balanceOf("1200"), 1000 - 300);  // the opening stock's journal, less what the count wrote off
  const auto rows = auditOf("adjustStock");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detail, "Counted 9 of Brown sugar, stock set to 7 (-2 moved while it was being counted)");
  EXPECT_EQ(rows[0].category, "stock");

  // The opening stock came in with its journal, and the count moved both: the two agree.
  const json reconciliation = store->call("stockReconciliation");
  // Both sides come to 7 units at 100 cents: the shelves from the remaining stock, the ledger from
  // 1000 less the 300 written off.
  EXPECT_EQ(reconciliation["shelvesMinor"], 700);
  EXPECT_EQ(reconciliation["ledgerInventoryMinor"], 700);
  EXPECT_EQ(reconciliation["differenceMinor"], 0);
  EXPECT_EQ(reconciliation["note"]["good"], true);
  EXPECT_EQ(reconciliation["note"]["heading"], "The stock on the shelves agrees with the books");
}

TEST_F(StockActionsTest, TheCounterAsksForTheStockScreensPermissions) {
  static constexpr std::string_view NEEDS_AREA_AND_STOCK =
      "This needs the management area and \"Stock, receiving and expiry\", which your user account does not "
      "include. The owner can change that under Users.";
  // Saved before any restricted login, so that each case below has stock to protect.
  ASSERT_EQ(store->call("saveProduct", json::array({sugar(), 10000, 0}))["created"], true);
  struct Case {
    std::vector<std::string> keys;
    std::string action;
    json args;
    std::string_view refusal;
  };
  // The sentence names exactly what is missing: both permissions, only the management area, or
  // only the screen's own. The last case expects no refusal, as reading the stock on hand needs
  // nothing beyond the stock permissions.
  const std::vector<Case> cases = {
      {{}, "adjustStock", json::array({"p9", 0, nullptr}), NEEDS_AREA_AND_STOCK},
      {{"stock"}, "adjustStock", json::array({"p9", 0, nullptr}), NO_MANAGEMENT_AREA},
      {{"manage", "products"},
       "adjustStock",
       json::array({"p9", 0, nullptr}),
       "This needs \"Stock, receiving and expiry\", which your user account does not include. The owner can change "
       "that under Users."},
      {{"manage", "stock"},
       "saveProduct",
       json::array({sugar(), 0, 0}),
       "This needs \"Products, prices and exchange rates\", which your user account does not include. The owner can "
       "change that under Users."},
      {{"manage", "stock"}, "stockOnHand", json::array({"p9"}), ""},
  };
  for (const auto& c : cases) {
    // Each login replaces the one before on the same store, so the cases do not add up their
    // permissions.
    logInWith(*store, c.keys);
    EXPECT_EQ(refusal(*store, c.action, c.args), c.refusal) << c.action;
  }
  // The refused counts were all of 0, so one that slipped through would have emptied the shelf.
  EXPECT_EQ(repo.inventoryFor("branch").at(0).quantityOnHandMilli, 10000);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM stock_count"), 0);
  const auto rows = auditOf("adjustStock");
  // One row for each refused adjustStock call, in the order of the cases. The refused save is
  // filed under its own action.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].outcome, "refused");
  EXPECT_EQ(rows[0].detail, "Stock count: " + std::string(NEEDS_AREA_AND_STOCK));
}

}  // namespace
}  // namespace kestro::state
