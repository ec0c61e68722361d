// The till as the page reaches it through the application's entry: "till.<name>" calls, an
// override applied only after a manager's PIN was checked, and the page told when the timers
// learnt something.
#include <gtest/gtest.h>

#include <mutex>

#include "app/sales/cart.h"
#include "app/modules/modules.h"
#include "app/shell/app_entry.h"
#include "tests/support/test_db.h"
#include "app/sales/ui/till_sale.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

class TillEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::AppEntryOptions o;
    o.databasePath = (folder.folder() / "counter.db").string();
    o.clock = &clock;
    o.runTimers = false;
    o.emit = [this](std::string_view event, const json&) {
      std::lock_guard lock(mutex);
      events.emplace_back(event);
    };
    o.catalogue = modules::catalogue();
    entry = std::make_unique<shell::AppEntry>(std::move(o));
    entry->handle("init", json::array());
    entry->handle("runSetup", json::array({json{{"businessName", "Rudo's Grocer (Pvt) Ltd"},
                                                {"tradingName", "Rudo's Grocer"},
                                                {"address", "Stand 4, Chitungwiza"},
                                                {"baseCurrency", "USD"},
                                                {"vatRegistered", false},
                                                {"pricesIncludeVat", true},
                                                {"industry", "grocery"},
                                                {"costingMethod", "fifo"},
                                                {"branchName", "Main Branch"},
                                                {"tillLabel", "Till 1"},
                                                {"ownerName", "Rudo Chikwanha"},
                                                {"ownerPin", "4321"},
                                                {"loadSamples", true}}}));
    const std::string owner = entry->store().state()->loaded().staff.at(0).id;
    entry->handle("login", json::array({owner, "4321"}));
    entry->handle("openShift", json::array({5000}));
    ASSERT_EQ(entry->handle("view.root", json::object())["screen"], "till");
  }

  std::string productId(const std::string& name) {
    for (const auto& p : entry->store().state()->loaded().products) {
      if (p.name == name) return p.id;
    }
    throw std::runtime_error("no such sample product");
  }

  TempDatabase folder{TempDatabase::Schema::Empty};
  base::TestClock clock{1'765'800'000'000};
  std::mutex mutex;
  std::vector<std::string> events;
  std::unique_ptr<shell::AppEntry> entry;
};

TEST_F(TillEntryTest, TapsEditsAndApprovalsThroughTheEntry) {
  const std::string bread = productId("Bread Loaf");
  EXPECT_EQ(entry->handle("till.tap", {{"productId", bread}})["ok"], true);
  entry->handle("till.qty", {{"key", bread}, {"text", "3"}});
  entry->handle("till.qty", {{"key", bread}, {"text", "three"}});  // ignored
  json v = entry->handle("till.view", json::object());
  EXPECT_EQ(v["cart"]["lines"][0]["qty"], "3");
  EXPECT_EQ(v["cart"]["charge"]["label"], "Charge $3.30");
  EXPECT_EQ(v["topBar"]["initials"], "RC");

  const json edit = {{"key", bread}, {"discount", "1.00"}};
  EXPECT_EQ(entry->handle("till.lineEditor", edit)["apply"], "Apply (needs approval)");
  json refused = edit;
  refused["approverId"] = entry->store().state()->currentStaff->id;  // named, but no PIN given
  EXPECT_EQ(entry->handle("till.applyLineEdit", refused)["ok"], false);
  EXPECT_TRUE(entry->handle("verifyManager", json::array({"9999"})).is_null());
  EXPECT_EQ(entry->handle("till.applyLineEdit", refused)["ok"], false);
  const json approver = entry->handle("verifyManager", json::array({"4321"}));
  ASSERT_TRUE(approver.is_object());
  json approved = edit;
  approved["approverId"] = approver["id"];
  EXPECT_EQ(entry->handle("till.applyLineEdit", approved)["ok"], true);
  EXPECT_EQ(sales::tillSale(*entry->store().state()).cart[0].discount, 100);

  EXPECT_THROW(entry->handle("till.nothing", json::object()), std::runtime_error);
}

TEST_F(TillEntryTest, TheTimersTellThePageWhenTheyLearntSomething) {
  {
    std::lock_guard lock(mutex);
    events.clear();
  }
  EXPECT_GE(entry->till().runDue(), 2);  // the queue, the threshold watch (no credit notes yet)
  EXPECT_EQ(entry->till().status().notSent, 0);
  std::lock_guard lock(mutex);
  EXPECT_NE(std::find(events.begin(), events.end(), "till-changed"), events.end());
}

}  // namespace
}  // namespace kestro::testing
