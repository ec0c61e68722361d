// The counter's store with the checkout, the estimates and the project actions registered over a
// migrated database: a shop with the chart of accounts and stocked products, and helpers to
// write an estimate, a sale on account and read what the project actions wrote.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/contracting/ui/contracting_module.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::testing {

class ProjectsTest : public CheckoutTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, contracting::contractingModule());
    return list;
  }

  void SetUp() override {
    CheckoutTest::SetUp();
    logIn(*store, "owner");
  }

  // An open estimate of one line of `product` priced so that it totals `totalMinor` with
  // `vatMinor` inside it; quoted to `name` (and `customerId` when given).
  void estimate(const std::string& id, const std::string& number, const data::Product& product, std::int64_t qtyMilli,
                std::int64_t totalMinor, std::int64_t vatMinor, const std::optional<std::string>& name,
                const std::optional<std::string>& customerId = std::nullopt, const std::string& status = "open") {
    const nlohmann::json lines = nlohmann::json::array(
        {{{"productId", product.id}, {"name", product.name}, {"hsCode", product.hsCode ? nlohmann::json(*product.hsCode) : nlohmann::json(nullptr)}, {"quantityMilli", qtyMilli},
          {"unitPrice", totalMinor * 1000 / qtyMilli}, {"cartUnitPrice", nullptr}, {"discount", 0},
          {"vatCode", product.vatCode}, {"lineTotal", totalMinor}, {"vatAmount", vatMinor}}});
    t.db().run(
        "INSERT INTO estimate (id, business_id, branch_id, number, customer_id, customer_name, currency, lines_json, "
        "subtotal_minor, vat_minor, total_minor, status, created_at, updated_at, lead_time) VALUES (?1, 'biz', "
        "'branch', ?2, ?3, ?4, 'USD', ?5, ?6, ?7, ?8, ?9, '2026-03-01T08:00:00.000Z', '2026-03-01T08:00:00.000Z', "
        "'10 working days')",
        {id, number, data::optionalValue(customerId), data::optionalValue(name), lines.dump(), totalMinor - vatMinor,
         vatMinor, totalMinor, status});
  }

  // A sale on account to customer c1, dated `day`, of `total` with `vat` inside it, `paid` at the till.
  void saleOnAccount(const std::string& id, const std::string& day, std::int64_t total, std::int64_t vat,
                     std::int64_t paid = 0) {
    data::SaleDocument doc;
    doc.sale.id = id;
    doc.sale.businessId = "biz";
    doc.sale.branchId = "branch";
    doc.sale.tillId = "till";
    doc.sale.staffId = "owner";
    doc.sale.timestamp = day + "T08:00:00.000Z";
    doc.sale.currency = "USD";
    doc.sale.subtotal = total - vat;
    doc.sale.vatTotal = vat;
    doc.sale.grandTotal = total;
    doc.sale.customerId = "c1";
    if (paid > 0) doc.payments.push_back({id + "-p", id, "cash", "manual", paid, "USD", {}, {}, {}});
    data::CoreRepository(t.db()).saveSale(doc, std::nullopt, {});
  }

  void vatRegistered() {
    t.db().run("UPDATE business SET vat_registered = 1, vat_number = '123456789', vat_category = 'C' WHERE id = 'biz'");
    store->reloadContext();
  }

  nlohmann::json act(const std::string& action, nlohmann::json args) { return store->call(action, std::move(args)); }
  static nlohmann::json refused(const std::string& sentence) { return {{"ok", false}, {"error", sentence}}; }

  // What the money actions write, counted across the database.
  struct Written {
    std::int64_t entries, receipts, badDebts, recoveries, sales;
    bool operator==(const Written&) const = default;
  };
  Written moneyWritten() {
    return {count("SELECT COUNT(*) AS n FROM journal_entry"), count("SELECT COUNT(*) AS n FROM customer_receipt"),
            count("SELECT COUNT(*) AS n FROM bad_debt"), count("SELECT COUNT(*) AS n FROM bad_debt_recovery"),
            count("SELECT COUNT(*) AS n FROM sale")};
  }

  // Every journal balances: the sum of debits less credits over all lines is 0, entry by entry.
  std::int64_t unbalancedEntries() {
    return count(
        "SELECT COUNT(*) AS n FROM (SELECT entry_id FROM journal_line GROUP BY entry_id "
        "HAVING SUM(debit) <> SUM(credit))");
  }
};

}  // namespace kestro::testing
