// The counter's store with the checkout registered over a migrated database: a shop with the
// chart of accounts, products holding stock at cost layers, and helpers to ring up a cart, record
// rates and customers, and read back what a sale wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/sales/ui/sales_module.h"
#include "app/sales/cart_line.h"
#include "app/sales/ui/checkout_actions.h"
#include "app/data/ids.h"
#include "app/stock/stock_layers.h"
#include "tests/state/subsystem_actions_fixture.h"
#include "app/sales/ui/till_sale.h"

namespace kestro::testing {

class CheckoutTest : public SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, sales::salesModule());
    return list;
  }

  void SetUp() override {
    SubsystemActionsTest::SetUp();
    logIn(*store, "cashier");
  }

  // A product of the business holding `stockMilli` at one layer of unit cost `cost`.
  data::Product stocked(const std::string& id, std::int64_t price, std::int64_t stockMilli = 10000,
                        std::int64_t cost = 40, const std::string& vatCode = "standard",
                        const std::string& unit = "each") {
    data::Product p;
    p.id = id;
    p.businessId = "biz";
    p.sku = id;
    p.name = "Product " + id;
    p.costPrice = cost;
    p.sellingPrice = price;
    p.vatCode = vatCode;
    p.unit = unit;
    p.hsCode = "84713000";
    repo.insertProduct(p);
    if (stockMilli > 0) {
      stock::StockLayerService layers(t.db());
      layers.receiveLayer(id, "branch", stockMilli, cost, "fifo");
      layers.syncQuantity(id, "branch");
    }
    return p;
  }

  void setBusiness(const std::function<void(data::Business&)>& change) {
    auto b = *repo.getBusiness();
    change(b);
    repo.updateBusiness(b);
    store->reloadContext();
  }

  void rate(const std::string& from, const std::string& to, std::int64_t num, std::int64_t den,
            const std::string& id = "", const std::string& from_date = "2026-01-01") {
    t.db().run(
        "INSERT INTO fx_rate (id, business_id, from_currency, to_currency, numerator, denominator, effective_from, "
        "created_at) VALUES (?1, 'biz', ?2, ?3, ?4, ?5, ?6, '2026-01-01T00:00:00.000Z')",
        {id.empty() ? data::newId() : id, from, to, num, den, from_date});
    store->reloadContext();
  }

  data::Customer customer(const std::string& id, std::int64_t limit = 0, std::optional<std::string> tin = std::nullopt) {
    data::Customer c;
    c.id = id;
    c.businessId = "biz";
    c.name = "Customer " + id;
    c.creditLimit = limit;
    c.tin = tin;
    c.createdAt = "2026-01-01T00:00:00.000Z";
    repo.upsertCustomer(c);
    return c;
  }

  // The cart as the till leaves it: one line a product, at its catalogue price.
  void ring(const std::vector<std::pair<data::Product, std::int64_t>>& lines, std::int64_t discount = 0) {
    std::vector<sales::CartLine> cart;
    for (const auto& [p, qty] : lines) {
      sales::CartLine line;
      line.product = p;
      line.quantityMilli = qty;
      line.unitPrice = p.sellingPrice;
      line.discount = discount;
      cart.push_back(line);
    }
    store->setState([&](state::StoreState& s) { sales::editTillSale(s, [&](sales::TillSale& t) { t.cart = cart; }); });
  }

  void attach(const data::Customer& c) {
    store->setState([&](state::StoreState& s) {
      sales::editTillSale(s, [&](sales::TillSale& t) { t.customer = nlohmann::json{{"id", c.id}, {"name", c.name}}; });
    });
  }

  static nlohmann::json tender(const std::string& method, std::int64_t amount, const std::string& currency = "USD") {
    return {{"method", method}, {"channel", "manual"}, {"amount", amount}, {"currency", currency}, {"reference", nullptr}};
  }

  nlohmann::json pay(const std::vector<nlohmann::json>& tenders) {
    return store->call("checkout", nlohmann::json::array({nlohmann::json(tenders)}));
  }

  // One sale rung up and paid in cash by the cashier at `instant`, invoiced in `currency`.
  std::string sellAt(const std::string& instant, const std::vector<std::pair<data::Product, std::int64_t>>& lines,
                     const std::string& currency = "USD") {
    clock.set(instant);
    logIn(*store, "cashier");
    ring(lines);
    if (currency != "USD") {
      store->setState([&](state::StoreState& s) { sales::editTillSale(s, [&](sales::TillSale& t) { t.invoiceCurrency = currency; }); });
    }
    return pay({tender("cash", 10000000, currency)})["sale"]["id"];
  }

  std::string failure(const std::vector<nlohmann::json>& tenders) {
    try {
      pay(tenders);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // What every sale writes, counted across the database.
  struct Written {
    std::int64_t sales, lines, payments, consumptions, receipts, entries;
    bool operator==(const Written&) const = default;
  };
  Written written() {
    return {count("SELECT COUNT(*) AS n FROM sale"),           count("SELECT COUNT(*) AS n FROM sale_line_item"),
            count("SELECT COUNT(*) AS n FROM payment"),        count("SELECT COUNT(*) AS n FROM stock_consumption"),
            count("SELECT COUNT(*) AS n FROM fiscal_receipt"), count("SELECT COUNT(*) AS n FROM journal_entry")};
  }

  // Debits less credits of one account over the sale's journal.
  std::int64_t saleLine(const std::string& saleId, const std::string& code) {
    return t.db()
        .queryOne(
            "SELECT COALESCE(SUM(l.debit - l.credit), 0) AS n FROM journal_line l JOIN journal_entry e ON e.id = "
            "l.entry_id JOIN account a ON a.id = l.account_id WHERE e.source = 'sale' AND e.source_id = ?1 AND "
            "a.code = ?2",
            {saleId, code})
        ->integer("n");
  }
};

}  // namespace kestro::testing
