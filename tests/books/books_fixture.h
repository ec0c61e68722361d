// A fresh migrated database with one business whose chart is seeded, and the accounting
// service over it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/books/accounting_service.h"
#include "app/data/speed_structures.h"
#include "base/clock.h"
#include "tests/support/test_db.h"

namespace kestro::books::testing {

inline void addBusiness(data::DbHandle& db, const std::string& id, const std::string& name) {
  db.run("INSERT INTO business (id, name, created_at) VALUES (?1, ?2, '2026-01-01T00:00:00.000Z')",
         {id, name});
}

inline std::int64_t count(data::DbHandle& db, const std::string& table) {
  // Table names come from the tests themselves, never from input.
  return db.queryOne("SELECT COUNT(*) AS n FROM " + table)->integer("n");
}

class BooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As at every start: the speed structures follow the migrations, so the books are read
    // through the day totals here as they are in the shop.
    data::ensureSpeedStructures(db());
    addBusiness(db(), business, "Musa Hardware");
    books.ensureChartOfAccounts(business);
  }

  data::DbHandle& db() { return temp.db(); }

  // Posting times come from this clock; it stands still until a test moves it.
  base::TestClock clock{1772697600000};  // 2026-03-05T08:00:00.000Z

  kestro::testing::TempDatabase temp{clock};
  AccountingService books{temp.db()};
  const std::string business = "biz-1";
};

}  // namespace kestro::books::testing
