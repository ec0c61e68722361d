// The payroll's actions given no business, or arguments no page should send: nothing is written,
// readers answer null and writers a sentence, and no malformed value reaches the engine.
#include <gtest/gtest.h>

#include "tests/payroll/ui/payroll_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Calls the payroll's actions by name through the store with input that no form would produce, and
// compares the whole answer or its error sentence. The first test takes the business away from the
// store; the second keeps it and sends values of the wrong type, size or kind. Row counts
// afterwards show what was and was not written.
class PayrollActionsInputTest : public PayrollTest {};

TEST_F(PayrollActionsInputTest, WithoutABusiness) {
  // Works on a copy of the counter's context, so dropping the business here leaves the fixture's
  // own context as it was. The loaded context is replaced with an empty one in the same step, so
  // the two agree.
  auto ctx = std::make_shared<state::StoreContext>(*counterCtx);
  ctx->existing.reset();
  store->setState([&](state::StoreState& s) {
    s.ctx = ctx;
    s.context = std::make_shared<const state::LoadedContext>();
  });
  const json refusedNoBusiness = {{"ok", false}, {"error", "No business is open."}};
  EXPECT_EQ(store->call("payrollRates"), nullptr);
  EXPECT_EQ(store->call("previewPayroll", json::array({"2026-01-01", "2026-01-31", json::array()})), nullptr);
  EXPECT_EQ(store->call("amountsOwed"), nullptr);
  EXPECT_EQ(store->call("openingYtdFor", json::array({"e", 2026})), nullptr);
  EXPECT_EQ(store->call("payeReturnFor", json::array({"2026-03"})), nullptr);
  // This reader answers an empty list where the others answer null.
  EXPECT_EQ(store->call("returnsOverview"), json::array());
  // Each writer gets the same single empty object, which suits none of them as a full request.
  // That they still answer with one and the same sentence shows that the business is checked
  // before the arguments.
  for (const char* action : {"savePayrollRates", "savePayeTable", "postPayrollRun", "saveOpeningYtd", "payOwed",
                             "saveTarmsPaye", "markReturnFiled", "payReturn", "linkReturnPayment",
                             "postTarmsDifference", "recordReturnPenalty"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(store->call(action, json::array({json::object()})), refusedNoBusiness);
  }
  // With a business open, reading the rates leaves a payroll_config row behind; without one, even
  // the readers must not seed anything.
  EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM payroll_config) + (SELECT COUNT(*) FROM paye_band) AS n"), 0);
}

TEST_F(PayrollActionsInputTest, MalformedRunArguments) {
  const std::string a = addEmployee("Anesu", 100000);
  struct Case {
    std::string name;
    json args;
    std::string error;
  };
  // An extra that is not a record counts as no extras, so that line posts the January run. The
  // cases after it therefore use February and March, or they would be refused because January was
  // already run. The huge bonus, 1e30, is far beyond what a 64-bit integer holds and has to be
  // caught before it is converted.
  const Case cases[] = {
      {"nothing", json::array(), "Give the period as two dates, YYYY-MM-DD."},
      {"numbers for dates", json::array({20260101, 20260131, json::array({line(a)})}),
       "Give the period as two dates, YYYY-MM-DD."},
      {"lines not a list", json::array({"2026-01-01", "2026-01-31", "everybody"}), "No employees were included."},
      {"lines of numbers", json::array({"2026-01-01", "2026-01-31", json::array({1, 2, nullptr})}),
       "No employees were included."},
      {"extra not a record", json::array({"2026-01-01", "2026-01-31", json::array({{{"employeeId", a}, {"extra", 5}}})}),
       ""},
      {"huge amount", json::array({"2026-02-01", "2026-02-28", json::array({line(a, {{"bonusMinor", 1e30}})})}),
       "Anesu: every amount is nil or more, in whole cents."},
      {"unknown frequency", json::array({"2026-03-01", "2026-03-31", json::array({line(a)}), "yearly"}),
       "There are no yearly PAYE bands in USD for this period. Set them up first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json r = store->call("postPayrollRun", c.args);
    // An empty string stands for a run that posted, and a question mark for a refusal that gave no
    // sentence.
    EXPECT_EQ(r.value("ok", false) ? "" : r.value("error", "?"), c.error);
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM payroll_run"), 1);  // the one well-formed run
  EXPECT_EQ(store->call("savePayrollRates", json::array({"rates", false})),
            (json{{"ok", false}, {"error", "Every rate is a percentage from 0 to 100."}}));
  EXPECT_EQ(store->call("savePayeTable", json::array({{{"currency", "USD"}, {"period", "monthly"},
                                                       {"effectiveFrom", "2026-01-01"}, {"bands", "flat"}}})),
            (json{{"ok", false}, {"error", "A table needs at least one band."}}));
  // Ten and a half cents is refused outright, not rounded to 10 or 11.
  EXPECT_EQ(store->call("payOwed", json::array({{{"kind", "net_pay"}, {"date", "2026-03-01"}, {"amountMinor", 10.5},
                                                 {"method", "bank"}}})),
            (json{{"ok", false}, {"error", "Enter an amount above zero."}}));
}

}  // namespace
}  // namespace kestro::testing
