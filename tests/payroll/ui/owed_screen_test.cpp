// The Amounts Owed screen's view: the rows from the books, and the opened row's form with the
// amount read as typed.
#include <gtest/gtest.h>

#include "app/payroll/ui/owed_screen.h"
#include "tests/payroll/ui/payroll_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Posts a February run, then builds the view straight from the store's state, so the row and the
// form are read from what the posting left in the books. The arguments steer the form: one names
// the opened row, the other carries the text typed into it.
class OwedScreenTest : public PayrollTest {
 protected:
  json view(const json& args = json::object()) { return payroll::owedView(*store->state(), args); }
};

TEST_F(OwedScreenTest, RowsAndTheOpenedForm) {
  const std::string a = addEmployee("Anesu", 150000);
  ASSERT_TRUE(post("2026-02-01", "2026-02-28", json::array({line(a)})).value("ok", false));
  const json v = view();
  EXPECT_EQ(v["rows"][0]["label"], "Net pay owed to staff");
  EXPECT_EQ(v["rows"][0]["actionLabel"], "Record a payment");
  const std::string net = v["rows"][0]["amount"];
  const json open = view({{"open", "net_pay"}})["form"];
  EXPECT_EQ(open["heading"], "Net pay owed to staff, paid to Staff");
  EXPECT_EQ(open["doneText"], "Net pay owed to staff: " + net + " paid to Staff.");
  EXPECT_TRUE(open["mayRecord"]);
  // 100.00 as typed becomes 10000 cents, and the done text then names that sum instead of the
  // whole net pay.
  const json typed = view({{"open", "net_pay"}, {"typed", {{"amount", "100.00"}}}})["form"];
  EXPECT_EQ(typed["amountMinor"], 10000);
  EXPECT_EQ(typed["doneText"], "Net pay owed to staff: $100.00 paid to Staff.");
  // A word is no amount: the form still comes back, but nothing may be recorded from it.
  EXPECT_FALSE(view({{"open", "net_pay"}, {"typed", {{"amount", "ten"}}}})["form"]["mayRecord"]);
  EXPECT_TRUE(view({{"open", "zimdef"}, {"typed", {{"amount", "1"}}}})["form"].is_object());
}

}  // namespace
}  // namespace kestro::testing
