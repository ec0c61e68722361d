// The Glance's Contracts card from the contracts schedule as at today, read by name: what clients
// owe and what is past due, the retention they hold, what was certified this month and the first
// three contracts; a schedule that cannot be read is a failure on the card, and the card is not
// there at all with contracting off or for a person without estimates, accounting or
// financialReports.
#include <algorithm>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/contracting/contract_reports.h"
#include "app/shell/glance_contracts.h"
#include "app/shell/glance_inputs.h"
#include "app/shell/glance_layout.h"
#include "app/shell/glance_screen.h"
#include "app/shell/shell_module.h"
#include "app/state/rules.h"
#include "tests/shell/glance_source_fixture.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;
using namespace shell;

// Answers nothing but the contracts schedule, and keeps what it was asked.
class ScheduleSource : public EmptyGlanceSource {
 public:
  std::optional<json> schedule;  // none: the action fails
  // Reads by name in the order they came. Each is recorded before storeRead can throw, so a read
  // that fails still counts as asked.
  std::vector<std::pair<std::string, json>> asked;

  // Actions other than contractsSchedule answer an empty array, so the schedule is the only read
  // by name that can fail here. Leaving `schedule` unset makes it throw, which is how a test plays
  // a failing read.
  std::optional<json> storeRead(const std::string& action, const json& args) override {
    asked.emplace_back(action, args);
    if (action != "contractsSchedule") return json::array();
    if (!schedule) throw std::runtime_error("no answer");
    return schedule;
  }
};

contracting::ScheduleRow contractRow(std::string number, std::string title, std::int64_t adjusted,
                                     std::int64_t certified) {
  contracting::ScheduleRow r;
  // The id is copied from the number before the next line moves it away; the other way round, the
  // id would be taken from a moved-from string.
  r.id = number;
  r.number = std::move(number);
  r.title = std::move(title);
  r.status = "on_site";
  r.basis = "certificate";
  r.adjustedMinor = adjusted;
  r.certifiedGrossMinor = certified;
  return r;
}

// As at 25 March: IPC 2 on C-002 was due on the 22nd; C-001's advance is due today, so not yet
// late; C-002 went from 30,000.00 certified in February to 50,000.00 on 1 March.
json marchSchedule() {
  // The rows add up to the totals the tests expect: owed 1,150,000 + 250,000 = 1,400,000 and
  // retention 500,000 + 100,000 = 600,000, in cents. Changing a row here changes the expected JSON
  // and the card texts in several tests.
  contracting::ContractsSchedule s;
  s.asAt = "2026-03-25";
  contracting::ScheduleRow a = contractRow("C-002", "Clinic <block>", 15000000, 5000000);
  a.owedMinor = 1150000;
  a.unpaid = {{"IPC 2", "2026-03-22", 1150000}};
  a.retentionHeldMinor = 500000;
  a.forecastMarginBp = 1250;
  // Interims are running totals, newest first, so March's share is the difference 5,000,000 -
  // 3,000,000 = 2,000,000 and not the whole 5,000,000.
  a.interims = {{"2026-03-01", 5000000}, {"2026-02-01", 3000000}};
  contracting::ScheduleRow b = contractRow("C-001", "Depot", 10000000, 1000000);
  b.owedMinor = 250000;
  b.unpaid = {{"Advance", "2026-03-25", 250000}};
  b.retentionHeldMinor = 100000;
  // Certified in February only, so this contract adds nothing to the March figure.
  b.interims = {{"2026-02-15", 1000000}};
  // One entry here is enough for the contract to be flagged over budget; 1,050,000 is 50,000 above
  // 1,000,000.
  b.overBills = {{2, "Walls", 50000, 1050000, 1000000}};
  // A contract with a zero sum: its certified share is expected to be 0, so the ratio must not
  // divide by the adjusted sum unguarded.
  contracting::ScheduleRow c = contractRow("C-003", "Yard", 0, 0);
  // 2,500,000 on 2,000,000 would be 12,500 basis points; the figure is expected to stop at 10,000.
  contracting::ScheduleRow d = contractRow("C-004", "School", 2000000, 2500000);  // certified beyond the sum
  // With no earlier interim the whole 2,500,000 counts for March, and with the 2,000,000 of C-002
  // gives the 4,500,000 certified this month.
  d.interims = {{"2026-03-10", 2500000}};
  // C-002 stands before C-001 on purpose of the check: the figures and the bars are expected in
  // the order of the rows, not sorted by number.
  s.rows = {a, b, c, d};
  return contracting::toJson(s);
}

