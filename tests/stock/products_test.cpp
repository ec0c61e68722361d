// Saving products from the editor, switching them on and off, renaming categories, and the
// editor's price arithmetic.
#include "app/stock/products.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "app/data/versions.h"
#include "app/stock/stock_error.h"
#include "tests/stock/stock_fixture.h"

namespace kestro::stock::testing {
namespace {

// Fixture for the product tests. Each one saves through ProductService and then reads the product,
// layers, inventory row and journal back by other routes, so a figure is checked where it is
// stored as well as in what the call returns.
class ProductsTest : public StockTest {
 protected:
  // Leaves businessId unset, so a test that inserts a draft directly into a given business has to
  // fill it in. Expiry tracking is on so that a kind which drops it can be seen to do so.
  data::Product draft(const std::string& id, const std::string& kind = "stock") {
    data::Product p;
    p.id = id;
    p.sku = "SKU-" + id;
    p.name = "Item " + id;
    p.costPrice = 150;
    p.sellingPrice = 250;
    p.kind = kind;
    p.trackExpiry = true;
    return p;
  }
  // The product must already be stored, because the result is dereferenced without a check.
  std::int64_t versionOf(const std::string& id) {
    return repos.versionOf(data::VersionedTable::Product, id)->version;
  }

  // The base fixture's members are built before this one, so temp is ready when its database is
  // handed over here.
  ProductService products{temp.db()};
};

// Quantities are in thousandths and money in cents: 5000 is five items, and at 150 each they are
// worth 5 x 1.50 = 7.50, the 750 expected in the books.
TEST_F(ProductsTest, ANewProductWithOpeningStockGetsAnOpeningLayerAndItsJournal) {
  data::Product p = draft("P");
  p.businessId = "some-other-business";  // never trusted: the open business owns it
  const auto saved = products.saveProduct(scope(), p, 5000, 2000);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->created);
  const auto stored = repos.productById("P");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->businessId, kBusiness);
  // A stored product starts at version 1, and the version checks in the tests below count up from
  // there.
  EXPECT_EQ(stored->version, 1);

  const auto open = layers.layersFor("P", kBranch);
  // Stops the test here if the layer is not there, since open[0] is read next.
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].source, "opening");
  EXPECT_EQ(open[0].qty_received, 5000);
  EXPECT_EQ(open[0].qty_remaining, 5000);
  EXPECT_EQ(open[0].unit_cost, 150);
  // The fixture's clock time, the same day as the journal entry's date below.
  EXPECT_EQ(open[0].received_at, "2026-03-10T08:00:00.000Z");
  // The draft tracks expiry, but saveProduct is given no date or batch for the opening quantity,
  // so its layer carries neither.
  EXPECT_FALSE(open[0].expiry_date);
  EXPECT_FALSE(open[0].batch_ref);

  const auto inventory = inventoryOf("P");
  ASSERT_TRUE(inventory);
  EXPECT_EQ(inventory->quantityOnHandMilli, 5000);
  EXPECT_EQ(inventory->reorderLevelMilli, 2000);
  // The $7.50 on the shelf is in the books too: Inventory against Owner's Capital, on the shop's
  // day, in the branch, by the person who typed it.
  const auto entry = db().queryOne("SELECT date, memo, source, source_id, branch_id, created_by FROM journal_entry");
  // The query has no WHERE clause, so it relies on the opening journal being the only entry in the
  // database.
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->text("date"), "2026-03-10");
  EXPECT_EQ(entry->text("memo"), "Opening stock: Item P");
  EXPECT_EQ(entry->text("source"), "opening");
  EXPECT_EQ(entry->text("source_id"), "P");
  EXPECT_EQ(entry->text("branch_id"), kBranch);
  EXPECT_EQ(entry->text("created_by"), kStaff);
  // Balances are debits less credits: Inventory is debited 750, and Owner's Capital, credited with
  // the same amount, reads -750.
  EXPECT_EQ(books.balanceOf(kBusiness, "1200"), 750);
  EXPECT_EQ(books.balanceOf(kBusiness, "3000"), -750);
  EXPECT_EQ(booksDifference(), 0);
  EXPECT_EQ(twinsOutOfStep(), 0);
}

