/*
 * Opens real database files through openDatabase with the module catalogue and checks what a start
 * leaves behind: the schema version, the ids found for the business, branch and till, and the rows
 * added for a business. The fixture writes a business through its own connection to the file of t,
 * then openDatabase opens that same file again. Several cases open one file repeatedly, since a
 * later start must give the same answer. The last case runs transactions, one inside another, on
 * the opened handle.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/modules/modules.h"
#include "app/data/core_repository.h"
#include "app/data/migrations.h"
#include "app/state/open_database.h"
#include "base/clock.h"
#include "tests/support/test_db.h"

namespace kestro::state {
namespace {

using testing::TempDatabase;

// The query must name its column n and yield a row, which COUNT(*) does even over an empty table,
// because the row is dereferenced straight away.
std::int64_t count(data::DbHandle& db, const std::string& sql) {
  return db.queryOne(sql)->integer("n");
}

class OpenDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.set("2026-03-05T08:00:00.000Z");
  }

  // A business as the set-up leaves it, written on the test's own connection.
  void setUpBusiness(bool withBranch = true) {
    data::CoreRepository repo(t.db());
    data::Business b;
    b.id = "biz";
    b.name = "Chipo's Hardware";
    b.createdAt = "2026-01-01T00:00:00.000Z";
    repo.insertBusiness(b);
    if (!withBranch) return;
    repo.insertBranch({"branch", "biz", "Main", "1 Samora Machel Ave", "Africa/Harare"});
    addTill("till-b", "branch");
  }
  // The id doubles as the fingerprint, so tills differ in it while sharing the label "Till".
  void addTill(const std::string& id, const std::string& branch) {
    data::Till till;
    till.id = id;
    till.branchId = branch;
    till.deviceLabel = "Till";
    till.deviceFingerprint = id;
    data::CoreRepository(t.db()).insertTill(till);
  }

  // Declared before t, which takes it when built; members are destroyed in reverse order, so the
  // clock outlives the database.
  base::TestClock clock;
  TempDatabase t{clock};  // migrated, as a counter that has run before
  std::string freshPath() const { return (t.folder() / "new-install.db").string(); }
};

TEST_F(OpenDatabaseTest, ANewInstallIsMigratedAndHasNoBusiness) {
  // The second pass reopens the file the first one made, so a migrated database without a business
  // must stay as empty as a new one.
  for (int start = 0; start < 2; ++start) {
    auto opened = openDatabase(freshPath(), *kestro::modules::catalogue(), {.clock = &clock});
    ASSERT_TRUE(opened.database);
    EXPECT_EQ(data::readUserVersion(*opened.database), 97);
    EXPECT_FALSE(opened.existing.has_value());
    EXPECT_EQ(count(*opened.database, "SELECT COUNT(*) AS n FROM account"), 0);
    EXPECT_EQ(count(*opened.database, "SELECT COUNT(*) AS n FROM asset_class"), 0);
    EXPECT_EQ(count(*opened.database, "SELECT COUNT(*) AS n FROM stock_layer"), 0);
  }
}

TEST_F(OpenDatabaseTest, StockWithoutALayerGetsOneOpeningLayerOnce) {
  setUpBusiness();
  data::CoreRepository repo(t.db());
  data::Product p;
  p.id = "p1";
  p.businessId = "biz";
  p.sku = "HNG";
  p.name = "Door hinge";
  p.costPrice = 320;
  repo.insertProduct(p);
  // Stock of 5000 thousandths, that is 5 units, is written with no layer behind it. The start must
  // make one layer of 5000 at the product's cost price of 320.
  repo.setInventory({"p1", "branch", 5000, 0, std::nullopt});

  std::int64_t accounts = 0;
  for (int start = 0; start < 2; ++start) {
    auto opened = openDatabase(t.path(), *kestro::modules::catalogue(), {.clock = &clock});
    ASSERT_TRUE(opened.existing);
    EXPECT_EQ(opened.existing->businessId, "biz");
    EXPECT_EQ(opened.existing->branchId, "branch");
    EXPECT_EQ(opened.existing->tillId, "till-b");
    auto& db = *opened.database;
    auto layers = db.query("SELECT * FROM stock_layer");
    ASSERT_EQ(layers.size(), 1u) << "start " << start;
    EXPECT_EQ(layers[0].integer("qty_remaining_milli"), 5000);
    EXPECT_EQ(layers[0].integer("qty_received_milli"), 5000);
    EXPECT_EQ(layers[0].integer("unit_cost"), 320);
    EXPECT_EQ(layers[0].text("source"), "opening");
    EXPECT_EQ(count(db, "SELECT COUNT(*) AS n FROM asset_class WHERE business_id = 'biz'"), 7);
    std::int64_t nowAccounts = count(db, "SELECT COUNT(*) AS n FROM account WHERE business_id = 'biz'");
    EXPECT_GT(nowAccounts, 0);
    // Only the second start has an earlier count to compare with; the first one leaves its count
    // in accounts.
    if (start == 1) {
      EXPECT_EQ(nowAccounts, accounts);  // the next start adds nothing
    }
    accounts = nowAccounts;
  }
}

TEST_F(OpenDatabaseTest, ABusinessWithoutABranchHasEmptyIdsAndNoLayers) {
  setUpBusiness(false);
  auto opened = openDatabase(t.path(), *kestro::modules::catalogue(), {.clock = &clock});
  ASSERT_TRUE(opened.existing);
  // The business alone makes existing present; a missing branch or till shows as an empty string.
  EXPECT_EQ(opened.existing->branchId, "");
  EXPECT_EQ(opened.existing->tillId, "");
  EXPECT_EQ(count(*opened.database, "SELECT COUNT(*) AS n FROM stock_layer"), 0);
  // Asset classes belong to the business, so they are added even with no branch.
  EXPECT_EQ(count(*opened.database, "SELECT COUNT(*) AS n FROM asset_class"), 7);
}

TEST_F(OpenDatabaseTest, TheTillIsChosenInAFixedOrder) {
  setUpBusiness();
  data::CoreRepository repo(t.db());
  repo.insertBranch({"annex", "biz", "Annex", "2 Second St", "Africa/Harare"});  // first by name
  // Goes in before till-c, so a choice by insertion order would give till-z.
  addTill("till-z", "annex");
  addTill("till-c", "annex");
  for (int start = 0; start < 3; ++start) {
    auto opened = openDatabase(t.path(), *kestro::modules::catalogue(), {.clock = &clock});
    // till-b has the lowest id of the three but stands in the other branch: the branch is settled
    // first, then the till within it.
    EXPECT_EQ(opened.existing->branchId, "annex");
    EXPECT_EQ(opened.existing->tillId, "till-c");
    // Rows stored in another order (a VACUUM renumbers them) choose the same till.
    opened.database->exec("VACUUM");
  }
}

TEST_F(OpenDatabaseTest, AServiceOnATransactionsHandleRunsInsideIt) {
  auto opened = openDatabase(freshPath(), *kestro::modules::catalogue(), {.clock = &clock});
  data::DbHandle& db = *opened.database;
  data::Business b;
  b.id = "biz";
  b.name = "Shop";
  b.createdAt = "2026-01-01T00:00:00.000Z";

  EXPECT_THROW(db.transaction([&](data::DbHandle& tx) {
    // The transaction hands out a handle of its own, and a repository built on it writes inside
    // the transaction.
    EXPECT_NE(&tx, &db);
    data::CoreRepository(tx).insertBusiness(b);
    throw std::runtime_error("changed my mind");
  }),
               std::runtime_error);
  EXPECT_FALSE(data::CoreRepository(db).getBusiness());

  // A service's own transaction inside becomes a savepoint: its failure undoes only its part.
  db.transaction([&](data::DbHandle& tx) {
    data::CoreRepository repos(tx);
    repos.insertBusiness(b);
    data::SaleDocument orphan;
    orphan.sale.id = "s1";
    orphan.sale.businessId = "biz";
    // Branch, till and person were never inserted, so saveSale has to fail.
    orphan.sale.branchId = "no-branch";
    orphan.sale.tillId = "no-till";
    orphan.sale.staffId = "nobody";
    orphan.sale.timestamp = base::nowIso(clock);
    orphan.sale.currency = "USD";
    // The error is caught inside the outer callback, which therefore returns normally and commits:
    // the business stays, the sale does not.
    EXPECT_THROW(repos.saveSale(orphan, std::nullopt, {}), data::SqlError);
  });
  EXPECT_TRUE(data::CoreRepository(db).getBusiness());
  EXPECT_FALSE(data::CoreRepository(db).saleById("s1"));
}

}  // namespace
}  // namespace kestro::state
