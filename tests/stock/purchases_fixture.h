// A fresh migrated database with one business (chart seeded), its branch and two staff members,
// the clock set to 2026-03-05 10:00 in Harare, and the helpers the purchase tests share: products,
// selling stock off the layers with its journal, and the balance of an account.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/books/accounting_service.h"
#include "app/books/posting_rules.h"
#include "app/data/core_repository.h"
#include "app/data/ids.h"
#include "app/stock/stock_layers.h"
#include "app/stock/stock_scope.h"
#include "base/clock.h"
#include "tests/support/test_db.h"
#include "tests/support/sample_shop.h"

namespace kestro::stock::testing {

class PurchasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.set("2026-03-05T08:00:00.000Z");
    data::Business b = kestro::testing::sampleBusiness();
    b.vatRegistered = true;
    kestro::testing::insertSampleShop(repos, b, std::nullopt);
    db().run("UPDATE business SET vat_category = 'C' WHERE id = 'biz'");
    addStaff("owner", "Tendai Moyo");
    addStaff("clerk", "Rudo Dube");
    books.ensureChartOfAccounts("biz");
  }

  data::DbHandle& db() { return temp.db(); }

  void addStaff(const std::string& id, const std::string& name) {
    data::Staff s;
    s.id = id;
    s.businessId = "biz";
    s.name = name;
    s.pinHash = "hash";
    s.role = "owner";
    repos.insertStaff(s);
  }

  void setVatRegistered(bool registered) {
    db().run("UPDATE business SET vat_registered = ?1 WHERE id = 'biz'", {registered ? 1 : 0});
  }

  data::Product addProduct(const std::string& id, const std::string& name, const std::string& vatCode,
                           std::int64_t cost) {
    data::Product p;
    p.id = id;
    p.businessId = "biz";
    p.sku = id;
    p.name = name;
    p.costPrice = cost;
    p.sellingPrice = cost * 2;
    p.vatCode = vatCode;
    repos.insertProduct(p);
    return p;
  }

  // Sells off the layers as the till does: the layers give up the stock and the cost of goods
  // is posted against Inventory, so shelves and books keep agreeing.
  std::int64_t sell(const std::string& productId, std::int64_t qtyMilli) {
    StockLayerService layers(db());
    const std::int64_t cogs =
        layers.consumeForSaleLine(data::newId(), productId, "branch", qtyMilli, "fifo", 100);
    layers.syncQuantity(productId, "branch");
    books::ManualJournalInput j;
    j.date = "2026-03-05";
    j.memo = "Sale";
    j.source = "sale";
    j.branchId = "branch";
    j.lines = {{"5000", cogs, 0, std::nullopt}, {"1200", 0, cogs, std::nullopt}};
    books.post(books::manualJournal(j), "biz", std::nullopt);
    return cogs;
  }

  std::int64_t balance(const std::string& code) { return books.balanceOf("biz", code); }
  std::int64_t shelves() { return StockLayerService(db()).stockValue("branch"); }
  std::int64_t rows(const std::string& table) {
    // Table names come from the tests themselves, never from input.
    return db().queryOne("SELECT COUNT(*) AS n FROM " + table)->integer("n");
  }

  // The stock layers at cost and the books' Inventory account say the same.
  void expectShelvesAgreeWithBooks() { EXPECT_EQ(shelves(), balance("1200")); }

  // Debits and credits of one entry by account code, "code:debit:credit" in posting order.
  std::string linesOf(const std::string& entryId) {
    std::string out;
    for (const auto& r : db().query(
             "SELECT a.code AS code, l.debit AS debit, l.credit AS credit FROM journal_line l "
             "JOIN account a ON a.id = l.account_id WHERE l.entry_id = ?1 ORDER BY l.rowid",
             {entryId})) {
      if (!out.empty()) out += " ";
      out += r.text("code") + ":" + std::to_string(r.integer("debit")) + ":" +
             std::to_string(r.integer("credit"));
    }
    return out;
  }

  base::TestClock clock;
  kestro::testing::TempDatabase temp{clock};
  data::CoreRepository repos{temp.db()};
  books::AccountingService books{temp.db()};
  const StockScope scope{"biz", "branch", "owner"};
};

}  // namespace kestro::stock::testing
