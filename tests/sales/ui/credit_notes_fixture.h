// The counter's store with the corrections and credit-note actions registered, a sale of three
// units of 10.00 to credit, and two desk sessions beside it (Farai, a manager, at "Office";
// Tendai, the owner, at "Stores").
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/sales/ui/sales_module.h"
#include "app/sales/ui/corrections_actions.h"
#include "app/sales/ui/credit_note_actions.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::testing {

class CreditNotesTest : public CheckoutTest {
 protected:
  using json = nlohmann::json;

  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, sales::salesModule());
    return list;
  }

  void SetUp() override {
    CheckoutTest::SetUp();
    setBusiness([](data::Business& b) { b.vatRegistered = true; });
    t.db().run(
        "INSERT INTO paired_desk (id, business_id, name, token_hash, paired_at) VALUES ('desk-1', 'biz', 'Office', "
        "'x', '2026-01-01T00:00:00.000Z'), ('desk-2', 'biz', 'Stores', 'x', '2026-01-01T00:00:00.000Z')");
    product = stocked("a", 1000);
    saleId = sell(3000);
    deskStore();
    logIn(*desk, "manager");
  }
  void TearDown() override {
    secondDesk.reset();
    CheckoutTest::TearDown();
  }

  // A cash sale of `qty` thousandths of the product of 10.00; answers the sale id.
  std::string sell(std::int64_t qty) {
    ring({{product, qty}});
    return pay({tender("cash", product.sellingPrice * qty / 1000)})["sale"]["id"];
  }
  std::string line() { return repo.lineItemsForSale(saleId)[0].id; }

  json request(std::int64_t qty, const std::string& reason = "Faulty / damaged goods") {
    return {{"saleId", saleId},
            {"lines", json::array({{{"saleLineId", line()}, {"qty", qty}}})},
            {"reason", reason},
            {"refundMethod", "cash"}};
  }
  // The cashier at the till asks the desks; answers the request's id.
  std::string ask(std::int64_t qty = 1000) {
    const json r = store->call("askDesksToApprove", json::array({request(qty)}));
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
  }
  // A manager at the desk prepares one; answers its id.
  std::string prepare(std::int64_t qty = 1000) {
    const json r = desk->call("prepareCreditNote", json::array({request(qty)}));
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("id", "");
  }
  json status(const std::string& id) { return store->call("creditNoteStatus", json::array({id})); }
  json issue(const std::string& id) { return store->call("issueCreditNote", json::array({id})); }

  // A second desk session, with the owner logged in at it.
  state::Store& otherDesk() {
    if (!secondDesk) {
      secondDesk = store->createAppStore();
      auto ctx = std::make_shared<state::StoreContext>(*counterCtx);
      ctx->device = "desk-2";
      auto counter = store->state();
      secondDesk->setState([&](state::StoreState& s) {
        s.installRole = "desk";
        s.ctx = ctx;
        s.context = counter->context;
        s.ready = true;
      });
      logIn(*secondDesk, "owner");
    }
    return *secondDesk;
  }

  std::int64_t refundRows() { return count("SELECT COUNT(*) AS n FROM sale WHERE original_sale_id IS NOT NULL"); }

  data::Product product;
  std::string saleId;
  std::unique_ptr<state::Store> secondDesk;
};

}  // namespace kestro::testing
