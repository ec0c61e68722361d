// The Mobile Money screen's view, and the mobile-money actions where no EcoCash is reached (the
// preview, a till still starting, a person without `settings`).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/sales/ui/sales_module.h"
#include "app/sales/mobile_money.h"
#include "app/sales/ui/mobile_money_actions.h"
#include "app/sales/ui/mobile_money_screen.h"
#include "tests/sales/checkout_fixture.h"

namespace kestro::sales {
namespace mobile_screen {

using nlohmann::json;

// Checks the Mobile Money settings and review views by passing json straight in, then runs the
// store's mobile money actions with no EcoCash behind them. The view tests need no store: status,
// form, typed credentials and last results are all arguments. The preview test is one long
// sequence on a single store, where refused saves must leave nothing behind, and where the saved
// config, the cashier's log-in and the ready flag each change the state for the calls after them.
TEST(MobileMoneyScreen, StillNeededShrinksAsTheFormFillsAndTheNumberIsShownAsSent) {
  const json status{{"config", {{"environment", "sandbox"}, {"currencies", json::array()}, {"enabled", false}}},
                    {"credentialsPresent", false},
                    {"credentialsProtected", false},
                    {"protectionAvailable", true},
                    {"transportAvailable", true}};
  json v = mobileMoneyScreenView({}, {{"status", status}});
  // With nothing filled in, six needs are open. The next call supplies merchant code, merchant
  // number, a currency, username and password, which leaves just the PIN.
  EXPECT_EQ(v["switch"]["problems"].size(), 6u);
  EXPECT_FALSE(v["switch"]["enableAllowed"]);
  EXPECT_TRUE(v["protectionWarning"].is_null());
  EXPECT_TRUE(v["removeLabel"].is_null());
  v = mobileMoneyScreenView({}, {{"status", status},
                                 {"form", {{"merchantCode", "MC1"}, {"merchantNumber", "0771000042"}, {"currencies", {"USD"}}}},
                                 {"typed", {{"username", "u"}, {"password", "p"}}},
                                 {"number", "0771234567"}});
  EXPECT_EQ(v["switch"]["problems"], json::array({"Merchant PIN is needed."}));
  // The leading 0 gives way to 263, and the spaced form beside it is for reading.
  EXPECT_EQ(v["check"]["output"], "263771234567  (+263 77 123 4567)");
  v = mobileMoneyScreenView({}, {{"status", status}, {"number", "12"}, {"form", {{"environment", "live"}}}});
  EXPECT_EQ(v["check"]["output"], "Not a Zimbabwean mobile number");
  EXPECT_EQ(v["account"]["baseUrlNote"],
            "EcoCash issues this when your application is approved for production. Without it this till cannot take "
            "live payments, and will not quietly send them to the sandbox instead.");

  json stored = status;
  // Credentials present while credentialsProtected is still false give the "NOT encrypted" note.
  // With protectionAvailable off as well, the view warns and saving is disabled.
  stored["credentialsPresent"] = true;
  stored["protectionAvailable"] = false;
  v = mobileMoneyScreenView({}, {{"status", stored}});
  EXPECT_EQ(v["credentials"]["storedNote"], "Credentials are stored but NOT encrypted. Enter them again on the installed app.");
  EXPECT_EQ(v["credentials"]["fields"][0]["placeholder"], "Stored. Leave blank to keep it.");
  EXPECT_EQ(v["protectionWarning"], std::string(CANNOT_PROTECT_CREDENTIAL));
  EXPECT_FALSE(v["saveEnabled"]);
}

TEST(MobileMoneyScreen, PaymentsToReviewSaysWhatIsOutstanding) {
  EXPECT_EQ(paymentsToReviewView(json{{"orphaned", json::array()}, {"unresolved", json::array()}}, nullptr, nullptr)["nothing"],
            "Nothing outstanding. Every EcoCash payment has either settled against a sale or been accounted for.");
  // The extra brace level makes an array holding one object; with one level fewer the list would
  // become a plain object.
  const json review{{"orphaned", {{{"id", "p1"}, {"msisdn", "263771234567"}, {"amount", 2000}, {"currency", "USD"},
                                   {"providerRef", nullptr}, {"createdAt", "2026-03-05T08:00:00.000Z"}}}},
                    {"unresolved", {{{"id", "p2"}, {"msisdn", "263771234567"}, {"amount", 150}, {"currency", "ZWG"},
                                     {"state", "unknown"}, {"attempts", 3}, {"createdAt", "2026-03-05T08:00:00.000Z"}}}}};
  const json v = paymentsToReviewView(review, json{{"checked", 2}, {"resolved", 1}},
                                      json{{"outcome", {{"state", "confirmed"}}}, {"amountMinor", 2000}, {"currency", "USD"}});
  EXPECT_TRUE(v["nothing"].is_null());
  EXPECT_EQ(v["orphaned"]["rows"][0]["amount"], "USD 20.00");
  EXPECT_EQ(v["orphaned"]["rows"][0]["reference"], "none");
  EXPECT_EQ(v["orphaned"]["rows"][0]["number"], "+263 77 123 4567");
  // The stored 08:00 UTC is shown two hours later, as 10:00.
  EXPECT_EQ(v["orphaned"]["rows"][0]["when"], "5 Mar 2026 10:00");
  EXPECT_EQ(v["unresolved"]["rows"][0]["tries"], 3);
  EXPECT_EQ(v["checkedText"], "Checked 2, 1 now settled.");
  EXPECT_EQ(v["refundText"], "Refunded USD 20.00.");
  // A check that had nothing to look at gets its own sentence in place of a "Checked 0" count.
  EXPECT_EQ(paymentsToReviewView(review, json{{"checked", 0}, {"resolved", 0}}, nullptr)["checkedText"],
            "Nothing was waiting to be checked.");
}

class MobileMoneyPreview : public testing::CheckoutTest {
 protected:
  std::vector<const state::Module*> modules() override {
    auto list = CheckoutTest::modules();
    add(list, sales::salesModule());
    return list;
  }
  // Returns the exception's text, or an empty string when the call went through, so comparing with
  // "" tells refused from accepted.
  std::string failureOf(const std::string& action, const json& args) {
    try {
      store->call(action, args);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(MobileMoneyPreview, ThePreviewStoresNoCredentialAndReachesNoEcoCash) {
  logIn(*store, "owner");
  const json config{{"merchantCode", "MC1"}, {"merchantNumber", "0771000042"}, {"currencies", {"USD"}}};
  EXPECT_EQ(failureOf("saveMobileMoneyConfig", json::array({config, json{{"username", "u"}, {"password", "p"}, {"merchantPin", "1"}}})),
            std::string(CANNOT_PROTECT_CREDENTIAL));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM mobile_money_config WHERE credentials IS NOT NULL"), 0);
  // Switching on with something still needed is refused, whatever the page allowed.
  json on = config;
  on["enabled"] = true;
  // With null for the credentials, username, password and PIN are all missing, yet the sentence
  // names just the username.
  EXPECT_EQ(failureOf("saveMobileMoneyConfig", json::array({on, nullptr})),
            "Still needed before this can be switched on: API username is needed.");
  store->call("saveMobileMoneyConfig", json::array({config, nullptr}));
  // The config names no environment and is saved as sandbox. A count of 1 also shows that the two
  // refused saves left no such entry.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM audit_log WHERE detail = 'EcoCash settings saved (sandbox)'"), 1);
  EXPECT_EQ(store->call("mobileMoneyStatus")["config"]["merchantCode"], "MC1");
  // Saving the merchant details is not enough: with no credentials stored, the till still answers
  // that it is not set up.
  EXPECT_EQ(store->call("ecocashAvailability", json::array({"USD"}))["reason"], "EcoCash has not been set up on this till.");
  EXPECT_EQ(failureOf("payWithEcocash", json::array({json{{"msisdn", "0771234567"}, {"amountMinor", 100}, {"currency", "USD"}}})),
            "EcoCash has not been set up on this till.");
  // The same call with a bad number gets the number's message, so the number is checked before the
  // set-up.
  EXPECT_EQ(failureOf("payWithEcocash", json::array({json{{"msisdn", "12"}, {"amountMinor", 100}, {"currency", "USD"}}})),
            "That is not a Zimbabwean mobile number.");
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(store->call("followUpMobilePayments"), (json{{"checked", 0}, {"resolved", 0}}));

  // The screen's actions are for a person with `settings` only.
  logIn(*store, "cashier");
  EXPECT_NE(failureOf("mobileMoneyReview", json::array()), "");
  EXPECT_NE(failureOf("clearMobileMoneyCredentials", json::array()), "");

  // Before start-up.
  store->setState([](state::StoreState& s) { s.ready = false; });
  // The ready flag outranks set-up: the same question was answered with "not been set up" while
  // the store was ready.
  EXPECT_EQ(store->call("ecocashAvailability", json::array({"USD"}))["reason"], "The till is still starting up.");
  // Totals answer with a count of 0 here and do not throw.
  EXPECT_EQ(store->call("ecocashTotalsSince", json::array({"2026-01-01"}))["count"], 0);
}

}  // namespace mobile_screen
}  // namespace kestro::sales
