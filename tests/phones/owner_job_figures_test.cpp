// The owner's job figures from the contracting and plant answers: which contracts count, what is
// owed past its day, which tax clearances are about to end, and the plant out on each job.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/phones/owner_job_figures.h"

namespace kestro::phones {
namespace {

using nlohmann::json;

// A fixed day keeps the cases independent of the clock; the due and end dates below are chosen by
// their distance from it.
constexpr const char* TODAY = "2026-03-12";

// Amounts are in minor units and agree with each other: 200000 invoiced less 50000 paid leaves
// 150000 owed, and a cost of 120000 against 200000 certified is a margin of 4000 basis points, or
// 40%. wipMinor is there so that a test can show it does not reach the owner's figures.
json scheduleRow(const std::string& id, json unpaid) {
  return {{"id", id}, {"number", "CT-" + id}, {"customer", "Mambo Builders"}, {"adjustedMinor", 500000},
          {"certifiedGrossMinor", 200000}, {"certifiedLabel", "IPC 2"}, {"invoicedMinor", 200000},
          {"paidMinor", 50000}, {"owedMinor", 150000}, {"owedDueOn", "2026-03-11"}, {"retentionHeldMinor", 10000},
          {"costToDateMinor", 120000}, {"marginToDateBp", 4000}, {"forecastMarginMinor", 90000},
          {"forecastMarginBp", 1800}, {"overBills", json::array()}, {"unpaid", std::move(unpaid)},
          {"wipMinor", 7}};
}

// The status is a live one, so a contract dropped from the result was dropped for another reason.
// A null detail stands for one that could not be read, and the cost report is null unless given.
OwnerContract contractOf(const std::string& id, json detail, json costReport = nullptr) {
  return {{{"id", id}, {"number", "CT-" + id}, {"title", "Clinic"}, {"status", "on_site"}}, std::move(detail),
          std::move(costReport)};
}

json detailWith(json subcontracts = json::array(), json clearances = json::array(), json attention = json::array()) {
  return {{"customerName", "Mambo Builders"}, {"subcontracts", std::move(subcontracts)},
          {"clearances", std::move(clearances)}, {"attention", std::move(attention)}};
}

// Keeps the order of the alerts, and lets a test look at one area without depending on what the
// others hold.
json alertsIn(const json& figures, const std::string& area) {
  json out = json::array();
  for (const auto& a : figures["alerts"]) {
    if (a["area"] == area) out.push_back(a);
  }
  return out;
}

// Pins the boundary: due on the 11th is 1 day late on the 12th, due on the 12th itself is not
// late. From 10 February it is 18 days to the end of that month plus 12 in March, so 30. A due
// date that cannot be read raises no alert. The row's own owedDueOn is past in every case, so the
// cases without an alert also show that the unpaid list decides.
TEST(OwnerJobFigures, MoneyOwedPastItsDayIsCountedInWholeDaysFromTheShopsOwnDay) {
  struct Case {
    const char* due;
    const char* text;  // none: no alert
  } cases[] = {
      {"2026-03-11", "IPC 1 unpaid, 1 day past due"},
      {"2026-03-12", nullptr},
      {"2026-03-13", nullptr},
      {"2026-02-10", "IPC 1 unpaid, 30 days past due"},
      {"not a day", nullptr},
  };
  for (const Case& c : cases) {
    OwnerFiguresInput in;
    in.today = TODAY;
    // json::array spells out the one-element lists, since plain braces around a single value can
    // be taken for the value itself.
    in.schedule = {{"rows", json::array({scheduleRow("k1", json::array({{{"label", "IPC 1"}, {"dueOn", c.due},
                                                                        {"leftMinor", 123456789}}}))})}};
    in.contracts = {contractOf("k1", detailWith())};
    const json money = alertsIn(buildOwnerJobFigures(in), "money");
    if (!c.text) {
      EXPECT_TRUE(money.empty()) << c.due << money.dump();
      continue;
    }
    // The assertion ends the test on a wrong count, so money[0] below is not read from an empty
    // array.
    ASSERT_EQ(money.size(), 1u) << c.due;
    // The id joins the contract id and the label of the unpaid item, and 123456789 minor units are
    // shown as 1,234,567.89.
    EXPECT_EQ(money[0], json({{"id", "unpaid-k1-IPC 1"}, {"tone", "bad"}, {"area", "money"}, {"text", c.text},
                              {"detail", "CT-k1, Mambo Builders: 1,234,567.89 still owed"}}));
  }
}

// The window includes both ends: 19 days left in March plus 11 in April make 11 April day 30,
// still flagged, and a clearance ending today is flagged too. One that ended yesterday is not, nor
// is one within the window whose subcontract is complete.
TEST(OwnerJobFigures, ATaxClearanceEndingWithinThirtyDaysOfALetSubcontractIsFlagged) {
  struct Case {
    const char* ends;
    const char* status;
    bool flagged;
  } cases[] = {
      {"2026-04-11", "let", true},   // 30 days on
      {"2026-04-12", "let", false},  // 31 days on
      {"2026-03-12", "let", true},   // today
      {"2026-03-11", "let", false},  // ended yesterday
      {"2026-03-20", "complete", false},
  };
  for (const Case& c : cases) {
    OwnerFiguresInput in;
    in.today = TODAY;
    in.schedule = {{"rows", json::array({scheduleRow("k1", json::array())})}};
    // The first clearance also ends within the window but belongs to a supplier without a
    // subcontract here. It would show up as an extra or wrongly named alert if clearances were not
    // matched on the supplier. The subcontract spells that key supplier_id, the clearance
    // supplierId.
    in.contracts = {contractOf(
        "k1", detailWith(json::array({{{"id", "s1"}, {"number", 3}, {"supplier_id", "sup"}, {"status", c.status}}}),
                         json::array({{{"supplierId", "other"}, {"name", "Someone"}, {"to", "2026-03-13"}},
                                      {{"supplierId", "sup"}, {"name", "Dube Electrical"}, {"to", c.ends}}})))};
    const json tax = alertsIn(buildOwnerJobFigures(in), "tax");
    if (!c.flagged) {
      EXPECT_TRUE(tax.empty()) << c.ends << " " << tax.dump();
      continue;
    }
    ASSERT_EQ(tax.size(), 1u) << c.ends;
    EXPECT_EQ(tax[0], json({{"id", "clearance-s1"}, {"tone", "warn"}, {"area", "tax"},
                            {"text", std::string("Dube Electrical's tax clearance ends ") + c.ends},
                            {"detail", "SC 3 on CT-k1: without it, 30% is withheld from their payments"}}));
  }
}

// One input covers both the choice of jobs and the merging of alerts. Of three live contracts only
// k1 has a schedule row and a readable detail, so it alone becomes a job.
TEST(OwnerJobFigures, EachJobTakesItsScheduleRowAndThePlantOutOnItAndAlertsKeepTheirOrder) {
  OwnerFiguresInput in;
  in.today = TODAY;
  // Builds one delivery line as the register lists it under an item. sort is the line's place on
  // its note, and outstanding is the quantity not yet returned.
  const auto out = [](const char* note, const char* contract, const char* status, const char* at, std::int64_t sort,
                      std::int64_t outstanding) {
    return json{{"line", {{"sort", sort}}},
                {"note", {{"id", note}, {"number", std::string("DN-") + note}, {"dest_kind", "contract"},
                          {"contract_id", contract}, {"status", status}, {"out_at", at}}},
                {"outstanding", outstanding}};
  };
  // Note 2 is spread over both items, with PR-07 at sort 1 and EX-01 at sort 2, so the expected
  // order differs from the register's. Note 3 is closed, note 4 belongs to k2 and note 5 has
  // nothing outstanding; each fails just one condition.
  in.register_ = {
      {"alerts", json::array({{{"id", "overdue-1"}, {"tone", "bad"}, {"text", "EX-01 is 3 days late"}}})},
      {"rows", json::array(
                   {{{"item", {{"fleet_no", "EX-01"}, {"name", "Excavator"}, {"owned", false}}},
                     {"where", {{"out", json::array({out("2", "k1", "open", "2026-03-02T08:00", 2, 1),
                                                     out("3", "k1", "closed", "2026-03-01T08:00", 1, 1),
                                                     out("4", "k2", "open", "2026-03-03T08:00", 1, 1)})}}}},
                    {{"item", {{"fleet_no", "PR-07"}, {"name", "Props"}, {"owned", true}}},
                     {"where", {{"out", json::array({out("2", "k1", "open", "2026-03-02T08:00", 1, 40),
                                                     out("5", "k1", "open", "2026-03-05T08:00", 1, 0),
                                                     out("1", "k1", "open", "2026-02-20T08:00", 1, 10)})}}}}})}};
  // k3 is live but missing from the schedule; k4's detail could not be read.
  in.schedule = {{"rows", json::array({scheduleRow("k1", json::array()), scheduleRow("k4", json::array())})}};
  // Both alerts come from the same cost report, yet the first is expected in the area "register"
  // and the second in "cost".
  const json costs = {{"alerts", json::array({{{"id", "register-k1-2026-03-10"}, {"tone", "warn"}, {"text", "No register"}},
                                              {{"id", "over-k1"}, {"tone", "bad"}, {"text", "Over budget"}}})}};
  in.contracts = {contractOf("k1", detailWith(json::array(), json::array(),
                                              json::array({{{"tone", "warn"}, {"text", "Insurance lapses soon"}}})),
                             costs),
                  contractOf("k3", detailWith()), contractOf("k4", nullptr)};
  const json figures = buildOwnerJobFigures(in);

  ASSERT_EQ(figures["jobs"].size(), 1u) << figures["jobs"].dump();
  const json& job = figures["jobs"][0];
  EXPECT_EQ(job["id"], "k1");
  EXPECT_EQ(job["status"], "on_site");
  EXPECT_EQ(job["owedMinor"], 150000);
  EXPECT_EQ(job["certifiedLabel"], "IPC 2");
  // The row's fields are picked rather than copied whole.
  EXPECT_FALSE(job.contains("wipMinor"));
  // Newest note first, each note's lines in their order; nothing left out, another job's, or a
  // closed note's.
  std::vector<std::string> onSite;
  // Flattening each entry to one string compares order, dates and ownership together; since is the
  // day part of out_at.
  for (const auto& o : job["onSite"]) {
    onSite.push_back(o["number"].get<std::string>() + " " + o["fleetNo"].get<std::string>() + " " +
                     o["since"].get<std::string>() + (o["owned"].get<bool>() ? "" : " hired in"));
  }
  EXPECT_EQ(onSite, (std::vector<std::string>{"DN-2 PR-07 2026-03-02", "DN-2 EX-01 2026-03-02 hired in",
                                               "DN-1 PR-07 2026-02-20"}));
  // The order runs from the register's alerts to the contract's attention list and then its cost
  // report.
  std::vector<std::string> areas;
  for (const auto& a : figures["alerts"]) areas.push_back(a["area"]);
  EXPECT_EQ(areas, (std::vector<std::string>{"plant", "cover", "register", "cost"}));
  // The plant alert came without a detail. figures is const, where indexing a missing key is
  // undefined in nlohmann::json, so the key has to be present with null.
  EXPECT_EQ(figures["alerts"][0]["detail"], nullptr);
  // An attention entry has no id of its own, so one is made from the contract id and the text.
  EXPECT_EQ(figures["alerts"][1]["id"], "cover-k1-Insurance lapses soon");
  EXPECT_EQ(figures["alerts"][1]["tone"], "warn");
  EXPECT_EQ(figures["alerts"][1]["detail"], "CT-k1 Clinic");
}

// EXPECT does not stop the loop, so one run reports every status on the wrong side, each named by
// the streamed s.
TEST(OwnerJobFigures, OnlySignedOnSiteAndPracticalContractsAreLive) {
  for (const char* s : {"signed", "on_site", "practical"}) EXPECT_TRUE(liveContract(s)) << s;
  for (const char* s : {"final", "cancelled", "draft", ""}) EXPECT_FALSE(liveContract(s)) << s;
}

}  // namespace
}  // namespace kestro::phones