// What an opening quantity puts on the shelf is what the books take in, to the cent, and nothing
// when there is nothing of value; a product whose journal cannot be posted is not saved at all.
TEST_F(ProductsTest, OpeningStockIsTakenIntoTheBooksAtTheValueOfItsLayer) {
  // journals is the number of entries expected for the product, and inventory is the change
  // expected in account 1200, in cents.
  struct Case {
    const char* id;
    const char* kind;
    std::int64_t cost, qtyMilli;
    std::int64_t journals, inventory;
  };
  const Case cases[] = {
      {"whole", "stock", 150, 5000, 1, 750},
      {"third", "stock", 150, 333, 1, 50},  // 0.333 x 1.50 = 0.4995, the layer's value 0.50
      {"free", "stock", 0, 5000, 0, 0},     // on the shelf at no cost: nothing to take in
      {"none", "stock", 150, 0, 0, 0},
      {"menu", "menu", 150, 5000, 0, 0},  // made to order: its opening quantity is dropped
      {"ingredient", "ingredient", 220, 2500, 1, 550},
  };
  // The rows share one database, so each needs its own id, and the Inventory balance is compared
  // with what it was before that row's save.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::int64_t before = books.balanceOf(kBusiness, "1200");
    data::Product p = draft(c.id, c.kind);
    p.costPrice = c.cost;
    ASSERT_TRUE(products.saveProduct(scope(), p, c.qtyMilli, 0));
    // The entry's source_id is the product id, so entries from earlier rows are not counted.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM journal_entry WHERE source_id = ?1", {std::string(c.id)}), c.journals);
    EXPECT_EQ(books.balanceOf(kBusiness, "1200") - before, c.inventory);
    EXPECT_EQ(booksDifference(), 0);
  }

  // With its code changed, Owner's Capital can no longer be found under 3000, so the opening
  // journal has no account to credit.
  db().run("UPDATE account SET code = '3999' WHERE code = '3000' AND business_id = ?1", {std::string(kBusiness)});
  EXPECT_ANY_THROW(products.saveProduct(scope(), draft("orphan"), 5000, 0));
  // The product and its layer go back together with the failed journal; otherwise stock would sit
  // on the shelf that the books never took in.
  EXPECT_FALSE(repos.productById("orphan"));
  EXPECT_TRUE(layers.layersFor("orphan", kBranch).empty());
}

// The inventory row is written even when the opening quantity is zero; only the layer and its
// value are left out.
TEST_F(ProductsTest, ANewProductWithoutOpeningStockHasNoLayerAndNothingOnHand) {
  ASSERT_TRUE(products.saveProduct(scope(), draft("P"), 0, 0));
  EXPECT_TRUE(storedLayers("P").empty());
  ASSERT_TRUE(inventoryOf("P"));
  EXPECT_EQ(inventoryOf("P")->quantityOnHandMilli, 0);

  // An empty id is given one.
  const auto saved = products.saveProduct(scope(), draft(""), 0, 0);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->productId.size(), 36u);
  EXPECT_EQ(inventoryOf(saved->productId)->reorderLevelMilli, 0);
  EXPECT_TRUE(storedLayers(saved->productId).empty());
}

// Amounts and quantities share one upper bound, 10,000,000,000,000: as cents that is
// 100,000,000,000.00, as thousandths 10,000,000,000. The refused figures are one above it or below
// zero. In the last row both figures are at the bound, and 10^10 items at 10^13 cents each come to
// 10^23 cents, more than 64 bits can hold.
TEST_F(ProductsTest, FiguresBeyondTheBoundsAreRefusedAndWriteNothing) {
  struct Case {
    std::int64_t cost, price, opening, reorder;
    const char* sentence;
  };
  const Case cases[] = {
      {100, 200, -5, 0, "Check the opening quantity. A quantity cannot be below nothing."},
      {100, 200, 0, -5, "Check the reorder level. A quantity cannot be below nothing."},
      {-1, 200, 0, 0, "Check the cost price. An amount cannot be below nothing."},
      {100, 10'000'000'000'001, 0, 0, "Check the selling price. An amount can be at most 100,000,000,000.00."},
      {100, 200, 10'000'000'000'001, 0, "Check the opening quantity. A quantity can be at most 10,000,000,000."},
      // Each within bounds, but the stock they make is worth more than any amount.
      {10'000'000'000'000, 200, 10'000'000'000'000, 0,
       "The opening stock would be worth more than 100,000,000,000.00. Check the quantity and the cost."},
  };
  // Every row uses the id B, which works because each save is refused; the checks after the loop
  // then cover all of them at once.
  for (const Case& c : cases) {
    data::Product p = draft("B");
    p.costPrice = c.cost;
    p.sellingPrice = c.price;
    try {
      products.saveProduct(scope(), p, c.opening, c.reorder);
      // Reached only when the save did not throw. ADD_FAILURE records that and lets the remaining
      // rows run, where FAIL would end the test.
      ADD_FAILURE() << c.sentence;
    } catch (const StockError& e) {
      EXPECT_STREQ(e.what(), c.sentence);
    }
  }
  data::Product named = draft("B");
  // The length is given because a plain C string would end at the zero byte: 5 letters, the zero
  // and 5 more make 11.
  named.name = std::string("Sugar\0brown", 11);
  EXPECT_THROW(products.saveProduct(scope(), named, 0, 0), StockError);
  EXPECT_FALSE(repos.productById("B"));
  EXPECT_TRUE(storedLayers("B").empty());
  EXPECT_FALSE(inventoryOf("B"));
}

