/*
 * Builds everything the Mobile Money page shows as one JSON object, from the answers and typed
 * values handed in as arguments. The settings come from the form being edited, or from the stored
 * ones when there is no form, and are normalised into a config. That config feeds the list of
 * setup problems, the availability check and the form sent back. Payments needing attention are
 * drawn by `paymentsToReviewView`, which also stands alone. Missing or wrongly typed arguments
 * fall back to empty, false or zero, so the page can be drawn before its data has arrived.
 */
#include "app/sales/ui/mobile_money_screen.h"

#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>

#include "app/sales/mobile_money.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "base/clock.h"

namespace kestro::sales {

using nlohmann::json;

namespace {

// The three readers take any JSON value, null included, and never throw on a missing key or an
// unexpected type. Empty text therefore means absent, blank or not a string alike.
std::string screenText(const json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool screenFlag(const json& j, const char* key) {
  if (!j.is_object()) return false;
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Only JSON integers count. An amount that arrives as 450.0 is a floating-point number and reads
// as 0.
std::int64_t screenWhole(const json& j, const char* key) {
  if (!j.is_object()) return 0;
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// The form as typed, else the stored settings.
MobileMoneyConfig configOf(const json& form) {
  MobileMoneyConfig c;
  // Anything but the exact word "live" becomes sandbox, so a missing or misspelt environment
  // cannot select real payments.
  c.environment = screenText(form, "environment") == "live" ? "live" : "sandbox";
  c.merchantCode = screenText(form, "merchantCode");
  c.merchantNumber = screenText(form, "merchantNumber");
  c.merchantName = screenText(form, "merchantName");
  c.baseUrl = screenText(form, "baseUrl");
  // Unknown currency codes are dropped and the order given is kept. The order matters, since the
  // availability check below uses the first one.
  if (form.is_object() && form.contains("currencies") && form["currencies"].is_array()) {
    for (const auto& cur : form["currencies"]) {
      if (cur.is_string() && data::isCurrency(cur.get<std::string>())) c.currencies.push_back(cur.get<std::string>());
    }
  }
  c.enabled = screenFlag(form, "enabled");
  return c;
}

// Sends back the normalised config rather than the raw form, so the page sees the environment and
// currencies that the checks were made with.
json formJson(const MobileMoneyConfig& c) {
  return json{{"environment", c.environment}, {"merchantCode", c.merchantCode}, {"merchantNumber", c.merchantNumber},
              {"merchantName", c.merchantName}, {"baseUrl", c.baseUrl},       {"currencies", c.currencies},
              {"enabled", c.enabled}};
}

// An instant that does not parse is shown as it came instead of losing the row's time. The hours
// and minutes are in the machine's local zone, and the buffer of 8 has room for "14:05" and its
// terminator.
std::string whenText(const std::string& instant) {
  const auto ms = base::instantMillis(instant);
  if (!ms) return instant;
  const std::time_t seconds = static_cast<std::time_t>(*ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char clock[8];
  std::strftime(clock, sizeof clock, "%H:%M", &local);
  return data::formatDate(instant) + " " + clock;
}

std::string amountOf(const json& p) {
  return screenText(p, "currency") + " " + data::formatMinor(screenWhole(p, "amount"));
}

}  // namespace

// Each of the three arguments may be null, and each drives its own part of the view: the two
// lists, the result of "Check now" and the result of a refund. Parts with nothing to show are null
// rather than empty, so the page can leave them out.
json paymentsToReviewView(const json& review, const json& checked, const json& refunded) {
  // A named value, so both arms of the conditionals below are const lvalues and the references
  // bind to the review's own arrays without copying them. A list that is absent or not an array
  // counts as empty.
  const json none = json::array();
  const json& orphaned = review.is_object() && review.contains("orphaned") && review["orphaned"].is_array()
                             ? review["orphaned"]
                             : none;
  const json& unresolved = review.is_object() && review.contains("unresolved") && review["unresolved"].is_array()
                               ? review["unresolved"]
                               : none;
  json view{{"heading", "Payments to review"}, {"checkNowLabel", "Check now"}};
  view["nothing"] = orphaned.empty() && unresolved.empty()
                        ? json("Nothing outstanding. Every EcoCash payment has either settled against a sale or been "
                               "accounted for.")
                        : json(nullptr);
  json rows = json::array();
  for (const auto& p : orphaned) {
    const std::string ref = screenText(p, "providerRef");
    // `id` and `amountMinor` are the two values a refund is asked for with, so the number travels
    // beside the formatted text and the page need not parse "USD 4.50" back into 450.
    rows.push_back({{"id", screenText(p, "id")},
                    {"when", whenText(screenText(p, "createdAt"))},
                    {"number", formatZimMobile(screenText(p, "msisdn"))},
                    {"amount", amountOf(p)},
                    {"reference", ref.empty() ? "none" : ref},
                    {"amountMinor", screenWhole(p, "amount")}});
  }
  view["orphaned"] = orphaned.empty()
                         ? json(nullptr)
                         : json{{"title", "Money received with no sale against it."},
                                {"explain",
                                 "This happens when a cashier stopped waiting and took another payment, and the EcoCash "
                                 "payment arrived afterwards. The customer has most likely paid twice. Refund it, or "
                                 "mark it as accounted for if you have already settled with them."},
                                {"columns", {"When", "Number", "Amount", "EcoCash ref"}},
                                {"refundLabel", "Refund"},
                                {"accountLabel", "Accounted for"},
                                {"rows", rows}};
  json waiting = json::array();
  // These rows carry no `amountMinor` and their section no action labels, because a payment
  // without a final answer is only shown here, with its state and number of tries.
  for (const auto& p : unresolved) {
    waiting.push_back({{"id", screenText(p, "id")},
                       {"when", whenText(screenText(p, "createdAt"))},
                       {"number", formatZimMobile(screenText(p, "msisdn"))},
                       {"amount", amountOf(p)},
                       {"state", screenText(p, "state")},
                       {"tries", screenWhole(p, "attempts")}});
  }
  view["unresolved"] = unresolved.empty()
                           ? json(nullptr)
                           : json{{"title",
                                   "Still waiting on an answer from EcoCash. These are checked automatically; nothing "
                                   "has been charged to any sale, and none of them counts as a failed payment."},
                                  {"columns", {"When", "Number", "Amount", "State", "Tries"}},
                                  {"rows", waiting}};
  json checkedText = nullptr;
  // Stays null until a follow-up has answered. With 3 checked and 2 resolved it reads "Checked 3,
  // 2 now settled."; with none checked it says that nothing was waiting.
  if (checked.is_object()) {
    const auto n = screenWhole(checked, "checked");
    checkedText = n == 0 ? json("Nothing was waiting to be checked.")
                         : json("Checked " + std::to_string(n) + ", " + std::to_string(screenWhole(checked, "resolved")) +
                                " now settled.");
  }
  view["checkedText"] = checkedText;
  json refundText = nullptr;
  // The state and message are read from `outcome`, but the currency and amount from `refunded`
  // itself, so whoever passes the answer on must put those two beside the outcome. Any state other
  // than "confirmed" shows the outcome's message and claims no refund.
  if (refunded.is_object() && refunded.contains("outcome") && refunded["outcome"].is_object()) {
    const json& o = refunded["outcome"];
    refundText = screenText(o, "state") == "confirmed"
                     ? json("Refunded " + screenText(refunded, "currency") + " " +
                            data::formatMinor(screenWhole(refunded, "amountMinor")) + ".")
                     : json(screenText(o, "message"));
  }
  view["refundText"] = refundText;
  return view;
}

// The state parameter is unnamed because nothing is read from it: the same arguments give the same
// screen, apart from the local time zone used for payment times.
json mobileMoneyScreenView(const state::StoreState&, const json& args) {
  // The conditional yields a temporary in either case, and binding it to a const reference keeps
  // it alive to the end of the function. The `contains` test must come first, since indexing a
  // const JSON object with a missing key is undefined in this library.
  const json& status = args.is_object() && args.contains("status") ? args["status"] : json();
  // A form, even a half-filled one, replaces the stored settings as a whole. A field missing from
  // it reads as blank and is not filled in from the stored config.
  const json& given = args.is_object() && args.contains("form") && args["form"].is_object()
                          ? args["form"]
                          : (status.is_object() && status.contains("config") ? status["config"] : json());
  const MobileMoneyConfig config = configOf(given);
  const json& typed = args.is_object() && args.contains("typed") ? args["typed"] : json();
  // The typed credentials serve only the setup check and the presence test below; neither `form`
  // nor `fields` hands them back.
  const MobileMoneyCredentialsTyped t{screenText(typed, "username"), screenText(typed, "password"),
                                      screenText(typed, "merchantPin")};
  // Without a status these flags are all false, so the screen then shows the protection warning
  // and keeps saving disabled.
  const bool stored = screenFlag(status, "credentialsPresent");
  const bool protectedStored = screenFlag(status, "credentialsProtected");
  const bool protection = screenFlag(status, "protectionAvailable");
  const bool live = config.environment == "live";

  json fields = json::array();
  // The keys are the names under which the typed values are read above, so a renamed key has to
  // change in both places. The placeholder tells only that credentials are stored, never what they
  // are.
  const struct {
    const char* key;
    const char* label;
    const char* hint;
  } credentialFields[] = {{"username", "API username", "From the Authentication page of the developer portal."},
                          {"password", "API password", "Issued with the username. Regenerate it there if it is ever exposed."},
                          {"merchantPin", "Merchant PIN", "The PIN for your own EcoCash merchant account."}};
  for (const auto& f : credentialFields) {
    fields.push_back({{"key", f.key},
                      {"label", f.label},
                      {"hint", f.hint},
                      {"placeholder", stored ? json("Stored. Leave blank to keep it.") : json(nullptr)}});
  }

  // Judged on the settings as they are being edited, so the list shrinks as the person types.
  // Stored credentials are passed along because their fields are normally left blank.
  const auto problems = mobileMoneySetupProblems(config, t, stored);
  EcocashAvailabilityInput in;
  in.config = config;
  // A typed username and password are enough here; the merchant PIN is not part of this test.
  in.credentialsPresent = stored || (!t.username.empty() && !t.password.empty());
  // Availability is asked for one currency only, the first selected, with USD standing in when
  // none is. With USD and ZWG selected in that order, the answer shown is the one for USD.
  in.currency = config.currencies.empty() ? std::string("USD") : config.currencies.front();
  // Counts as online unless the page says false outright, so leaving the argument out does not
  // report the till as offline.
  in.online = !(args.is_object() && args.contains("online") && args["online"].is_boolean()) || args["online"].get<bool>();
  in.transportAvailable = screenFlag(status, "transportAvailable");
  const Availability av = ecocashAvailable(in);

  const std::string number = args.is_object() ? screenText(args, "number") : "";
  json numberOut = nullptr;
  // Null until something is typed, so an untouched box is not called a wrong number. A number that
  // reads is shown twice, as it will be sent and in brackets as formatted for reading.
  if (!number.empty()) {
    const auto n = normaliseZimMobile(number);
    numberOut = n ? json(*n + "  (" + formatZimMobile(*n) + ")") : json("Not a Zimbabwean mobile number");
  }

  json currencies = json::array();
  // Walks all the currencies the program knows, not just the chosen ones, so those not selected
  // appear as well and can be ticked.
  for (auto c : data::CURRENCIES) {
    currencies.push_back({{"currency", c},
                          {"selected", std::find(config.currencies.begin(), config.currencies.end(), c) !=
                                           config.currencies.end()}});
  }

  // Two switches are gated separately: `enableAllowed` needs an empty problem list, while
  // `saveEnabled` depends only on whether credentials can be protected, so incomplete settings can
  // still be saved. The availability reason appears only once EcoCash is enabled and still cannot
  // be offered; before that, the problem list explains what is needed.
  return json{
      {"title", "Mobile Money"},
      {"intro",
       "Connect your own EcoCash merchant account so the till can confirm a mobile money payment instead of taking the "
       "cashier's word for it. Payments settle directly into your EcoCash merchant wallet. Kestro never handles your "
       "money and never sees these credentials."},
      {"protectionWarning", protection ? json(nullptr) : json(std::string(CANNOT_PROTECT_CREDENTIAL))},
      {"form", formJson(config)},
      {"account",
       {{"heading", "Your merchant account"},
        {"merchantCodeLabel", "Merchant code"},
        {"merchantNumberLabel", "Merchant number"},
        {"merchantNameLabel", "Merchant name"},
        {"note",
         "These three come from your own EcoCash merchant account and are not secret, so they are shown in the clear. "
         "You need to be able to read them back and check them against your paperwork."},
        {"environmentLabel", "Environment"},
        {"environments",
         {{{"value", "sandbox"}, {"label", "Sandbox (testing, no real money)"}},
          {{"value", "live"}, {"label", "Live (real payments)"}}}},
        {"environmentNote",
         "Leave this on Sandbox until you have tested with EcoCash. A till set to Sandbox takes no real money, so a "
         "sale that looks paid has not been."},
        {"live", live},
        {"baseUrlLabel", "Live EcoCash address"},
        {"baseUrlPlaceholder", "https://"},
        {"baseUrlNote",
         config.baseUrl.empty()
             ? "EcoCash issues this when your application is approved for production. Without it this till cannot "
               "take live payments, and will not quietly send them to the sandbox instead."
             : "Given to you by EcoCash at production onboarding. Only change it if they tell you to."},
        {"currenciesLabel", "Currencies this account can accept"},
        {"currencies", currencies},
        {"currenciesNote",
         "EcoCash is only offered at the till for an invoice in one of these. Getting this wrong means a request that "
         "fails with a customer standing at the counter."}}},
      {"credentials",
       {{"heading", "Credentials"},
        {"note",
         "These are encrypted on this machine and stay on this till. They are deliberately left out of backups, because "
         "a backup is meant to leave the premises and a payment credential should not. If you move to a new machine, "
         "enter them again there."},
        {"storedNote", !stored ? json(nullptr)
                       : protectedStored
                           ? json("Credentials are stored and encrypted.")
                           : json("Credentials are stored but NOT encrypted. Enter them again on the installed app.")},
        {"fields", fields},
        {"footNote",
         "The exact fields EcoCash requires are confirmed during sandbox onboarding. Leave any that your portal "
         "application does not use blank."}}},
      {"switch",
       {{"heading", "Switch it on"},
        {"enableLabel", "Offer EcoCash at the till"},
        {"enableAllowed", problems.empty()},
        {"problemsHeading", problems.empty() ? json(nullptr) : json("Still needed before this can be switched on:")},
        {"problems", problems},
        {"availability", config.enabled && !av.ok && av.reason ? json(*av.reason) : json(nullptr)},
        {"note",
         "Whatever this is set to, a cashier can always record an EcoCash payment by hand. Switching this off removes "
         "the automatic confirmation, never the ability to take the money."}}},
      {"check",
       {{"heading", "Check a phone number"},
        {"intro",
         "Customers read their number out three different ways. This shows how the till will send whatever they say, "
         "so you can see it lands on the right phone."},
        {"inputLabel", "Number as the customer says it"},
        {"outputLabel", "What EcoCash will be sent"},
        {"output", numberOut}}},
      {"saveLabel", "Save settings"},
      {"saveEnabled", protection},
      {"removeLabel", stored ? json("Remove credentials") : json(nullptr)},
      {"savedText", screenFlag(args, "saved") ? json("Saved") : json(nullptr)},
      {"removedText", screenFlag(args, "removed") ? json("Credentials removed. EcoCash is switched off.") : json(nullptr)},
      {"review", paymentsToReviewView(args.is_object() && args.contains("review") ? args["review"] : json(),
                                      args.is_object() && args.contains("checked") ? args["checked"] : json(),
                                      args.is_object() && args.contains("refunded") ? args["refunded"] : json())}};
}

}  // namespace kestro::sales