// The date matches the schedule's as-at date. Tests call this again for a fresh set, so that
// nothing gathered earlier carries over.
GlanceInputs marchInputs() {
  GlanceInputs in;
  in.today = "2026-03-25";
  in.nowMs = 1774425600000;  // 25 March 2026, 08:00 UTC
  return in;
}

// Runs the figures through the screen under the standard layout. The list of failed reads is added
// to a copy, because buildGlance's result is passed in without it; leaving `unread` out plays a
// screen that was not told what failed.
json contractsScreenOf(const json& figures, const std::vector<std::string>& unread = {}) {
  json f = figures;
  f["unread"] = unread;
  GlanceScreenInput screen;
  screen.readAtMs = 1774425600000;
  screen.layout = standardGlanceLayout();
  screen.openable = {{"ctreports", "Contracting, Reports"}};
  return glanceScreen(f, screen);
}

TEST(GlanceContracts, TheCardShowsWhatIsOwedPastDueHeldAndCertifiedThisMonth) {
  ScheduleSource source;
  source.schedule = marchSchedule();
  GlanceInputs in = marchInputs();
  std::ostringstream log;
  GlanceAccess noOne;
  // Contracting is on, but none of the three permissions is, so the source must not be asked by
  // name for anything.
  noOne.contracting = true;
  gatherGlanceInputs(source, noOne, in, log);
  EXPECT_TRUE(source.asked.empty()) << "no permission, no read";

  in = marchInputs();
  GlanceAccess estimator;
  estimator.contracting = true;
  // One of the three permissions is enough; accounting and financialReports stay off.
  estimator.estimates = true;
  gatherGlanceInputs(source, estimator, in, log);
  std::vector<json> scheduleArgs;
  // Other actions may be read by name as well, so only the schedule's arguments are picked out.
  // Comparing the whole list then proves that it was read once, with today's date as its single
  // argument.
  for (const auto& [action, args] : source.asked) {
    if (action == "contractsSchedule") scheduleArgs.push_back(args);
  }
  EXPECT_EQ(scheduleArgs, std::vector<json>{json::array({"2026-03-25"})});
  EXPECT_EQ(log.str(), "");

  // The figures carry all four contracts; cutting them to three is left to the screen. Shares are
  // in basis points: 5,000,000 of 15,000,000 is 3333. A margin that was not forecast stays null,
  // so that it cannot be taken for zero.
  const json g = buildGlance(in);
  EXPECT_EQ(g["contracts"], json::parse(R"({
    "owedMinor": 1400000, "lateCount": 1, "lateLabel": "IPC 2 on C-002", "retentionMinor": 600000,
    "certifiedThisMonthMinor": 4500000,
    "contracts": [
      {"number": "C-002", "title": "Clinic <block>", "adjustedMinor": 15000000, "certifiedBp": 3333,
       "forecastMarginBp": 1250, "overBudget": false},
      {"number": "C-001", "title": "Depot", "adjustedMinor": 10000000, "certifiedBp": 1000,
       "forecastMarginBp": null, "overBudget": true},
      {"number": "C-003", "title": "Yard", "adjustedMinor": 0, "certifiedBp": 0,
       "forecastMarginBp": null, "overBudget": false},
      {"number": "C-004", "title": "School", "adjustedMinor": 2000000, "certifiedBp": 10000,
       "forecastMarginBp": null, "overBudget": false}]})"));

  const json s = contractsScreenOf(g);
  // A reference into `s`, which has to outlive it.
  const json& card = s["cards"]["contracts"];
  ASSERT_TRUE(card.is_object()) << s["cards"].dump();
  EXPECT_EQ(card["title"], "Contracts");
  EXPECT_EQ(card["note"], "As at today");
  EXPECT_EQ(card["value"], "$14,000.00");
  // Only IPC 2, due on 22 March, is late. The advance due on the 25th is owed, and so is in the
  // $14,000.00, but is not past due on the day itself.
  EXPECT_EQ(card["caption"], "Owed by clients, 1 past due: IPC 2 on C-002");
  EXPECT_EQ(card["rows"], json::parse(R"([{"label": "Retention held by clients", "value": "$6,000.00"},
                                          {"label": "Certified this month", "value": "$45,000.00"}])"));
  ASSERT_EQ(card["bars"].size(), 3u);
  // The bar keeps two decimals, 3333 basis points as 33.33, while the text gives whole percents.
  // The markup-like title is passed on unchanged.
  EXPECT_EQ(card["bars"][0], json::parse(R"({"label": "C-002 Clinic <block>", "value": "12.5% forecast margin",
      "pct": 33.33, "marked": false, "detail": "33% certified of $150,000.00"})"));
  // C-001 has no forecast margin, so its value is blank and not "0% forecast margin".
  EXPECT_EQ(card["bars"][1]["value"], "");
  EXPECT_EQ(card["bars"][1]["marked"], true);
  EXPECT_EQ(card["bars"][1]["detail"], "10% certified of $100,000.00, a bill over budget");
  EXPECT_EQ(card["bars"][2]["detail"], "0% certified of $0.00");
  // Four contracts less the three bars leaves one.
  EXPECT_EQ(card["foot"], "and 1 more on the Contracts schedule");
  EXPECT_EQ(card["open"], json({{"tab", "ctreports"}, {"label", "Open Contracting, Reports"}}));
  EXPECT_NE(std::find(s["offered"].begin(), s["offered"].end(), "contracts"), s["offered"].end());
}

