// The counter's store of the store fixture with the books', stock and purchase actions
// registered as the application registers them, the chart of accounts seeded and the owner
// logged in; with helpers to read what an action wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/books/ui/books_module.h"
#include "app/stock/ui/stock_module.h"
#include "app/books/accounting_service.h"
#include "tests/state/store_fixture.h"

namespace kestro::testing {

class SubsystemActionsTest : public StoreTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = StoreTest::modules();
    add(list, books::booksModule());
    add(list, stock::stockModule());
    return list;
  }

  void SetUp() override {
    StoreTest::SetUp();
    books::AccountingService(t.db()).ensureChartOfAccounts("biz");
    logIn(*store, "owner");
  }

  // A cashier of the business holding exactly these permission keys, logged in at `s`.
  void logInWith(state::Store& s, std::vector<std::string> keys) {
    data::Staff p = person("cashier");
    p.permissions = std::move(keys);
    s.setState([&](state::StoreState& st) { st.currentStaff = p; });
  }

  // The sentence of the gate's refusal of the call; "" when it was not refused.
  std::string refusal(state::Store& s, const std::string& action, const nlohmann::json& args) {
    try {
      s.call(action, args);
    } catch (const state::NotAllowedHere& e) {
      return e.what();
    }
    return "";
  }

  std::vector<AuditLine> auditOf(const std::string& action) {
    std::vector<AuditLine> out;
    for (auto& line : auditRows()) {
      if (line.action == action) out.push_back(line);
    }
    return out;
  }

  // Debits less credits of the account, all time.
  std::int64_t balanceOf(const std::string& code) {
    return books::AccountingService(t.db()).balanceOf("biz", code);
  }
};

}  // namespace kestro::testing
