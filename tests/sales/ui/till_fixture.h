// The counter's store with the till's actions, a cashier logged in and a small catalogue: a
// product with a barcode, one without an HS code, a service and an ingredient.
#pragma once

#include <nlohmann/json.hpp>

#include "app/sales/ui/sales_module.h"
#include "app/sales/cart.h"
#include "tests/state/store_fixture.h"
#include "app/sales/ui/till_sale.h"

namespace kestro::testing {

class TillTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    insert("bread", "Bread", 150, [](data::Product& p) {
      p.barcode = "6001234567890";
      p.category = "Bakery";
    });
    insert("nails", "Nails", 450, [](data::Product& p) {
      p.category = "Hardware";
      p.unit = "kg";
    });
    insert("fitting", "Fitting", 2000, [](data::Product& p) { p.unit = "service"; });
    insert("flour", "Flour", 100, [](data::Product& p) { p.kind = "ingredient"; });
    store->reloadContext();
    logIn(*store, "cashier");
  }

  template <class F>
  void insert(const std::string& id, const std::string& name, std::int64_t price, F change) {
    data::Product p;
    p.id = id;
    p.businessId = "biz";
    p.sku = id;
    p.name = name;
    p.costPrice = 50;
    p.sellingPrice = price;
    change(p);
    repo.insertProduct(p);
  }

  // Changes the loaded context as a reload would have left it.
  template <class F>
  void withContext(F change) {
    store->setState([&](state::StoreState& s) {
      auto next = std::make_shared<state::LoadedContext>(*s.context);
      change(*next);
      s.context = next;
    });
  }

  void setCart(const std::vector<sales::CartLine>& lines) {
    store->setState([&](state::StoreState& s) { sales::editTillSale(s, [&](sales::TillSale& t) { t.cart = lines; }); });
  }

  std::vector<const state::Module*> modules() override {
    auto list = StoreTest::modules();
    add(list, sales::salesModule());
    return list;
  }

  std::vector<sales::CartLine> cart() { return sales::tillSale(*store->state()).cart; }

  nlohmann::json call(const std::string& action, const nlohmann::json& args = nlohmann::json::array()) {
    return store->call(action, args);
  }
};

}  // namespace kestro::testing
