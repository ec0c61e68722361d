// The Estimates screen's phone pieces: the line about the till's mailbox from the last round,
// the sentence after an estimate file is taken in, the round's timer that a desk never runs, and
// the profile saved as a file without the installed program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "app/contracting/ui/contracting_module.h"
#include "app/contracting/ui/estimate_phone.h"
#include "app/contracting/ui/estimates_screen.h"
#include "app/data/dates.h"
#include "app/sales/ui/sales_module.h"
#include "app/state/rules.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::testing {
namespace {

using nlohmann::json;

// The bytes are compared exactly at the end of the profile test, so the value is plain text and is
// not parsed here.
constexpr const char* PROFILE = R"({"business":"Chipo's Hardware"})";

// Runs the contracting views and messages on the checkout fixture's store, with the phoneProfile
// action answered by a fixed text. The message tests call plain functions on hand-made JSON. The
// timer and profile tests read the store's state as well.
class EstimatePhone : public CheckoutTest {
 protected:
  // Adds to the base fixture's list, so its own modules stay registered beside sales and
  // contracting.
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, sales::salesModule());
    add(list, contracting::contractingModule());
    return list;
  }
  void testActions(state::ModuleBuilder& m) override {
    // json(PROFILE) makes a JSON string holding the text, not a parsed object, so spacing and key
    // order reach the saved file unchanged.
    const state::ActionHandler profile = [](state::Store&, const json&) { return json(PROFILE); };
    try {
      m.standIn("phoneProfile", profile);
    } catch (const std::logic_error&) {
      using namespace state::rules;
      m.action({"phoneProfile", management(P("estimates")), read()}, profile);
    }
  }
};

// mailboxLine gives no line for a null round or one that did not run. Otherwise it builds the
// sentence from the time, then the error or the numbers taken in and refused.
TEST_F(EstimatePhone, TheMailboxLineSaysWhenTheTillLastLookedAndWhatCameOfIt) {
  struct Case {
    json round;
    std::optional<std::string> shown;
  };
  // The stored time is UTC and the line shows local time, two hours on: 07:05Z reads 09:05. An
  // empty taken list adds no "Took in" sentence, each refusal gets its own sentence, and a refusal
  // with a null number is called "an estimate".
  const std::vector<Case> cases{
      {nullptr, std::nullopt},
      {{{"ran", false}}, std::nullopt},
      {{{"ran", true}, {"at", "2026-03-05T07:05:00.000Z"}, {"phones", 1}, {"taken", json::array()}},
       "From the owner's phones: this till last checked its mailbox at 09:05."},
      {{{"ran", true}, {"at", "2026-03-05T07:05:00.000Z"}, {"error", "The relay could not be reached."}},
       "From the owner's phones: this till last checked its mailbox at 09:05, and could not reach it (The relay could "
       "not be reached.)."},
      {{{"ran", true},
        {"at", "2026-03-05T07:05:00.000Z"},
        {"taken", {"EST-M000003", "EST-M000004"}},
        {"refused", {{{"number", "EST-M000001"}, {"reason", "Its totals do not add up."}}, {{"number", nullptr}, {"reason", "It is cut short."}}}}},
       "From the owner's phones: this till last checked its mailbox at 09:05. Took in EST-M000003, EST-M000004. "
       "Refused EST-M000001: Its totals do not add up. The phone has been told why. Refused an estimate: It is cut "
       "short. The phone has been told why."},
  };
  for (const auto& c : cases) EXPECT_EQ(contracting::mailboxLine(c.round), c.shown) << c.round.dump();
}

TEST_F(EstimatePhone, TheSentenceAfterAFileNamesTheCustomerAndOneAddedToCustomers) {
  const json named = {{"ok", true}, {"estimate", {{"number", "EST-M000002"}, {"customer_name", "Tendai Moyo"}}}};
  EXPECT_EQ(contracting::phoneEstimateTakenMessage(named),
            "EST-M000002 for Tendai Moyo is in the list below. Accept it here to start the project, or recall it at the till.");
  // A copy with one key added, so the difference between the two sentences can come from
  // customerAdded alone.
  json added = named;
  added["customerAdded"] = true;
  EXPECT_EQ(contracting::phoneEstimateTakenMessage(added),
            "EST-M000002 for Tendai Moyo is in the list below, and Tendai Moyo has been added to Customers. Accept it "
            "here to start the project, or recall it at the till.");
  // A null customer name must still give a readable sentence, not an empty gap or a type error.
  EXPECT_EQ(contracting::phoneEstimateTakenMessage({{"ok", true}, {"estimate", {{"number", "EST-M000005"}, {"customer_name", nullptr}}}}),
            "EST-M000005 for no named customer is in the list below. Accept it here to start the project, or recall it "
            "at the till.");
}

// The interval is in milliseconds, so 60000 is one minute. A null interval is how the view says
// there is no timer to run.
TEST_F(EstimatePhone, TheRoundRunsEveryMinuteWhileOpenButNeverAtADesk) {
  EXPECT_EQ(contracting::relayTimerView(*store->state(), json::object())["ms"], 60000);
  // The role is read from the state at each call, so the same view with the same arguments changes
  // its answer after this.
  store->setState([](state::StoreState& s) { s.installRole = "desk"; });
  EXPECT_TRUE(contracting::relayTimerView(*store->state(), json::object())["ms"].is_null());
}

TEST_F(EstimatePhone, TheProfileFileIsTheProfileUnderTodaysName) {
  logIn(*store, "manager");
  const json saved = store->call("savePhoneProfile", json::array());
  // This has to stop the test on failure: the lines below index into a const json, where a missing
  // key is undefined behaviour in nlohmann::json.
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  // Worked out from the fixture's clock, so the expected file name does not depend on the day the
  // tests run.
  const std::string day = data::todayLocal(clock);
  const json& file = saved["save"]["download"];
  EXPECT_EQ(file["fileName"], "Kestro profile for the phone, " + day + ".json");
  EXPECT_EQ(file["mimeType"], "application/json");
  EXPECT_EQ(base::decodeBase64(file["base64"].get<std::string>()), PROFILE);
  // The message is checked at both ends, which leaves the place the file was saved to open between
  // them.
  EXPECT_TRUE(saved["message"].get<std::string>().starts_with("The profile for the phone saved to "));
  EXPECT_TRUE(saved["message"].get<std::string>().ends_with(
      " Send it to the phone by WhatsApp or USB, and open it in Kestro Launcher under Estimates, Business profile. Do "
      "it again whenever prices or banking details change."));
  // Without relayLast in the arguments the mailbox line is null. The second call passes a round
  // and gets the same sentence that mailboxLine builds.
  json v = contracting::estimatesScreenView(*store->state(), json::object());
  EXPECT_EQ(v["phones"]["copyProfileLabel"], "Copy profile for the phone");
  EXPECT_EQ(v["phones"]["openEstimateLabel"], "Open an estimate from the phone");
  EXPECT_TRUE(v["phones"]["mailbox"].is_null());
  v = contracting::estimatesScreenView(*store->state(),
                                       {{"relayLast", {{"ran", true}, {"at", "2026-03-05T07:05:00.000Z"}, {"taken", {"EST-M1-000001"}}}}});
  EXPECT_EQ(v["phones"]["mailbox"], "From the owner's phones: this till last checked its mailbox at 09:05. Took in EST-M1-000001.");
}

}  // namespace
}  // namespace kestro::testing
