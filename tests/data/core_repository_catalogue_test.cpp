/*
 * Checks the stored catalogue and the records around it: products, customers, inventory, customs
 * codes and payment details, together with the version check that stops one person's save from
 * overwriting another's. Each test starts from the fixture's fresh shop, writes through the
 * repository and reads back, dropping to raw SQL where a row must hold what the repository would
 * not write or where a column must be seen directly. The fixture's clock is set by hand, so
 * stamped times and the wording of conflict messages are exact. The last test takes SQLite's own
 * ordering as its reference for the sort done in code.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "tests/data/core_repository_fixture.h"

namespace kestro::testing {
namespace {

using ::testing::ElementsAre;

using CatalogueTest = RepoTest;

// Plays two people editing one product: both open version 3, one saves and makes it 4, and the
// other's save must then fail as a whole. A new product starts at version 1, so two updates bring
// it to 3.
TEST_F(CatalogueTest, SavingFromAnOlderVersionNamesWhoChangedItAndWritesNothing) {
  auto p = addProduct("p1", "Cement 50kg");
  repo.updateProduct(p);  // version 2
  repo.updateProduct(p);  // version 3
  auto opened = *repo.productById("p1");
  ASSERT_EQ(opened.version, 3);

  // Somebody else saves at 15:40 Harare time.
  clock.set("2026-03-03T13:40:00.000Z");
  auto theirs = opened;
  theirs.sellingPrice = 999;
  repo.updateProduct(theirs, std::string("owner"));

  auto mine = opened;
  mine.name = "Cement 25kg";
  try {
    t->transaction([&](data::DbHandle& tx) {
      data::CoreRepository r(tx);
      // The check has to run before the update and in the same transaction, so that no other save
      // can slip between the comparison and the write. Here 3 meets 4, ChangedElsewhere is thrown,
      // and updateProduct is not reached.
      data::checkVersion("product", opened.version, r.versionOf(data::VersionedTable::Product, "p1"));
      r.updateProduct(mine, std::string("cashier"));
    });
    FAIL() << "the save went through";
  } catch (const data::ChangedElsewhere& e) {
    EXPECT_STREQ(e.what(),
                 "Tendai Moyo changed this product on 3 Mar 2026, 15:40, after you opened it, so your "
                 "changes were not saved. Close it and open it again to see what changed, then make "
                 "your change again.");
    EXPECT_EQ(e.stored().version, 4);
  }
  // The price of 999 belongs to the first save and the old name shows that nothing of the second
  // one landed; a version of 5 would mean it had been written.
  auto stored = *repo.productById("p1");
  EXPECT_EQ(stored.version, 4);
  EXPECT_EQ(stored.name, "Cement 50kg");
  EXPECT_EQ(stored.sellingPrice, 999);
}

// With no name the sentence falls back to "Somebody else", and with no time the "on ..." part is
// left out.
TEST_F(CatalogueTest, ConflictSentenceWithoutPersonOrTime) {
  EXPECT_EQ(data::changedElsewhereMessage("customer", {2, std::nullopt, std::nullopt}),
            "Somebody else changed this customer, after you opened it, so your changes were not "
            "saved. Close it and open it again to see what changed, then make your change again.");
}

// A refusal needs both versions to be known and to differ. If either side is missing there is
// nothing to compare and the save may go on.
TEST_F(CatalogueTest, CheckVersionOnlyRefusesAKnownDifferentVersion) {
  struct Case {
    std::optional<std::int64_t> opened;
    std::optional<data::VersionInfo> stored;
    bool refused;
  };
  const std::vector<Case> cases = {
      {3, data::VersionInfo{3}, false},
      {3, data::VersionInfo{4}, true},
      {std::nullopt, data::VersionInfo{4}, false},  // opened before versions were kept
      {3, std::nullopt, false},                     // the record is gone: nothing to compare
  };
  for (const auto& c : cases) {
    bool refused = false;
    try {
      data::checkVersion("supplier", c.opened, c.stored);
    } catch (const data::ChangedElsewhere&) {
      refused = true;
    }
    EXPECT_EQ(refused, c.refused);
  }
}

// Only an exact known name maps to a table; other text gives nullopt. versionOf takes the enum, so
// a caller holding a name has to pass through this mapping first.
TEST_F(CatalogueTest, VersionOfTakesOnlyVersionedTables) {
  EXPECT_EQ(data::versionedTableNamed("customer"), data::VersionedTable::Customer);
  EXPECT_EQ(data::versionedTableNamed("sale"), std::nullopt);
  EXPECT_EQ(data::versionedTableNamed("product; DROP TABLE sale"), std::nullopt);
  EXPECT_FALSE(repo.versionOf(data::VersionedTable::Supplier, "none").has_value());
  // A null version (rows from before versions) reads as 1.
  addProduct("p1", "Nails");
  t->run("UPDATE product SET version = NULL WHERE id = 'p1'");
  EXPECT_EQ(repo.versionOf(data::VersionedTable::Product, "p1")->version, 1);
}

// The same id is saved twice: the first call inserts at version 1, the second updates to 2. The
// creation time is stamped from the clock on the insert and survives the update, while the update
// time and the person move on to the later save.
TEST_F(CatalogueTest, UpsertCustomerRaisesTheVersionAndKeepsCreation) {
  data::Customer c;
  c.id = "c1";
  c.businessId = "biz";
  c.name = "Farai";
  repo.upsertCustomer(c, std::string("cashier"));
  auto first = *repo.customerById("c1");
  EXPECT_EQ(first.version, 1);
  EXPECT_EQ(first.createdAt, "2026-03-05T08:00:00.000Z");

  clock.set("2026-03-06T08:00:00.000Z");
  c.name = "Farai Dube";
  repo.upsertCustomer(c, std::string("owner"));
  auto second = *repo.customerById("c1");
  EXPECT_EQ(second.version, 2);
  EXPECT_EQ(second.name, "Farai Dube");
  EXPECT_EQ(second.createdAt, "2026-03-05T08:00:00.000Z");
  EXPECT_EQ(second.updatedAt, "2026-03-06T08:00:00.000Z");
  EXPECT_EQ(repo.versionOf(data::VersionedTable::Customer, "c1")->updatedByName, "Tendai Moyo");
}

// Quantities are kept in thousandths, and the older columns in whole units must follow: 4250
// becomes 4.25 and a reorder level of 500 becomes 0.5. The second setInventory brings a count date
// of the 5th, yet the stored date stays at the 1st, because on an existing row only markCounted
// moves it.
TEST_F(CatalogueTest, InventoryWritesKeepTheLegacyUnitsInStepAndTheCountDate) {
  addProduct("p1", "Nails");
  repo.setInventory({"p1", "branch", 2500, 1000, "2026-03-01T10:00:00.000Z"});
  repo.setInventory({"p1", "branch", 4250, 500, "2026-03-05T10:00:00.000Z"});
  auto row = *t->queryOne("SELECT * FROM inventory WHERE product_id = 'p1'");
  EXPECT_EQ(row.integer("quantity_on_hand_milli"), 4250);
  EXPECT_DOUBLE_EQ(row.real("quantity_on_hand"), 4.25);
  EXPECT_DOUBLE_EQ(row.real("reorder_level"), 0.5);
  EXPECT_EQ(row.text("last_counted_at"), "2026-03-01T10:00:00.000Z");

  // Each of these two calls changes its own column only, so the quantity must still be 4250
  // afterwards.
  repo.setReorderLevel("p1", "branch", 2000);
  repo.markCounted("p1", "branch", "2026-03-07T10:00:00.000Z");
  auto inv = repo.inventoryFor("branch");
  ASSERT_EQ(inv.size(), 1u);
  EXPECT_EQ(inv[0].quantityOnHandMilli, 4250);
  EXPECT_EQ(inv[0].reorderLevelMilli, 2000);
  EXPECT_EQ(inv[0].lastCountedAt, "2026-03-07T10:00:00.000Z");
}

// Codes are trimmed on removal as well as on adding, so "2523 " finds the row stored from " 2523
// ". Adding a removed code again brings it back as a single entry with the new description.
TEST_F(CatalogueTest, CustomHsCodesAreTrimmedAndRevived) {
  repo.addCustomHsCode("biz", " 2523 ", " Portland cement ");
  repo.removeCustomHsCode("biz", "2523 ");
  EXPECT_TRUE(repo.listCustomHsCodes("biz").empty());
  repo.addCustomHsCode("biz", "2523", "Cement");
  auto codes = repo.listCustomHsCodes("biz");
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].code, "2523");
  EXPECT_EQ(codes[0].description, "Cement");
}

TEST_F(CatalogueTest, PaymentDetailsRoundTripTheirAccounts) {
  data::PaymentDetail d;
  d.id = "pd";
  d.businessId = "biz";
  d.heading = "";
  d.bankName = "CBZ";
  d.accounts = {{"Main", "0123"}, {"USD", "4567"}};
  repo.savePaymentDetail(d);
  auto list = repo.paymentDetails("biz");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].heading, "Banking Details");
  ASSERT_EQ(list[0].accounts.size(), 2u);
  EXPECT_EQ(list[0].accounts[1].number, "4567");
  // Parsing is lenient: text that is not JSON gives no accounts, and an element that is not an
  // object is dropped. Of the two elements below only the object counts, even though it has no
  // number.
  EXPECT_TRUE(data::parsePaymentAccounts("not json").empty());
  EXPECT_EQ(data::parsePaymentAccounts("[{\"label\":\"A\"}, 3]").size(), 1u);
  repo.retirePaymentDetail("pd");
  EXPECT_TRUE(repo.paymentDetails("biz").empty());
}

// The one real id comes last, after 1200 missing ones, so a lookup that stopped after an early
// chunk would not find it.
TEST_F(CatalogueTest, ExistingProductIdsLooksUpInChunks) {
  addProduct("p1", "Nails");
  std::vector<std::string> ids;
  for (int i = 0; i < 1200; ++i) ids.push_back("missing-" + std::to_string(i));
  ids.push_back("p1");
  EXPECT_THAT(repo.existingProductIds(ids), ElementsAre("p1"));
}

// The catalogue is read in the table's order and sorted in code; it must come out as SQLite's
// own ORDER BY name, id would give it, with every field as a single product's read gives it.
TEST_F(CatalogueTest, TheCatalogueComesInSqlitesNameOrderWithEveryFieldAsReadAlone) {
  addProduct("p9", "Cement");
  addProduct("p2", "Cement");  // the same name: by id
  addProduct("p3", "cement");  // lower case after upper, as bytes
  addProduct("p4", "Éclair");  // past every ASCII letter
  addProduct("p5", "Zinc");
  addProduct("p6", "apple");
  addProduct("p7", "");
  auto off = addProduct("p8", "Bolts");
  // Must appear in listAllProducts but not in listProducts, which returns active products only.
  off.active = false;
  repo.updateProduct(off);
  // Written by hand as an older build or another tool may leave a row: nulls in every optional
  // column, a flag kept as 0, and a product of another business.
  t.db().run(
      "INSERT INTO product (id, business_id, sku, name, barcode, category, cost_price, selling_price, vat_code, "
      "unit, active, track_expiry, hs_code, version, kind) VALUES ('p10', 'biz', 'S10', 'Bare', NULL, NULL, NULL, "
      "NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'service')");
  // Fills the optional columns that addProduct leaves alone, so that a field dropped by the list
  // read would show up against the single read.
  t.db().run(
      "INSERT INTO product (id, business_id, sku, name, active, track_expiry, hs_code, version, barcode, category) "
      "VALUES ('p11', 'biz', 'S11', 'Tiles', 1, 1, '6907.21', 7, '600100', 'Floors')");
  // Would sort near the front if the business filter were lost, so a leak changes the id list.
  t.db().run("INSERT INTO product (id, business_id, sku, name, active) VALUES ('o1', 'other', 'O1', 'Aardvark', 1)");

  auto idsOf = [](const std::vector<data::Product>& products) {
    std::vector<std::string> ids;
    for (const auto& p : products) ids.push_back(p.id);
    return ids;
  };
  // The condition is pasted straight after the business filter, so it has to start with " AND" or
  // be empty.
  auto idsBySql = [&](const std::string& where) {
    std::vector<std::string> ids;
    for (const auto& r :
         t.db().query("SELECT id FROM product WHERE business_id = 'biz'" + where + " ORDER BY name, id"))
      ids.push_back(r.text("id"));
    return ids;
  };
  // And a few hundred in no order, many sharing a name, so the order is made of many cycles.
  std::mt19937 random(45);
  // The fixed seed gives the same products on each run. Five first bytes times forty numbers make
  // at most 200 names for 300 products, so ties that the id must settle are certain. The byte \xc3
  // has to sort after the ASCII letters, which fails if bytes are compared as signed.
  for (int i = 0; i < 300; ++i) {
    const std::string name = std::string(1, "abAB\xc3"[random() % 5]) + std::to_string(random() % 40);
    // The random part scatters the ids against the order of insertion, and the counter keeps them
    // unique when the random number repeats.
    addProduct("r" + std::to_string(random() % 100000) + "-" + std::to_string(i), name);
  }
  const auto all = repo.listAllProducts("biz");
  EXPECT_EQ(idsOf(all), idsBySql(""));
  EXPECT_EQ(idsOf(repo.listProducts("biz")), idsBySql(" AND active = 1"));
  for (const auto& p : all) {
    SCOPED_TRACE(p.id);
    const auto alone = repo.productById(p.id);
    ASSERT_TRUE(alone);
    // Compares field by field through tied references, null optionals included. A field added to
    // Product must be added here too, or a difference in it goes unnoticed.
    auto fields = [](const data::Product& x) {
      return std::tie(x.id, x.businessId, x.sku, x.barcode, x.name, x.category, x.costPrice, x.sellingPrice, x.vatCode,
                      x.unit, x.active, x.trackExpiry, x.hsCode, x.version, x.kind);
    };
    EXPECT_TRUE(fields(p) == fields(*alone));
  }
}

}  // namespace
}  // namespace kestro::testing
