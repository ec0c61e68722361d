// The product search against the plain scan, while the catalogue is written to: the copy in
// memory takes in each write (a new product, a rename, another business, a removal, a reused
// row, a batch too large to take in one by one, another connection's write, the feed made
// again or gone, writes landing while a copy is read apart, a transaction's own writes) and
// must answer exactly what reading every product answers.
#include "app/stock/product_search.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/data/speed_structures.h"
#include "tests/support/test_db.h"

namespace kestro::testing {
namespace {

using data::DbHandle;

void insertSearchProduct(DbHandle& db, const std::string& id, const std::string& business, const std::string& name,
                const std::string& sku, const std::string& category) {
  db.run("INSERT INTO product (id, business_id, sku, name, category, cost_price, selling_price, active) "
         "VALUES (?1, ?2, ?3, ?4, ?5, 100, 150, 1)",
         {id, business, sku, name, category});
}

class ProductSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(data::ensureSpeedStructures(t.db()), 0);
    t.db().run("INSERT INTO business (id, name, created_at) VALUES ('biz', 'Shop', '2026-01-01T00:00:00.000Z')");
    t.db().run("INSERT INTO business (id, name, created_at) VALUES ('other', 'Other', '2026-01-01T00:00:00.000Z')");
    t.db().transaction([](DbHandle& tx) {
      const std::vector<std::string> names = {"Claw hammer", "Sledge HAMMER 5kg", "Nails 100% steel", "Maize meal 10kg",
                                              "Cooking oil 2L", "Bread", "Milk 1L", "Drill bits"};
      for (int i = 0; i < 400; ++i) {
        insertSearchProduct(tx, "p" + std::to_string(i), "biz", names[i % names.size()] + " " + std::to_string(i),
                   "SKU-" + std::to_string(1000 + i), i % 3 == 0 ? "Hardware" : "Groceries");
      }
      insertSearchProduct(tx, "o1", "other", "Claw hammer elsewhere", "O-1", "Hardware");
      // Texts the trigram index reads its own way: a tab inside a name, letters beyond ASCII
      // (which it folds and the search does not), a sign it folds to an ASCII letter, and two
      // characters at a field's very end.
      insertSearchProduct(tx, "u1", "biz", "Tab\there", "T-1", "");
      insertSearchProduct(tx, "u2", "biz", "École bag", "E-1", "Bags");
      insertSearchProduct(tx, "u3", "biz", "école slate", "E-2", "");
      insertSearchProduct(tx, "u4", "biz", "Idéal 5x", "I-1", "");
      insertSearchProduct(tx, "u5", "biz", "Bolt Kz", "K-1", "");
    });
  }

  // Every text a person might type, answered by both ways at a short and a long limit: first
  // as it comes (from SQL while a copy is being read apart), then with the copy in place.
  void expectSameAsScan(const std::string& after, DbHandle* handle = nullptr) {
    DbHandle& db = handle ? *handle : t.db();
    for (const char* when : {"as it comes", "with the copy read"}) {
      // The texts the index reads its own way come first, while a large copy is still being read.
      for (const char* text : {"école", "École", "éa", "b\th", "ab\the", "t kz", "Kz", "5x", "kz", "", "a", "ha",
                               "ll", "zq", "hammer", "HAM", "sku-10", "10kg", "hardware", "z", "claw h"}) {
        for (std::size_t limit : {3u, 1000u}) {
          EXPECT_EQ(stock::searchProducts(db, "biz", text, limit), stock::scanProducts(db, "biz", text, limit))
              << "\"" << text << "\" at most " << limit << " after " << after << ", " << when;
        }
      }
      stock::awaitProductSearch();
    }
  }

  TempDatabase t;
};

