// The counter's store with the till, stock and kitchen modules over a migrated database: a
// restaurant with flour kept in kg, a beef ingredient, a take-away box, a relish cooked in
// batches and a stew plate, with helpers to write buying units and recipes through the actions.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/restaurant/ui/restaurant_module.h"
#include "app/sales/ui/till_actions.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::testing {

class KitchenTest : public CheckoutTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, restaurant::restaurantModule());
    return list;
  }

  void SetUp() override {
    CheckoutTest::SetUp();
    setBusiness([](data::Business& b) { b.restaurant = true; });
    ingredient("flour", "Flour", "kg", 80, 0);
    ingredient("beef", "Beef", "kg", 1000, 10000);
    ingredient("rice", "Rice", "kg", 300, 10000);
    stocked("box", 0, 100000, 25);
    ingredient("relish", "Relish", "each", 0, 0);
    menu("stew", "Stew", 500);
    store->reloadContext();
    logIn(*store, "owner");
  }

  void ingredient(const std::string& id, const std::string& name, const std::string& unit, std::int64_t cost,
                  std::int64_t stockMilli) {
    data::Product p = stocked(id, 0, stockMilli, cost, "standard", unit);
    p.name = name;
    p.kind = "ingredient";
    repo.updateProduct(p);
  }
  void menu(const std::string& id, const std::string& name, std::int64_t price) {
    data::Product p;
    p.id = id;
    p.businessId = "biz";
    p.sku = id;
    p.name = name;
    p.sellingPrice = price;
    p.kind = "menu";
    p.hsCode = "21069000";
    repo.insertProduct(p);
  }

  std::vector<sales::CartLine> cart() { return sales::tillSale(*store->state()).cart; }

 public:
  nlohmann::json act(const std::string& action, const nlohmann::json& args) { return store->call(action, args); }

 protected:

  static nlohmann::json line(const std::string& id, std::int64_t qty, const std::string& unit,
                             std::int64_t yield = 10000, bool takeaway = false) {
    return {{"ingredientId", id}, {"qtyMilli", qty}, {"unit", unit}, {"yieldBp", yield}, {"takeawayOnly", takeaway}};
  }

  // The stew: 200 g of beef at 80 %, a box for a takeaway, a Starch of Sadza or Rice (−0.50,
  // with 150 g of rice).
  nlohmann::json stewRecipe(std::optional<std::int64_t> version = std::nullopt) {
    nlohmann::json r = {{"productId", "stew"},
                        {"makesMilli", 1000},
                        {"notes", " Serve hot "},
                        {"lines", {line("beef", 200000, "g", 8000), line("box", 1000, "each", 10000, true)}},
                        {"groups",
                         {{{"name", "Starch"},
                           {"pick", "one"},
                           {"options",
                            {{{"name", "Sadza"}, {"priceMinor", 0}, {"lines", nlohmann::json::array()}},
                             {{"name", "Rice"}, {"priceMinor", -50}, {"lines", {line("rice", 150000, "g")}}}}}}}}};
    if (version) r["version"] = *version;
    return r;
  }

  std::string optionId(const std::string& name) {
    return t.db().queryOne("SELECT id FROM recipe_option WHERE name = ?1", {name})->text("id");
  }
};

}  // namespace kestro::testing