TEST_F(ProductsTest, KindsDecideWhatIsKept) {
  // A menu item keeps no stock: no reorder level, no expiry tracking, and no opening stock.
  ASSERT_TRUE(products.saveProduct(scope(), draft("M", "menu"), 0, 3000));
  // The draft asked for expiry tracking and the save passed a reorder level of 3000; both are
  // dropped for a menu item.
  EXPECT_FALSE(repos.productById("M")->trackExpiry);
  EXPECT_EQ(inventoryOf("M")->reorderLevelMilli, 0);
  // An opening quantity typed on a menu item is dropped: it is saved with none.
  ASSERT_TRUE(products.saveProduct(scope(), draft("M2", "menu"), 1000, 0));
  ASSERT_TRUE(repos.productById("M2"));
  EXPECT_TRUE(storedLayers("M2").empty());
  EXPECT_EQ(inventoryOf("M2")->quantityOnHandMilli, 0);

  // An ingredient is never sold, so it has no selling price; an unknown kind is stock.
  ASSERT_TRUE(products.saveProduct(scope(), draft("I", "ingredient"), 1000, 0));
  // The draft came in with a selling price of 250.
  EXPECT_EQ(repos.productById("I")->sellingPrice, 0);
  ASSERT_TRUE(products.saveProduct(scope(), draft("X", "gadget"), 0, 0));
  EXPECT_EQ(repos.productById("X")->kind, "stock");
}

// A product carries the version it was read at, and a save goes through only while the stored
// version is still the same. Each save raises the stored version by one.
TEST_F(ProductsTest, AnExistingProductIsSavedOnlyFromTheStoredVersion) {
  ASSERT_TRUE(products.saveProduct(scope(), draft("P"), 4000, 1000));
  data::Product opened = *repos.productById("P");
  opened.sellingPrice = 300;
  // The 9000 is passed as an opening quantity for a product that already exists, so it must leave
  // the 4000 held untouched.
  const auto saved = products.saveProduct(scope(), opened, 9000, 1000);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->created);
  // The stored version is now 2 while the copy in opened still says 1, which makes it the stale
  // copy for the save below.
  EXPECT_EQ(versionOf("P"), 2);
  EXPECT_EQ(repos.productById("P")->sellingPrice, 300);
  EXPECT_EQ(layers.quantityHeld("P", kBranch), 4000);  // opening stock only on creation
  EXPECT_EQ(inventoryOf("P")->reorderLevelMilli, 1000);
  EXPECT_EQ(db().queryOne("SELECT updated_by FROM product WHERE id = 'P'")->text("updated_by"),
            kStaff);

  opened.sellingPrice = 999;  // still version 1: somebody saved in between
  // The refused save also asks for a reorder level of 5000. The version guard covers the inventory
  // row too, so the level stays at 1000.
  EXPECT_THROW(products.saveProduct(scope(), opened, 0, 5000), data::ChangedElsewhere);
  EXPECT_EQ(repos.productById("P")->sellingPrice, 300);
  EXPECT_EQ(inventoryOf("P")->reorderLevelMilli, 1000);
  EXPECT_EQ(versionOf("P"), 2);
}

