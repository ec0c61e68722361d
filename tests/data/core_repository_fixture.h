// A fresh migrated database with one business, branch, till and two people, a set clock, and
// the repository over it; shared by the core repository's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/data/core_repository.h"
#include "base/clock.h"
#include "tests/support/test_db.h"
#include "tests/support/sample_shop.h"

namespace kestro::testing {

class RepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.set("2026-03-05T08:00:00.000Z");
    insertSampleShop(repo);
    addStaff("owner", "Tendai Moyo", "owner");
    addStaff("cashier", "Rudo", "cashier");
  }

  void addStaff(const std::string& id, const std::string& name, const std::string& role) {
    data::Staff s;
    s.id = id;
    s.businessId = "biz";
    s.name = name;
    s.pinHash = "hash";
    s.role = role;
    repo.insertStaff(s);
  }

  data::Product addProduct(const std::string& id, const std::string& name, std::int64_t cost = 100,
                           std::int64_t price = 450) {
    data::Product p;
    p.id = id;
    p.businessId = "biz";
    p.sku = id;
    p.name = name;
    p.costPrice = cost;
    p.sellingPrice = price;
    repo.insertProduct(p);
    return p;
  }

  // A completed sale in `currency` with one line per (product, quantity, unit gross price)
  // and the payments given as (method, amount in the sale's currency).
  struct LineOf {
    std::string productId;
    std::int64_t qtyMilli;
    std::int64_t unitGross;
  };
  struct PaidBy {
    std::string method;
    std::int64_t amount;
  };
  data::SaleDocument sale(const std::string& id, std::vector<LineOf> lines,
                          std::vector<PaidBy> payments, const std::string& at = "2026-03-05T08:00:00.000Z",
                          const std::string& currency = "USD", const std::string& staffId = "cashier") {
    data::SaleDocument d;
    d.sale.id = id;
    d.sale.businessId = "biz";
    d.sale.branchId = "branch";
    d.sale.tillId = "till";
    d.sale.staffId = staffId;
    d.sale.timestamp = at;
    d.sale.currency = currency;
    int n = 0;
    for (const auto& l : lines) {
      data::SaleLineRow row;
      row.id = id + "-l" + std::to_string(++n);
      row.saleId = id;
      row.productId = l.productId;
      row.quantityMilli = l.qtyMilli;
      row.lineTotal = l.qtyMilli * l.unitGross / 1000;
      row.vatAmount = 0;
      row.unitPrice = l.unitGross;
      row.vatCode = "exempt";
      d.lines.push_back(row);
      d.sale.grandTotal += row.lineTotal;
      d.sale.subtotal += row.lineTotal;
    }
    n = 0;
    for (const auto& p : payments) {
      data::PaymentRow row;
      row.id = id + "-p" + std::to_string(++n);
      row.saleId = id;
      row.method = p.method;
      row.amount = p.amount;
      row.amountBase = p.amount;
      row.currency = currency;
      d.payments.push_back(row);
    }
    return d;
  }

  base::TestClock clock;
  TempDatabase t{clock};
  data::CoreRepository repo{t.db()};
};

}  // namespace kestro::testing
