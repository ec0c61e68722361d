// The phone screens' views as tables of what the page hands them (the relay status, the phones,
// the roles, a code or an offer and the seconds left) against what they show and the step they
// say comes next; and the phone link's actions over a host that records what it is asked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/phones/ui/phone_screens.h"
#include "app/phones/ui/phones_module.h"
#include "app/phones/ui/relay_round.h"
#include "app/port/host_port.h"
#include "app/state/rules.h"
#include "tests/state/subsystem_actions_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// Two stores stand side by side in these tests: the base fixture's store, which has no host, and
// hosted, whose host is a recorder over calls and answers. The views are handed hosted's state
// directly, so a screen test needs no host command at all.
class PhoneScreens : public SubsystemActionsTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = SubsystemActionsTest::modules();
    add(list, phones::phonesModule());
    return list;
  }
  void testActions(state::ModuleBuilder& m) override {
    // The profile itself is tested with its builder; here it only has to be handed on.
    const state::ActionHandler profile = [](state::Store&, const json&) { return json(R"({"business":"x"})"); };
    try {
      m.standIn("phoneProfile", profile);
    } catch (const std::logic_error&) {
      using namespace state::rules;
      m.action({"phoneProfile", management(P("estimates")), read()}, profile);
    }
  }
  // The base SetUp has to run first, because the options borrow its catalogue and its clock, and
  // the context copied into the state comes from it too.
  void SetUp() override {
    SubsystemActionsTest::SetUp();
    state::StoreOptions options;
    options.catalogue = catalogue();
    options.clock = &clock;
    // Scheduled work is dropped, so nothing runs later by itself and the recorded calls are those
    // a test made.
    options.schedule = [](std::int64_t, std::function<void()>) {};
    // Each command is kept in calls before it is answered. A command with no entry in answers gets
    // null, and count is asked first so that looking one up does not add an entry.
    options.host = std::make_shared<port::CommandPort>([this](const std::string& name, const json& args) {
      calls.push_back({name, args});
      return answers.count(name) ? answers[name] : json(nullptr);
    });
    hosted = std::make_unique<state::Store>(std::move(options));
    hosted->setState([&](state::StoreState& s) {
      s.ctx = counterCtx;
      s.ready = true;
    });
    hosted->reloadContext();
    logIn(*hosted, "owner");
  }
  void TearDown() override {
    // The store goes before the base is torn down, because it holds a pointer to the base's clock.
    // Its host also writes to calls and answers, which are declared after hosted and would
    // otherwise be destroyed before it.
    hosted.reset();
    SubsystemActionsTest::TearDown();
  }
  // The UPDATE changes only the database. reloadContext brings the flag into the state that the
  // views read, so the two steps belong together and in this order.
  void contracting(bool on) {
    t.db().run("UPDATE business SET contracting = ?1 WHERE id = 'biz'", {on ? 1 : 0});
    hosted->reloadContext();
  }
  json screen(const json& args) { return phones::phonesScreenView(*hosted->state(), args); }

  std::unique_ptr<state::Store> hosted;
  std::vector<std::pair<std::string, json>> calls;
  std::map<std::string, json> answers;
};

// The first phone has no last-seen time. The second has markup in its label, to show that the view
// hands the label on as plain text, neither escaped nor stripped.
const json PHONES = json::array({{{"id", "p1"}, {"label", "Tendai"}, {"linkedAt", "2026-03-05T06:00:00.000Z"}, {"lastSeen", nullptr}},
                                 {{"id", "p2"}, {"label", "<b>Site</b>"}, {"linkedAt", "2026-03-05T07:00:00.000Z"},
                                  {"lastSeen", "2026-03-05T07:30:00.000Z"}}});