TEST(GlanceContracts, NothingPastDueAndNoMoreThanThreeContracts) {
  contracting::ContractsSchedule s;
  s.asAt = "2026-03-25";
  contracting::ScheduleRow a = contractRow("C-009", "Hall", 1000000, 0);
  // Due on 2 April, after the as-at date, so it is owed without being late.
  a.unpaid = {{"Release 1", "2026-04-02", 10000}};
  a.owedMinor = 10000;
  s.rows = {a};
  // Called directly first, to see the figures before any wording is put on them; the same schedule
  // then goes through buildGlance and the screen.
  const json f = contractsFigures(contracting::toJson(s), "2026-03-25");
  EXPECT_EQ(f["lateCount"], 0);
  EXPECT_TRUE(f["lateLabel"].is_null());
  GlanceInputs in = marchInputs();
  // gatherGlanceInputs is not run here, so the card's flag and the schedule are set by hand.
  in.contractsCard = true;
  in.contractsSchedule = contracting::toJson(s);
  const json card = contractsScreenOf(buildGlance(in))["cards"]["contracts"];
  EXPECT_EQ(card["caption"], "Owed by clients, none past due");
  // With one contract nothing is left over for the foot to count, so it is null.
  EXPECT_TRUE(card["foot"].is_null());
}

TEST(GlanceContracts, AScheduleThatCannotBeReadShowsAsAFailureNeverAnEmptyCard) {
  ScheduleSource source;  // the action fails
  GlanceInputs in = marchInputs();
  GlanceAccess accountant;
  accountant.contracting = true;
  accountant.accounting = true;
  std::ostringstream log;
  gatherGlanceInputs(source, accountant, in, log);
  // The name in the log and the name in `in.unread` are the same words, "contracts schedule".
  EXPECT_NE(log.str().find("Glance: could not read contracts schedule."), std::string::npos) << log.str();
  ASSERT_NE(std::find(in.unread.begin(), in.unread.end(), "contracts schedule"), in.unread.end());

  const json g = buildGlance(in);
  // A failed read is an object with `failed`, while a hidden card is null. The screen needs the
  // two kept apart to say something in the one case and draw nothing in the other.
  EXPECT_EQ(g["contracts"], json({{"failed", true}}));
  // The screen is told here which read failed, so the card's value itself says so.
  const json card = contractsScreenOf(g, in.unread)["cards"]["contracts"];
  EXPECT_EQ(card["value"], "Could not be read");
  EXPECT_EQ(card["unread"], true);
  // Without the list of what failed the card still says so, and shows no figure.
  const json bare = contractsScreenOf(g)["cards"]["contracts"];
  EXPECT_EQ(bare["empty"], "The contracts schedule could not be read just now. Look again in a moment.");
  EXPECT_TRUE(bare["value"].is_null());
  EXPECT_TRUE(bare["bars"].empty());
}