TEST_F(ProductsTest, AnotherBusinesssProductIsNeverChanged) {
  db().run("INSERT INTO business (id, name, created_at) VALUES ('biz-2', 'Other', ?1)",
           {data::nowIso(db())});
  data::Product theirs = draft("T");
  theirs.businessId = "biz-2";
  // Inserted through the repository, because saveProduct would put a new product under the open
  // business.
  repos.insertProduct(theirs);
  theirs.name = "Taken over";
  EXPECT_THROW(products.saveProduct(scope(), theirs, 0, 0), StockError);
  EXPECT_THROW(products.setProductActive(scope(), theirs, false), StockError);
  EXPECT_EQ(repos.productById("T")->name, "Item T");
  EXPECT_EQ(repos.productById("T")->businessId, "biz-2");
  // The direct insert makes no inventory row, so finding one here would mean a refused save had
  // written something.
  EXPECT_FALSE(inventoryOf("T"));
}

TEST_F(ProductsTest, NothingIsSavedOrSwitchedWithoutAnOpenBusinessAndBranch) {
  // A missing business or branch gives an empty result, not an exception, so a caller has to look
  // at what comes back.
  EXPECT_FALSE(products.saveProduct(StockScope{}, draft("P"), 1000, 0));
  // An open business is not enough: layers are held per branch, and an opening quantity would have
  // no shelf to go on.
  EXPECT_FALSE(
      products.saveProduct(StockScope{kBusiness, std::nullopt, kStaff}, draft("P"), 1000, 0));
  EXPECT_FALSE(repos.productById("P"));
  repos.insertProduct(draft("Q"));
  EXPECT_FALSE(products.setProductActive(StockScope{}, *repos.productById("Q"), false));
  EXPECT_TRUE(repos.productById("Q")->active);
}

TEST_F(ProductsTest, SwitchingOffKeepsTheProductAsOpenedWithTheSameGuard) {
  ASSERT_TRUE(products.saveProduct(scope(), draft("P"), 0, 0));
  const data::Product opened = *repos.productById("P");
  data::Product edited = opened;
  edited.name = "Typed but not saved";
  EXPECT_TRUE(products.setProductActive(scope(), opened, false));
  EXPECT_FALSE(repos.productById("P")->active);
  EXPECT_EQ(repos.productById("P")->name, "Item P");
  EXPECT_EQ(versionOf("P"), 2);
  // The first switch raised the stored version to 2 and opened still carries 1, so switching back
  // on from the same copy is refused.
  EXPECT_THROW(products.setProductActive(scope(), opened, true), data::ChangedElsewhere);
  EXPECT_FALSE(repos.productById("P")->active);
  data::Product ghost = draft("ghost");
  // A product that was never stored gives a StockError, not ChangedElsewhere, which is kept for
  // one that is there at another version.
  EXPECT_THROW(products.setProductActive(scope(), ghost, false), StockError);
}

TEST_F(ProductsTest, RenamingCategories) {
  // Inserts straight through the repository, so each product starts at version 1 and a later
  // version shows that the rename wrote to it.
  auto add = [&](const std::string& id, std::optional<std::string> category, bool active = true) {
    data::Product p = draft(id);
    p.businessId = kBusiness;
    p.category = std::move(category);
    p.active = active;
    repos.insertProduct(p);
  };
  add("a", std::nullopt);
  // A category stored as an empty string counts as none, just like the null ones, and is renamed
  // along with them.
  add("b", std::string(""));
  add("c", std::nullopt, false);
  add("d", std::string("Drinks"));
  add("e", std::string("Drinks"), false);
  db().run("INSERT INTO business (id, name, created_at) VALUES ('biz-2', 'Other', ?1)",
           {data::nowIso(db())});
  // Has no category either, so it would match the first rename if that were not limited to the
  // open business.
  data::Product other = draft("z");
  other.businessId = "biz-2";
  repos.insertProduct(other);

  auto categoryOf = [&](const std::string& id) { return repos.productById(id)->category; };

  // Products without a category, switched-off ones included, move to the name.
  CategoryRename r = products.renameCategory(scope(), "", "  Groceries ");
  EXPECT_TRUE(r.ok);
  // products counts the rows changed: a, b and c. The new name is trimmed before it is stored.
  EXPECT_EQ(r.products, 3);
  for (const char* id : {"a", "b", "c"})
    EXPECT_EQ(categoryOf(id), std::optional<std::string>("Groceries"));
  EXPECT_EQ(versionOf("a"), 2);
  EXPECT_FALSE(categoryOf("z"));  // another business's product is not touched

  // The same name changes nothing.
  r = products.renameCategory(scope(), "Drinks", "Drinks ");
  // "Drinks " trims to the name it already has, so no row is written and d stays at version 1.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.products, 0);
  EXPECT_EQ(versionOf("d"), 1);

  // A name differing only in case is another category.
  r = products.renameCategory(scope(), "Drinks", "drinks");
  // Both d and the switched-off e are changed, and no product is left under the old spelling.
  EXPECT_EQ(r.products, 2);
  EXPECT_EQ(products.categories(kBusiness), (std::vector<std::string>{"Groceries", "drinks"}));

  // An empty name takes the category away.
  r = products.renameCategory(scope(), "drinks", " ");
  // A name of spaces trims to nothing, and the category is stored as null, not as an empty string.
  EXPECT_EQ(r.products, 2);
  EXPECT_FALSE(categoryOf("d"));
  EXPECT_EQ(db().queryOne("SELECT updated_by FROM product WHERE id = 'e'")->text("updated_by"),
            kStaff);

  r = products.renameCategory(StockScope{}, "Groceries", "Food");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, std::optional<std::string>("No business is open."));
  EXPECT_EQ(categoryOf("a"), std::optional<std::string>("Groceries"));
}