TEST_F(ProductSearchTest, TheCopyInMemoryFollowsEveryWriteAsTheScanSeesIt) {
  struct Step {
    const char* what;
    std::function<void(DbHandle&)> write;
  };
  const std::vector<Step> steps = {
      {"nothing", [](DbHandle&) {}},
      {"a product that sorts first", [](DbHandle& db) { insertSearchProduct(db, "n1", "biz", "Aardvark hammer", "A-1", ""); }},
      {"a rename that moves it last",
       [](DbHandle& db) { db.run("UPDATE product SET name = 'Zebra hammer' WHERE id = 'n1'"); }},
      {"a SKU and category changed",
       [](DbHandle& db) { db.run("UPDATE product SET sku = 'ZQ-9', category = NULL WHERE id = 'p5'"); }},
      {"a sale's write elsewhere", [](DbHandle& db) { db.run("UPDATE business SET name = 'Shop 2' WHERE id = 'biz'"); }},
      {"a price changed", [](DbHandle& db) { db.run("UPDATE product SET selling_price = 175 WHERE id = 'p7'"); }},
      {"a product removed", [](DbHandle& db) { db.run("DELETE FROM product WHERE id = 'p1'"); }},
      {"a product moved to another business",
       [](DbHandle& db) { db.run("UPDATE product SET business_id = 'other' WHERE id = 'p2'"); }},
      {"one brought in from another business",
       [](DbHandle& db) { db.run("UPDATE product SET business_id = 'biz' WHERE id = 'o1'"); }},
      {"the last row removed and its rowid reused",
       [](DbHandle& db) {
         db.run("DELETE FROM product WHERE rowid = (SELECT MAX(rowid) FROM product)");
         insertSearchProduct(db, "n2", "biz", "Hammer drill", "HD-1", "Tools");
       }},
      {"a row given another rowid",
       [](DbHandle& db) { db.run("UPDATE product SET rowid = rowid + 100000 WHERE id = 'p9'"); }},
      {"names that tie, told apart by id",
       [](DbHandle& db) {
         insertSearchProduct(db, "b2", "biz", "Bread", "B-2", "");
         insertSearchProduct(db, "b1", "biz", "Bread", "B-1", "");
       }},
      {"a batch larger than is taken in one by one",
       [](DbHandle& db) {
         db.transaction([](DbHandle& tx) {
           for (int i = 0; i < 2100; ++i) insertSearchProduct(tx, "m" + std::to_string(i), "biz", "Mass ham " + std::to_string(i), "M-" + std::to_string(i), "");
         });
       }},
      {"a write in the batch's wake", [](DbHandle& db) { db.run("DELETE FROM product WHERE id = 'm7'"); }},
      {"the feed made again",
       [](DbHandle& db) {
         db.exec("DROP TABLE speed_product_touch");
         data::ensureSpeedStructures(db);
         db.run("UPDATE product SET name = 'Claw hammer renamed' WHERE id = 'p0'");
       }},
      {"the feed gone",
       [](DbHandle& db) {
         db.exec("DROP TRIGGER speed_product_touch_insert; DROP TRIGGER speed_product_touch_update; "
                 "DROP TRIGGER speed_product_touch_delete; DROP TABLE speed_product_touch");
         db.run("UPDATE product SET name = 'Hammer, without the feed' WHERE id = 'p3'");
       }},
      {"the feed back", [](DbHandle& db) {
         data::ensureSpeedStructures(db);
         insertSearchProduct(db, "n3", "biz", "Hammer, with the feed", "HF-1", "");
       }},
  };
  for (const Step& step : steps) {
    expectSameAsScan(std::string("a search before ") + step.what);  // the copy is made or current
    step.write(t.db());
    expectSameAsScan(step.what);
  }
}

TEST_F(ProductSearchTest, WritesWhileTheCopyIsReadApartAreTakenIn) {
  // A catalogue large enough that its reading is still going on when the writes land.
  t.db().transaction([](DbHandle& tx) {
    for (int i = 0; i < 30000; ++i) {
      insertSearchProduct(tx, "w" + std::to_string(i), "biz", "Wire " + std::to_string(i), "W-" + std::to_string(i), "Tools");
    }
  });
  stock::prepareProductSearch(t.db(), "biz");
  insertSearchProduct(t.db(), "n1", "biz", "Aardvark hammer", "A-1", "");
  t.db().run("UPDATE product SET name = 'Zebra hammer' WHERE id = 'p0'");
  t.db().run("UPDATE product SET name = 'Able wire' WHERE id = 'w29999'");
  t.db().run("DELETE FROM product WHERE id = 'p8'");
  expectSameAsScan("writes while the copy was read");
}

TEST_F(ProductSearchTest, ATransactionSeesItsOwnWrites) {
  expectSameAsScan("the first search");
  t.db().transaction([&](DbHandle& tx) {
    insertSearchProduct(tx, "n1", "biz", "Hammer not yet committed", "NC-1", "");
    tx.run("UPDATE product SET name = 'Zz claw hammer' WHERE id = 'p0'");
    expectSameAsScan("writes not yet committed", &tx);
  });
  expectSameAsScan("the transaction committed");
}

TEST_F(ProductSearchTest, AnotherConnectionsWritesAreTakenIn) {
  expectSameAsScan("the first search");
  {
    auto other = data::QueuedDatabase::open(t.path());
    insertSearchProduct(*other, "x1", "biz", "Hammer from the other connection", "X-1", "");
    other->run("UPDATE product SET name = 'Renamed elsewhere' WHERE id = 'p4'");
  }
  expectSameAsScan("another connection's writes");
}

// One or two characters at a field's very end begin a term of the index, so its terms name
// every product holding them; the search reads them while the copy is not yet in place.
TEST_F(ProductSearchTest, EveryShortTextBeginsATermOfTheIndex) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5x", "u4"}, {"x", "u4"}, {"t-", "u1"}, {"1", "u1"}, {"s", "u2"}};
  for (const auto& [text, id] : cases) {
    const auto found = t.db().queryOne(
        "SELECT count(*) AS n FROM speed_product_text_terms WHERE term >= ?1 AND term < ?2",
        {text, text.substr(0, text.size() - 1) + static_cast<char>(text.back() + 1)});
    EXPECT_GT(found->integer("n"), 0) << text;
  }
  // And the marks themselves never make a product match.
  EXPECT_EQ(stock::searchProducts(t.db(), "biz", "5x\x1f", 10), stock::scanProducts(t.db(), "biz", "5x\x1f", 10));
}

}  // namespace
}  // namespace kestro::testing