TEST_F(PhoneScreens, TheScreenShowsWhatTheRelayStatusAllows) {
  // Each row is one relay status. A null status stands for a till without a host, and empty
  // columns stand for a screen with no phones table, no last round and no link buttons.
  struct Case {
    const char* name;
    json status;
    bool contracting;
    json phones;
    bool unavailable, disclosure;
    const char* action;  // what "Turn on" or "Turn off" calls; "" without the toggle
    std::vector<std::string> columns;
    std::vector<std::string> buttons;
  };
  // Contract work adds the Kind column, since only then do owner's and site phones differ. The
  // last heading is blank in both lists.
  const std::vector<std::string> four{"Linked phone", "Linked", "Last seen", ""};
  const std::vector<std::string> five{"Linked phone", "Kind", "Linked", "Last seen", ""};
  const std::vector<Case> cases{
      {"no host", nullptr, false, json::array(), true, false, "", {}, {}},
      {"never joined", {{"enabled", false}, {"linked", false}}, false, json::array(), false, true, "relayJoin", {}, {}},
      // Joined once and switched off: on again is a switch, with no new codes.
      {"joined, off", {{"enabled", false}, {"linked", true}}, true, PHONES, false, true, "relaySetEnabled", {}, {}},
      {"on, shop work", {{"enabled", true}, {"linked", true}}, false, PHONES, false, false, "relaySetEnabled", four,
       {"Link a phone"}},
      {"on, contract work", {{"enabled", true}, {"linked", true}}, true, PHONES, false, false, "relaySetEnabled", five,
       {"Link the owner's phone", "Link a site phone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    contracting(c.contracting);
    // The view gets the phones and a role for p2 in every row, even where neither may show. What
    // is hidden is therefore hidden by the status or the contracting flag and not for want of
    // data.
    const json v = screen({{"loaded", true}, {"status", c.status}, {"phones", c.phones}, {"roles", {{"p2", "site"}}}});
    // v is const, so reading a key that is not there is not allowed. The view has to answer each
    // member read here, with null for what it does not show.
    EXPECT_EQ(v["unavailable"].is_string(), c.unavailable);
    EXPECT_EQ(v["disclosure"].is_object(), c.disclosure);
    if (c.disclosure) {
      ASSERT_EQ(v["disclosure"]["items"].size(), 5u);
      EXPECT_EQ(v["disclosure"]["items"][0]["lead"], "What goes to the phones:");
    }
    // A toggle that is null reads as the empty string, so the row without a host also proves that
    // there is no button to press.
    EXPECT_EQ(v["toggle"].is_object() ? v["toggle"]["action"].get<std::string>() : "", c.action);
    // The last round, the phones and the link buttons only while it is on.
    EXPECT_EQ(v["lastRound"].is_object(), !c.columns.empty());
    EXPECT_EQ(v["phones"].is_object() ? v["phones"]["columns"].get<std::vector<std::string>>() : std::vector<std::string>{},
              c.columns);
    // The labels are compared as an ordered list, so the owner's button has to come before the
    // site one when contract work is on.
    std::vector<std::string> buttons;
    for (const auto& b : v["linkButtons"]) buttons.push_back(b["label"]);
    EXPECT_EQ(buttons, c.buttons);
  }
}

TEST_F(PhoneScreens, ThePhonesTableGivesEachPhoneItsKindDatesAndUnlinkQuestion) {
  contracting(true);
  const json on = {{"enabled", true}, {"linked", true}};
  json v = screen({{"loaded", true}, {"status", on}, {"phones", PHONES}, {"roles", {{"p2", "site"}}}});
  // This refers into v, which is assigned again further down, so rows may be used only until then.
  const json& rows = v["phones"]["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["kind"]["value"], "owner");  // no role yet shows the owner's
  EXPECT_EQ(rows[1]["kind"]["value"], "site");
  EXPECT_EQ(rows[1]["kind"]["label"], "Kind of phone, <b>Site</b>");
  EXPECT_EQ(rows[0]["lastSeen"], "Not yet");
  // Times arrive in UTC and show two hours later: 07:30Z becomes 09:30.
  EXPECT_EQ(rows[1]["lastSeen"], "5 Mar 2026, 09:30");
  EXPECT_EQ(rows[0]["confirm"], "Unlink Tendai? It is cut off at once, and anything waiting for it is deleted.");
  EXPECT_EQ(v["toggle"]["button"], "Turn off");
  EXPECT_TRUE(v["toggle"]["danger"].get<bool>());
  EXPECT_EQ(v["lastRound"]["text"], "Not yet since the till started");

  // An empty list while the relay is on still gives a table, with its empty text and no rows. That
  // differs from a relay switched off, where phones is null.
  v = screen({{"loaded", true}, {"status", on}, {"phones", json::array()}, {"roles", json::object()}});
  EXPECT_EQ(v["phones"]["empty"], "No phones linked yet.");
  EXPECT_TRUE(v["phones"]["rows"].empty());
  const json round = {{"ran", true}, {"at", "2026-03-05T08:04:00.000Z"}, {"phones", 1}, {"taken", {"EST-M000002"}}};
  // The round is put straight into the store's slot. The view takes the last round from the state
  // and not from its arguments, so no round has to run here. 08:04Z then shows as 10:04.
  hosted->setState([&](state::StoreState& s) { s.slots.set(phones::RELAY_LAST, round); });
  EXPECT_EQ(screen({{"loaded", true}, {"status", on}})["lastRound"]["text"], "10:04, 1 phone, took in EST-M000002");
  EXPECT_EQ(hosted->call("relayLastRound", json::array()), round);
}

TEST_F(PhoneScreens, TheLastRoundLineSaysWhatTheRoundDid) {
  struct Case {
    json round;
    const char* shown;
  };
  // An error takes the place of the counts: two phones were reached for in the second case, yet
  // only the time and the error show. Refusals are counted without their reasons, zero phones
  // takes the plural, and empty or absent lists add nothing. 21:59Z is 23:59, still the same day.
  const std::vector<Case> cases{
      {nullptr, "Not yet since the till started"},
      {{{"ran", true}, {"at", "2026-03-05T07:05:00.000Z"}, {"phones", 2}, {"error", "The relay could not be reached."}},
       "09:05: The relay could not be reached."},
      {{{"ran", true}, {"at", "2026-03-05T07:05:00.000Z"}, {"phones", 0}, {"taken", json::array()}}, "09:05, 0 phones"},
      {{{"ran", true},
        {"at", "2026-03-05T21:59:00.000Z"},
        {"phones", 2},
        {"taken", {"EST-M000001", "EST-M000002"}},
        {"refused", {{{"number", nullptr}, {"reason", "x"}}}},
        {"siteTaken", {"SN-000001", "a site note"}},
        {"siteRefused", {{{"ref", "a"}, {"reason", ""}}}}},
       "23:59, 2 phones, took in EST-M000001, EST-M000002, refused 1, site notes SN-000001, a site note, 1 site note "
       "refused"},
      {{{"ran", true}, {"at", "2026-03-05T07:05:00.000Z"}, {"phones", 1}, {"siteRefused", {{{"ref", "a"}}, {{"ref", "b"}}}}},
       "09:05, 1 phone, 2 site notes refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(phones::lastRoundText(c.round), c.shown) << c.round.dump();
}

TEST_F(PhoneScreens, CountdownsShowMinutesAndTwoDigitSeconds) {
  // 299 seconds is 4 minutes and 59 seconds, and 9 is padded to 0:09. A count that has gone below
  // zero, such as -4, stays at 0:00.
  const std::vector<std::pair<std::int64_t, const char*>> cases{{300, "5:00"}, {299, "4:59"}, {61, "1:01"}, {9, "0:09"}, {0, "0:00"}, {-4, "0:00"}};
  for (const auto& [seconds, shown] : cases) EXPECT_EQ(phones::countdownText(seconds), shown) << seconds;
}

TEST_F(PhoneScreens, TheLinkDialogCountsDownByItselfAndStillSeesALatePhone) {
  const auto& st = *hosted->state();
  const json two = PHONES;
  // noted holds the phone ids already known and phones holds the list as it is now. With p1 noted
  // and p1 and p2 listed, p2 is the new phone. An empty newPhone means that the view names none.
  struct Case {
    const char* name;
    json args;
    const char* shows;  // waiting, error, code, lapsed or linked
    const char* newPhone;
  };
  const std::vector<Case> cases{
      {"asking for the code", {{"role", "owner"}}, "waiting", ""},
      {"refused", {{"role", "owner"}, {"error", "The relay could not be reached."}}, "error", ""},
      {"running", {{"role", "owner"}, {"code", "{\"k\":1}"}, {"secondsLeft", 299}, {"noted", {"p1"}}, {"phones", {two[0]}}},
       "code", ""},
      // Run out by its own count, without asking the relay; the polling goes on.
      {"run out", {{"role", "owner"}, {"code", "{\"k\":1}"}, {"secondsLeft", 0}, {"noted", {"p1"}}, {"phones", {two[0]}}},
       "lapsed", ""},
      {"a phone after the count", {{"role", "owner"}, {"code", "{\"k\":1}"}, {"secondsLeft", 0}, {"noted", {"p1"}}, {"phones", two}},
       "lapsed", "p2"},
      {"linked", {{"role", "site"}, {"code", "{\"k\":1}"}, {"secondsLeft", 10}, {"noted", {"p1"}}, {"phones", two}, {"linked", "Yard"}},
       "linked", ""},
  };
  // The five parts exclude one another, so each row has one of them set and the other four null.
  // Polling stops only once a phone is linked, which is how a phone arriving after the count is
  // still found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json v = phones::linkPhoneDialogView(st, c.args);
    // shows is a char pointer, and comparing it with a literal would compare addresses. Wrapping
    // it in std::string compares the text.
    EXPECT_EQ(v["waiting"].is_string(), std::string(c.shows) == "waiting");
    EXPECT_EQ(v["error"].is_string(), std::string(c.shows) == "error");
    EXPECT_EQ(v["code"].is_object(), std::string(c.shows) == "code");
    EXPECT_EQ(v["lapsed"].is_object(), std::string(c.shows) == "lapsed");
    EXPECT_EQ(v["linkedText"].is_string(), std::string(c.shows) == "linked");
    EXPECT_EQ(v["newPhone"].is_object() ? v["newPhone"]["id"].get<std::string>() : "", c.newPhone);
    EXPECT_EQ(v["pollMs"].is_null(), std::string(c.shows) == "linked");
  }
  // The rows are picked by position, here the running case and below the linked one, so a row
  // added in front of them moves these indexes.
  const json running = phones::linkPhoneDialogView(st, cases[2].args);
  EXPECT_EQ(running["title"], "Link a phone");
  EXPECT_EQ(running["code"]["countdown"], "Works once, for 4:59 more. It carries this till's public keys straight to the phone.");
  EXPECT_TRUE(running["code"]["image"].get<std::string>().starts_with("data:image/svg+xml;base64,"));
  const json linked = phones::linkPhoneDialogView(st, cases[5].args);
  EXPECT_EQ(linked["title"], "Link a site phone");
  EXPECT_EQ(linked["linkedText"], "Yard is linked as a site phone. The yard and the notes still out are on their way to it.");
  EXPECT_EQ(linked["footLabel"], "Done");
}

TEST_F(PhoneScreens, TheProfileDialogMovesOnlyOnTheHostsStatus) {
  const auto& st = *hosted->state();
  const json offer = {{"code", "{\"k\":\"kestro.profile-link\"}"},
                      {"urls", {"http://192.168.1.5:47812/p/abc", "http://10.0.0.2:47812/p/abc"}},
                      {"seconds", 300}};
  // The state in args is where the page stands and the state beside it is what the view makes of
  // it. They differ where the host's status overrides the page: served gives taken, and neither
  // active nor served gives lapsed, even with 3 seconds left.
  struct Case {
    const char* name;
    json args;
    const char* state;
    const char* foot;
  };
  const std::vector<Case> cases{
      {"no bridge", {{"state", "nobridge"}}, "nobridge", "Close"},
      {"starting", {{"state", "starting"}}, "starting", "Close"},
      {"showing", {{"state", "showing"}, {"offer", offer}, {"secondsLeft", 125}, {"status", {{"active", true}, {"served", false}}}},
       "showing", "Close"},
      // Served after the dialog's own count ran out: taken all the same.
      {"served late", {{"state", "showing"}, {"offer", offer}, {"secondsLeft", 0}, {"status", {{"active", false}, {"served", true}}}},
       "taken", "Done"},
      {"ended unserved", {{"state", "showing"}, {"offer", offer}, {"secondsLeft", 3}, {"status", {{"active", false}, {"served", false}}}},
       "lapsed", "Close"},
      {"count at 0, still active", {{"state", "showing"}, {"offer", offer}, {"secondsLeft", 0}, {"status", {{"active", true}, {"served", false}}}},
       "showing", "Close"},
      {"failed", {{"state", "failed"}, {"error", "This till is not on a network."}}, "failed", "Close"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json v = phones::phoneLinkDialogView(st, c.args);
    EXPECT_EQ(v["state"], c.state);
    EXPECT_EQ(v["footLabel"], c.foot);
    EXPECT_EQ(v["offer"].is_object(), std::string(c.state) == "showing");
    // Polling goes on only while the offer is showing, and a new code is offered only after a
    // lapse. A count at 0 does not end the offer while the host still calls it active.
    EXPECT_EQ(v["pollMs"].is_null(), std::string(c.state) != "showing");
    EXPECT_EQ(v["newCodeLabel"].is_string(), std::string(c.state) == "lapsed");
  }
  const json showing = phones::phoneLinkDialogView(st, cases[2].args);
  // The addresses are cut back to scheme, host and port, without the path, and joined by two
  // spaces. The 125 seconds below read as 2:05.
  EXPECT_EQ(showing["offer"]["urls"], "http://192.168.1.5:47812  http://10.0.0.2:47812");
  EXPECT_EQ(showing["offer"]["countdown"],
            "Works once, for 2:05 more. The phone checks that what it receives is exactly what this code describes.");
  EXPECT_EQ(phones::phoneLinkDialogView(st, cases[6].args)["error"], "This till is not on a network.");
  EXPECT_TRUE(phones::phoneLinkDialogView(st, cases[0].args)["text"].get<std::string>().starts_with(
      "Showing a code needs Kestro POS installed on this till."));
}

TEST_F(PhoneScreens, TheOfferHandsTheProfileAndTradingNameToTheHost) {
  // The doubled quote is SQL's way of writing one apostrophe, so the stored name is Chipo's
  // Hardware.
  t.db().run("UPDATE business SET trading_name = 'Chipo''s Hardware' WHERE id = 'biz'");
  hosted->reloadContext();
  answers["phone_link_offer"] = {{"code", "c"}, {"urls", json::array()}, {"seconds", 300}};
  answers["phone_link_status"] = {{"active", true}, {"served", false}};
  EXPECT_EQ(hosted->call("phoneLinkOffer", json::array())["seconds"], 300);
  EXPECT_EQ(hosted->call("phoneLinkStatus", json::array())["active"], true);
  hosted->call("phoneLinkStop", json::array());
  // Three actions make three host commands. Fetching the profile is an action inside the store and
  // reaches no host.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].first, "phone_link_offer");
  EXPECT_EQ(calls[0].second, json({{"profile", R"({"business":"x"})"}, {"business", "Chipo's Hardware"}}));
  EXPECT_EQ(calls[2].first, "phone_link_stop");
  // Without a host there is no offer to make: the dialog offers the file instead.
  EXPECT_EQ(store->call("phoneLinkOffer", json::array()), nullptr);
  EXPECT_EQ(store->call("phoneLinkStatus", json::array()), nullptr);
}

}  // namespace
}  // namespace kestro::testing