// The price is the cost divided by one less the margin, with the margin in hundredths of a
// percent: 100 at 2000 (20%) gives 100 / 0.8 = 125. Results go to the nearest cent and halves go
// up, so 1 at 6000 is 2.5 and becomes 3. A negative margin prices below cost: 100 at -1000 is 100
// / 1.1, or 91.
TEST(PriceFunctions, MarginsAndMarkups) {
  struct Case {
    std::int64_t cost;
    int marginBp;
    std::int64_t price;
  };
  // 7 ÷ (1 − 0.888), 9 ÷ (1 − 0.856) and 12 ÷ (1 − 0.808) are exactly 62.5: a computation in
  // doubles lands on 62 for them.
  const Case cases[] = {{100, 2000, 125},   {100, 0, 100},    {100, -1000, 91}, {150, 3330, 225},
                        {999, 5000, 1998},  {1, 5000, 2},     {0, 6000, 0},     {100, 9950, 20000},
                        {7, 8880, 63},      {9, 8560, 63},    {12, 8080, 63},   {1, 6000, 3},
                        {1, -10000, 1},     {100, 9999, 1000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marginBp);
    EXPECT_EQ(priceFromMargin(c.cost, c.marginBp), c.price);
  }
  // At 100% the divisor reaches zero and above it turns negative, so no price exists from 10000
  // upwards.
  for (int bad : {10000, 15000, std::numeric_limits<int>::max()}) {
    try {
      priceFromMargin(100, bad);
      FAIL() << bad;
    } catch (const StockError& e) {
      EXPECT_STREQ(e.what(), "Margin must be below 100%.");
    }
  }
  // 10000 less the smallest int does not fit in an int, so the subtraction needs a wider type. The
  // divisor is then so large that the price rounds to 0.
  EXPECT_EQ(priceFromMargin(100, std::numeric_limits<int>::min()), 0);
  EXPECT_DOUBLE_EQ(marginPct(100, 125), 20.0);
  // A zero price would be the divisor of a margin, and a zero cost that of a markup; both answer 0
  // instead.
  EXPECT_DOUBLE_EQ(marginPct(100, 0), 0.0);
  EXPECT_DOUBLE_EQ(marginPct(150, 100), -50.0);
  // Margin is the gain over the price, 25 / 125 = 20%, while markup is the same gain over the
  // cost, 25 / 100 = 25%.
  EXPECT_DOUBLE_EQ(markupPct(100, 125), 25.0);
  EXPECT_DOUBLE_EQ(markupPct(0, 125), 0.0);
}

TEST(VatCodes, LabelsAndPills) {
  EXPECT_EQ(vatCodeLabel("standard"), "Standard 15.5%");
  EXPECT_EQ(vatCodeLabel("zero-rated"), "Zero-rated");
  EXPECT_EQ(vatCodePill("zero-rated"), "Zero rated");
  EXPECT_EQ(vatCodePill("exempt"), "Exempt");
  // An unknown code falls back to standard, as an unknown product kind falls back to stock.
  EXPECT_EQ(vatCode("bogus"), "standard");
  EXPECT_EQ(productKindLabel("menu"), "Menu item");
}

}  // namespace
}  // namespace kestro::stock::testing