TEST(GlanceContracts, HiddenWithContractingOffOrWithoutThePermissions) {
  struct Case {
    const char* what;
    GlanceAccess access;
    bool shown;
  };
  GlanceAccess off;
  // All three permissions are on and contracting is left off, so only the switch can hide the
  // card.
  off.estimates = off.accounting = off.financialReports = true;
  GlanceAccess stockOnly;
  stockOnly.contracting = stockOnly.stock = true;
  GlanceAccess reports;
  reports.contracting = reports.financialReports = true;
  for (const Case& c : {Case{"contracting off", off, false}, Case{"stock only", stockOnly, false},
                        Case{"financial reports", reports, true}}) {
    // A new source for each case, so that an earlier case's reads cannot count for this one.
    ScheduleSource source;
    source.schedule = marchSchedule();
    GlanceInputs in = marchInputs();
    std::ostringstream log;
    gatherGlanceInputs(source, c.access, in, log);
    bool read = false;
    for (const auto& [action, args] : source.asked) read = read || action == "contractsSchedule";
    EXPECT_EQ(read, c.shown) << c.what;
    const json g = buildGlance(in);
    // Hidden must hold at each stage: not read, null in the figures, no card, and not among the
    // cards offered.
    EXPECT_EQ(g["contracts"].is_null(), !c.shown) << c.what;
    const json s = contractsScreenOf(g);
    EXPECT_EQ(s["cards"].contains("contracts"), c.shown) << c.what;
    EXPECT_EQ(std::find(s["offered"].begin(), s["offered"].end(), "contracts") != s["offered"].end(), c.shown)
        << c.what;
  }
}

// The schedule action as the contracts module offers it, under its rule: it keeps the as-at
// dates it was asked for and answers a schedule as at that date, or null when told to.
class GlanceContractsStoreTest : public SubsystemActionsTest {
 protected:
  // The shell module joins the base fixture's list, so that the test can call the glance through a
  // real store.
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, shell::shellModule());
    return list;
  }
  void testActions(state::ModuleBuilder& b) override {
    using namespace state::rules;
    // The rule names the same three permissions that the card asks for, so a person without them
    // would be refused by the store as well.
    b.action({"contractsSchedule", management(P("accounting", "estimates", "financialReports")), read()},
             [this](state::Store&, const json& args) -> json {
               // Recorded before the null answer is decided, so both tests can see the request.
               asked.push_back(args);
               if (answerNull) return nullptr;
               json s = marchSchedule();
               // The answer takes the date it was asked for, while the rows keep their March
               // dates; that is what makes a request for 1 April turn March's certificates into
               // last month's.
               s["asAt"] = args.at(0);
               return s;
             });
  }
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    t.db().run("UPDATE business SET contracting = 1 WHERE id = 'biz'");
    // The business row was changed straight in the database after the base set-up, so the store
    // has to load its context again to see contracting on.
    store->reloadContext();
    // In UTC it is still 31 March, so a date taken from UTC would ask for 2026-03-31.
    clock.set("2026-03-31T22:30:00.000Z");  // half past midnight on 1 April in Harare
  }
  json glanceNow() { return store->call("glance", json::array({json::object()})); }

  std::vector<json> asked;
  bool answerNull = false;
};

TEST_F(GlanceContractsStoreTest, TheStoreReadsTheScheduleByNameAsAtTheShopsOwnDate) {
  const json g = glanceNow();
  // One request, for the local date and not the UTC one.
  EXPECT_EQ(asked, std::vector<json>{json::array({"2026-04-01"})});
  ASSERT_TRUE(g["contracts"].is_object()) << g.dump();
  EXPECT_EQ(g["contracts"]["owedMinor"], 1400000);
  // On 1 April every certificate of the schedule was certified before this month.
  EXPECT_EQ(g["contracts"]["certifiedThisMonthMinor"], 0);
  // By 1 April the advance due on 25 March is past due too. The label still names IPC 2, due
  // earlier, on the 22nd.
  EXPECT_EQ(g["contracts"]["lateCount"], 2);
  const json& card = g["screen"]["cards"]["contracts"];
  EXPECT_EQ(card["value"], "$14,000.00");
  EXPECT_EQ(card["caption"], "Owed by clients, 2 past due: IPC 2 on C-002");

  // Without estimates, accounting or financialReports it is neither read nor shown.
  asked.clear();
  // The owner's request was cleared from `asked` first; otherwise it would hide whether this login
  // reads the schedule.
  logInWith(*store, {"manage", "stock"});
  const json stock = glanceNow();
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(stock["contracts"].is_null());
  EXPECT_FALSE(stock["screen"]["cards"].contains("contracts"));
}

TEST_F(GlanceContractsStoreTest, AScheduleAnsweredAsNullIsAFailureOnTheCard) {
  // A null is an answer and not an exception, yet it must end in the same place as a throw:
  // `failed` in the figures, the name in `unread` and the wording on the card.
  answerNull = true;
  const json g = glanceNow();
  EXPECT_EQ(g["contracts"], json({{"failed", true}}));
  EXPECT_NE(std::find(g["unread"].begin(), g["unread"].end(), "contracts schedule"), g["unread"].end());
  EXPECT_EQ(g["screen"]["cards"]["contracts"]["value"], "Could not be read");
}

}  // namespace
}  // namespace kestro::testing
