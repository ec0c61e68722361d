// One drawer, one shift: the next person to log in carries on the shift open on the till (no new
// float, each sale under its own cashier, each person's takings on the X and Z), or counts the
// drawer and hands over. Over a real database, through the store's own login.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "app/sales/shifts.h"
#include "app/sales/ui/reports_export.h"
#include "app/shell/login_screen.h"
#include "app/shell/shell_module.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Checks that one cash drawer keeps one open shift while the people at the till change. The
// fixture starts with nobody logged in, and the helpers log someone in, ring a cash sale or read
// the open-shift screen straight from the store's state. Logging in does not attach a person to a
// shift somebody else opened: carryOnShift or handOverShift must follow before they can sell under
// it. Results are checked in the returned JSON, in the store's state and in the database, so a
// change that updates only one of them fails.
class SharedDrawer : public CheckoutTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, shell::shellModule());
    return list;
  }

  void SetUp() override {
    CheckoutTest::SetUp();
    store->call("logout");
    product = stocked("a", 1200);
  }

  // Logs out first, so the store never goes straight from one person to another. The ASSERT leaves
  // only this helper, not the test that called it.
  void loginAs(const std::string& id, const char* pin) {
    store->call("logout");
    ASSERT_EQ(store->call("login", json::array({id, pin}))["ok"], true);
  }

  // Quantities are in thousandths and prices in minor units: 2000 × 1200 / 1000 = 2400, or 24.00.
  // The tender is the exact amount, so no change leaves the drawer.
  std::string sellCash(std::int64_t qty) {
    ring({{product, qty}});
    return pay({tender("cash", product.sellingPrice * qty / 1000)})["sale"]["id"];
  }

  json openShiftScreen(const json& handOver = json::object()) {
    return shell::openShiftView(*store->state(), "50.00", handOver);
  }

  // Gives the exception's text, or an empty string when the action goes through, so an action that
  // wrongly succeeds fails the comparison with the expected message.
  std::string refusal(const std::string& action, const json& args) {
    try {
      store->call(action, args);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  data::Product product;
};

TEST_F(SharedDrawer, TheNextPersonCarriesOnTheShiftAndTheOwnerCountsOneDrawer) {
  loginAs("owner", OWNER_PIN);
  const std::string shiftId = store->call("openShift", json::array({8000}))["id"];
  loginAs("cashier", CASHIER_PIN);
  // The shift is open in the database, but the cashier's own state has none until they carry it
  // on.
  EXPECT_FALSE(store->state()->shift);

  const json screen = openShiftScreen();
  ASSERT_TRUE(screen["carryOn"].is_object()) << screen.dump();
  // rfind with position 0 tests the start of the line only. The opening time that follows is left
  // unchecked.
  EXPECT_EQ(screen["carryOn"]["line"].get<std::string>().rfind("Tendai's shift is open on this till: opened ", 0), 0u);
  EXPECT_NE(screen["carryOn"]["line"].get<std::string>().find(" with a float of $80.00."), std::string::npos);
  EXPECT_EQ(screen["carryOn"]["expectedLine"], "Expected in the drawer now: $80.00.");
  EXPECT_EQ(refusal("openShift", json::array({5000})),
            "Tendai's shift is still open on this till. Carry it on, or count the drawer and hand it over.");

  EXPECT_EQ(store->call("carryOnShift")["id"], shiftId);
  const std::string cashierSale = sellCash(2000);  // 24.00
  loginAs("owner", OWNER_PIN);
  // Whoever opened the shift gets it back at login, with no carryOnShift call.
  ASSERT_TRUE(store->state()->shift);
  EXPECT_EQ(store->state()->shift->id, shiftId);  // the owner's own shift, taken up again
  const std::string ownerSale = sellCash(1000);   // 12.00

  EXPECT_EQ(repo.saleById(cashierSale)->staffId, "cashier");
  EXPECT_EQ(repo.saleById(ownerSale)->staffId, "owner");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM shift_report"), 1);

  const json x = sales::reportsExportView(*store->state(), {{"tab", "x"}}, clock.now());
  // Looking up a label that is absent gives an empty string, so a missing row shows as a failed
  // comparison.
  std::map<std::string, std::string> rows;
  for (const auto& r : x["x"]["rows"]) rows[r["label"]] = r.value("value", "");
  EXPECT_EQ(rows["Sales this shift"], "2");
  EXPECT_EQ(rows["Rudo"], "1 sale · $24.00");
  EXPECT_EQ(rows["Tendai"], "1 sale · $12.00");
  // The float plus both people's cash: 80.00 + 24.00 + 12.00 = 116.00.
  EXPECT_EQ(rows["Expected cash in drawer"], "$116.00");

  // The count equals the expected cash, so the close needs no approver's PIN.
  const json closed = store->call("closeShift", json::array({{{"countedMinor", 11600}}}));
  ASSERT_EQ(closed["ok"], true) << closed.dump();
  EXPECT_EQ(closed["variance"], 0);
  const auto shifts = repo.closedShifts();
  ASSERT_EQ(shifts.size(), 1u);
  EXPECT_EQ(shifts[0].variance, 0);

  // The Z as closed names each person's takings, and a reprint reads them back.
  const json reprint = store->call("shiftReprint", json::array({shiftId}));
  std::map<std::string, std::string> z;
  // A line whose value is not a string is kept as empty text, so a heading can still be found by
  // its label.
  for (const auto& l : reprint["report"]["lines"]) z[l["label"]] = l["value"].is_string() ? l["value"].get<std::string>() : "";
  EXPECT_TRUE(z.count("Takings by person"));
  EXPECT_EQ(z["Rudo"], "1 sale · $24.00");
  EXPECT_EQ(z["Tendai"], "1 sale · $12.00");
  EXPECT_EQ(z["Gross takings"], "$36.00");
}

TEST_F(SharedDrawer, HandingOverClosesTheShiftOnTheCountAndOpensTheNextOnIt) {
  loginAs("owner", OWNER_PIN);
  const std::string first = store->call("openShift", json::array({5000}))["id"];
  sellCash(1000);  // 12.00 cash: the drawer should hold 62.00
  loginAs("cashier", CASHIER_PIN);

  struct Case {
    const char* typed;
    const char* pin;
    bool canHandOver;
    const char* label;
    // Null where no variance is to be checked, as when nothing has been counted yet.
    const char* variance;
  };
  // The drawer should hold 62.00, so a count of 61.00 is short by 1.00 and changes the button's
  // label. Handing over then waits for a full PIN: a blank or two-digit one leaves it disabled.
  for (const Case& c : {Case{"", "", false, "Count and hand over", nullptr},
                        Case{"62.00", "", true, "Count and hand over", "$0.00"},
                        Case{"61.00", "", false, "Approve variance and hand over", "-$1.00"},
                        Case{"61.00", "22", false, "Approve variance and hand over", "-$1.00"},
                        Case{"61.00", MANAGER_PIN, true, "Approve variance and hand over", "-$1.00"}}) {
    const json h = openShiftScreen({{"counted", {{"USD", c.typed}}}, {"pin", c.pin}})["carryOn"]["handOver"];
    EXPECT_EQ(h["canHandOver"], c.canHandOver) << c.typed << " " << c.pin;
    EXPECT_EQ(h["label"], c.label) << c.typed;
    if (c.variance) {
      ASSERT_EQ(h["variances"].size(), 1u) << c.typed;
      EXPECT_EQ(h["variances"][0]["value"], c.variance) << c.typed;
    }
  }

  // Short without a PIN: refused, nothing closed, nothing carried.
  const json refused = store->call("handOverShift", json::array({{{"countedMinor", 6100}}}));
  // A variance without approval comes back as a result and not as an exception, so the page can
  // ask for the PIN and call again with the same count.
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["needsApproval"], true);
  EXPECT_FALSE(store->state()->shift);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM shift_report WHERE closed_at IS NULL"), 1);

  const json handed =
      store->call("handOverShift", json::array({{{"countedMinor", 6100}, {"approverPin", MANAGER_PIN}}}));
  ASSERT_EQ(handed["ok"], true) << handed.dump();
  EXPECT_EQ(handed["drawer"], "Drawer short by $1.00");
  const auto closed = repo.closedShifts();
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].id, first);
  // The shift is closed in the name of the person taking over, not of the owner who opened it, and
  // the approver is known by the PIN alone.
  EXPECT_EQ(closed[0].closedByName, "Rudo");
  EXPECT_EQ(closed[0].approvedByName, "Farai");
  EXPECT_EQ(closed[0].variance, -100);
  ASSERT_TRUE(store->state()->shift);
  EXPECT_NE(store->state()->shift->id, first);
  // The next float is the cash counted, 6100, not the 6200 expected. The shortage stays with the
  // closed shift.
  EXPECT_EQ(store->state()->shift->openingFloat, 6100);
  const auto next = repo.openShiftFor("till");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->staffId, "cashier");
  EXPECT_EQ(next->openingFloat, 6100);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM shift_report WHERE closed_at IS NULL"), 1);
}

TEST_F(SharedDrawer, WithNoShiftOpenTheScreenAsksForAFloatAndNothingIsCarried) {
  loginAs("cashier", CASHIER_PIN);
  EXPECT_TRUE(openShiftScreen()["carryOn"].is_null());
  EXPECT_EQ(refusal("carryOnShift", json::array()),
            "No shift is open on this till any more. Open one with the float in the drawer.");
  // The missing shift is reported before the count matters, even for a count of zero.
  EXPECT_EQ(refusal("handOverShift", json::array({{{"countedMinor", 0}}})),
            "No shift is open on this till any more. Open one with the float in the drawer.");
}

}  // namespace
}  // namespace kestro::testing
