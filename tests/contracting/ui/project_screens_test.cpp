/*
 * Checks the JSON that projectsScreenView builds for the project list, a project's page, its
 * history and its write-off form. The tests put sales and projects in the database, by store
 * actions or by plain SQL, then build the view from the store's current state and compare texts,
 * amounts and flags. The view takes the filter, the open project and what has been typed so far as
 * arguments, so one call stands for one moment on screen. Where a test moves the clock or runs an
 * action, the view has to be built again to show it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/contracting/ui/project_screens.h"
#include "tests/contracting/ui/projects_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The base SetUp must run first, since it makes the store and logs the owner in. Customer c1 must
// exist before a test stores a sale on account, because the fixture charges those sales to c1.
class ProjectScreens : public ProjectsTest {
 protected:
  void SetUp() override {
    ProjectsTest::SetUp();
    customer("c1");
    tools = stocked("tools", 10000);
  }
  // Takes the state as an argument so that a desk's store can be read with the same helper as the
  // counter's.
  json screen(const state::StoreState& st, json args) { return contracting::projectsScreenView(st, args); }
  json screen(json args) { return screen(*store->state(), std::move(args)); }
  // A project invoiced by sale `saleId` (a sale on account to c1).
  std::string invoicedProject(const std::string& number, const std::string& saleId, const std::string& status) {
    const std::string id = "p-" + number;
    // The number ?2 also fills the name and created_at. As text, PRJ-000009 sorts after
    // PRJ-000007, and both sort after a timestamp starting with a digit, so number and creation
    // time give the same order.
    t.db().run("INSERT INTO project (id, business_id, number, name, customer_id, sale_id, deposit_bp, status, "
               "created_at, version) VALUES (?1, 'biz', ?2, 'Job ' || ?2, 'c1', ?3, 3000, ?4, ?2, 1)",
               {id, number, saleId, status});
    return id;
  }
  data::Product tools;
};

TEST_F(ProjectScreens, TheListShowsTheDepositBeforeInvoicingAndOneSumOwedPerCurrency) {
  estimate("e1", "EST-000001", tools, 1000, 100001, 0, "Rudo Moyo");
  ASSERT_EQ(act("startProject", json::array({{{"estimateId", "e1"}, {"depositBp", 3000}}}))["ok"], true);
  // 200.00 with 50.00 paid leaves 150.00 owed, while s2 below is paid in full and owes nothing.
  saleOnAccount("s1", "2026-02-01", 20000, 0, 5000);
  invoicedProject("PRJ-000007", "s1", "completed");
  saleOnAccount("s2", "2026-02-01", 10000, 0, 10000);
  invoicedProject("PRJ-000008", "s2", "completed");
  // The fixture writes sales in USD only, so the ZWG one is copied from s1 under a new id. No
  // payment row is copied, which leaves its whole 40.00 owed.
  t.db().run("INSERT INTO sale (id, business_id, branch_id, till_id, staff_id, timestamp, currency, subtotal, "
             "vat_total, grand_total, customer_id, status) SELECT 'z1', business_id, branch_id, till_id, staff_id, "
             "timestamp, 'ZWG', 4000, 0, 4000, customer_id, status FROM sale WHERE id = 's1'");
  invoicedProject("PRJ-000009", "z1", "invoiced");

  const json current = screen({{"filter", "current"}})["list"];
  std::vector<std::string> numbers;
  for (const json& r : current["rows"]) numbers.push_back(r["number"]);
  // The completed and paid one is left out of "Current"; the completed one still owed stays.
  EXPECT_EQ(numbers, (std::vector<std::string>{"PRJ-000009", "PRJ-000007", "PRJ-000001"}));
  const json& fresh = current["rows"][2];
  EXPECT_EQ(fresh["owed"], "deposit $300.01");
  EXPECT_EQ(fresh["paid"], "");
  EXPECT_EQ(fresh["stage"], "Waiting for the deposit");
  EXPECT_EQ(current["rows"][1]["owed"], "$150.00");
  // The 300.01 deposit of the project not yet invoiced is not in the dollar sum, which is the
  // 150.00 of PRJ-000007 alone.
  EXPECT_EQ(current["owedText"], "Owed on projects: ZWG 40.00, $150.00");
  // PRJ-000007 and PRJ-000009. The one waiting for its deposit and the one paid in full are both
  // left out.
  EXPECT_EQ(screen({{"filter", "owed"}})["list"]["rows"].size(), 2u);
  EXPECT_EQ(screen({{"filter", "all"}})["list"]["rows"].size(), 4u);

  // Its page shows the job total as still owed before the deposit.
  const json page = screen({{"open", fresh["id"]}})["page"];
  EXPECT_EQ(page["figures"].back(), (json{{"label", "Still owed"}, {"value", "$1,000.01"}, {"marked", true}}));
  EXPECT_EQ(page["deposit"]["kind"], "form");
  EXPECT_EQ(page["deposit"]["amount"], "300.01");
  const json history = screen({{"open", fresh["id"]}, {"history", true}})["page"]["history"];
  EXPECT_EQ(history["title"], "PRJ-000001: Rudo Moyo (EST-000001)");
  ASSERT_EQ(history["rows"].size(), 1u);
  EXPECT_EQ(history["rows"][0]["what"], "Project started");
}

TEST_F(ProjectScreens, ADeskIsToldTheDepositIsTakenAtTheCounter) {
  estimate("e1", "EST-000001", tools, 1000, 5000, 0, "Rudo Moyo");
  const std::string id = act("startProject", json::array({{{"estimateId", "e1"}, {"depositBp", 3000}}}))["id"];
  // The desk is a second store with its own login, yet it finds the project the counter has just
  // started.
  state::Store& d = deskStore();
  logIn(d, "owner");
  const json deposit = screen(*d.state(), {{"open", id}})["page"]["deposit"];
  EXPECT_EQ(deposit["kind"], "desk");
  EXPECT_EQ(deposit["text"], "The deposit is taken at the counter, where the invoice is signed for ZIMRA.");
  EXPECT_FALSE(deposit.contains("tenders"));
}

TEST_F(ProjectScreens, TheWriteOffOffersReliefOnlyAfterTheInvoicesMonthAndTheUndoOnlyBeforeARecovery) {
  vatRegistered();
  saleOnAccount("s1", "2026-03-01", 23100, 3100);
  const std::string id = invoicedProject("PRJ-000001", "s1", "invoiced");
  json form = screen({{"open", id}})["page"]["unpaid"]["writeOff"];
  EXPECT_EQ(form["reliefNote"],
            "Bad debt relief cannot be claimed yet: the return for 1 Mar 2026 cannot have been furnished before that "
            "month ends (section 22(1)(b)). Claim it from here once it is in.");
  EXPECT_FALSE(form.contains("reliefLabel"));
  // Neither a reason nor a PIN has been given yet. The view is told merely that a PIN was typed,
  // not what it is.
  EXPECT_EQ(form["submitEnabled"], false);
  form = screen({{"open", id}, {"writeOff", {{"reason", "The customer has closed down"}, {"pinTyped", true}}}})["page"]
             ["unpaid"]["writeOff"];
  EXPECT_EQ(form["submitEnabled"], true);
  EXPECT_EQ(form["request"]["claimVatRelief"], false);

  // Next month relief is offered, ticked, and needs the return confirmed.
  clock.set("2026-04-02T08:00:00.000Z");
  form = screen({{"open", id}, {"writeOff", {{"reason", "The customer has closed down"}, {"pinTyped", true}}}})["page"]
             ["unpaid"]["writeOff"];
  EXPECT_EQ(form["relief"], true);
  // A reason and a PIN were enough in March. With relief ticked they no longer are, until the
  // return is confirmed as furnished.
  EXPECT_EQ(form["submitEnabled"], false);
  EXPECT_NE(form["reliefLabel"].get<std::string>().find("Claim bad debt relief on the VAT in it"), std::string::npos);

  // Relief is declined here on purpose, so that the debt below still has it to offer.
  ASSERT_EQ(act("writeOffInvoice", json::array({{{"saleId", "s1"},
                                                 {"date", "2026-04-02"},
                                                 {"reason", "The customer has closed down"},
                                                 {"approverPin", OWNER_PIN},
                                                 {"claimVatRelief", false}}}))["ok"],
            true);
  json debt = screen({{"open", id}})["page"]["unpaid"]["badDebts"][0];
  EXPECT_EQ(debt["text"], "$231.00 written off on 2 Apr 2026, approved by Tendai: The customer has closed down.");
  EXPECT_TRUE(debt.contains("relief"));
  EXPECT_TRUE(debt.contains("undo"));
  ASSERT_EQ(act("recoverBadDebt", json::array({{{"badDebtId", debt["id"]}, {"amountMinor", 1000}, {"method", "cash"}}}))["ok"],
            true);
  debt = screen({{"open", id}})["page"]["unpaid"]["badDebts"][0];
  // One recovery is enough to withdraw the undo. The amount proposed for the next one is what
  // remains: 231.00 - 10.00 = 221.00.
  EXPECT_FALSE(debt.contains("undo"));
  EXPECT_EQ(debt["recoveries"], json::array({"$10.00 recovered on 2 Apr 2026 by Cash"}));
  EXPECT_EQ(debt["recovery"]["amount"], "221.00");
}

}  // namespace
}  // namespace kestro::testing
