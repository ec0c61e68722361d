// The counter's store with the income tax and returns actions registered, the owner logged in,
// and helpers that put a year's figures in the books as journals and set the business's form.
#pragma once

#include <string>

#include "app/payroll/ui/payroll_module.h"
#include "app/books/accounting_service.h"
#include "app/books/journal_draft.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {

class IncomeTaxTest : public SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, payroll::payrollModule());
    return list;
  }

  // Debit one account and credit another on the date.
  std::string book(const std::string& date, const std::string& debit, const std::string& credit, std::int64_t amount,
                   const std::string& source = "manual") {
    books::JournalDraft d;
    d.date = date;
    d.memo = "fixture";
    d.source = source;
    d.lines = {books::debitLine(debit, amount), books::creditLine(credit, amount)};
    return books::AccountingService(t.db()).post(d, "biz", std::nullopt);
  }
  // A year's sales (cash against 4000) and expenses (6100 against cash).
  void trade(int year, std::int64_t sales, std::int64_t costs = 0) {
    const std::string y = std::to_string(year);
    if (sales) book(y + "-06-10", "1000", "4000", sales, "sale");
    if (costs) book(y + "-07-10", "6100", "1000", costs);
  }

  void setBusiness(const std::string& column, const std::string& value) {
    // Only the few columns these tests set.
    static const char* allowed[] = {"legal_form", "base_currency"};
    bool ok = false;
    for (const char* a : allowed) ok = ok || column == a;
    if (!ok) throw std::runtime_error("not a column the tests set");
    t.db().run("UPDATE business SET " + column + " = ?1 WHERE id = 'biz'", {value});
    store->reloadContext();
  }

  nlohmann::json computation(int year, const std::string& currency = "USD") {
    return store->call("taxComputation", nlohmann::json::array({year, currency}));
  }
  nlohmann::json act(const std::string& action, nlohmann::json args) { return store->call(action, std::move(args)); }
  static std::string errorOf(const nlohmann::json& r) { return r.value("ok", false) ? "" : r.value("error", "(none)"); }
};

}  // namespace kestro::testing
