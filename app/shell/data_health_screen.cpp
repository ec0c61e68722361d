/*
 * Turns the findings of the data health checks into the JSON the screen shows, with its wording,
 * counts and buttons already decided. dataHealthScreenView takes the store state, has
 * dataHealthFor produce the findings for today, and passes them to dataHealthView with the base
 * currency and whether the current staff member holds the accounting permission. dataHealthView
 * reads nothing but its arguments, and without findings it still answers the fixed texts.
 */
#include "app/shell/data_health_screen.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/books/signoffs.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/shell/actions_data_health.h"

namespace kestro::shell {

using nlohmann::json;

namespace {

// Limits the rows listed for each check, while the counts still cover every item: 30 items give 25
// rows and "and 5 more."
constexpr std::size_t ROWS_SHOWN = 25;

std::string stateText(const std::string& state) {
  if (state == "fixable") return "Can be put right";
  if (state == "attention") return "Needs a person";
  return "Nothing found";
}

// A ledger that is not an object was not checked, which is kept apart from one that disagrees. An
// object without "agrees" counts as out.
std::string ledgerText(const json& agreement, const char* people, const char* control, const std::string& base) {
  std::string text = std::string(people) + " ";
  if (!agreement.is_object()) return text + "were not checked";
  if (agreement.value("agrees", false)) return text + "agree with " + control;
  const std::int64_t difference = agreement.value("differenceMinor", std::int64_t{0});
  // The sign is dropped, so the sentence gives the size of the gap but not which side is larger:
  // -1250 and 1250 read the same.
  return text + "are out from " + control + " by " + data::formatMoney(std::llabs(difference), base);
}

}  // namespace

json dataHealthView(const json& health, const std::string& baseCurrency, bool mayBreakSignOffs) {
  json v{{"heading", "Data Health"},
         {"intro",
          "Looks for what earlier versions of Kestro POS left wrong in this shop's records, and puts right what can "
          "safely be put right. Nothing a customer or ZIMRA already holds is changed."},
         {"checkAgain", "Check again"},
         {"checking", "Checking."},
         {"nothingChanged", "Nothing was changed."},
         {"chooseCustomer", "Choose the customer"},
         {"putOnAccount", "Put on their account"}};
  // Empty lists and nulls keep the same keys as a full answer, so the page can read them before
  // the checks have run.
  if (!health.is_object()) {
    v["checks"] = json::array();
    v["summary"] = nullptr;
    v["ledgers"] = nullptr;
    v["customers"] = json::array();
    return v;
  }
  std::int64_t found = 0;
  json checks = json::array();
  for (const json& c : health["checks"]) {
    const std::string state = c.value("state", std::string("ok"));
    if (state != "ok") ++found;
    const json& items = c["items"];
    std::string status = stateText(state);
    if (!items.empty()) status += ", " + std::to_string(items.size());
    bool reachesSignOff = false;
    // Goes through all the items, not just the rows shown, so a signed-off item in 26th place
    // still brings up the confirm button. The is_string test comes first because get would throw
    // on a null blockedBy.
    for (const json& item : items) {
      reachesSignOff = reachesSignOff || (item["blockedBy"].is_string() &&
                                          item["blockedBy"].get<std::string>().ends_with(books::SIGN_OFF_REFUSAL_ENDING));
    }
    json rows = json::array();
    for (std::size_t i = 0; i < items.size() && i < ROWS_SHOWN; ++i) {
      const json& item = items[i];
      rows.push_back(json{{"id", item["id"]},
                          {"label", item["label"]},
                          {"detail", item["detail"]},
                          {"blockedBy", item["blockedBy"]},
                          {"blocked", !item["blockedBy"].is_null()}});
    }
    // This check is put right sale by sale, so when fixable it sets perSale and gets no fixButton
    // for the whole check.
    const bool perSale = c["id"] == "sale_customer";
    json out{{"id", c["id"]},
             {"title", c["title"]},
             {"state", state},
             {"stateText", status},
             {"why", c["why"]},
             {"rows", std::move(rows)},
             {"more", items.size() > ROWS_SHOWN ? json("and " + std::to_string(items.size() - ROWS_SHOWN) + " more.")
                                                : json(nullptr)},
             {"guidance", c["guidance"]},
             {"perSale", perSale && state == "fixable"},
             {"fixButton", !perSale && state == "fixable" && c["fixLabel"].is_string() ? c["fixLabel"] : json(nullptr)},
             // Sent as the fix with the confirm, which puts right the rest as well.
             {"confirmSignedOffButton",
              reachesSignOff && mayBreakSignOffs ? json(books::CONFIRM_SIGNED_OFF_LABEL) : json(nullptr)}};
    checks.push_back(std::move(out));
  }
  v["checks"] = std::move(checks);
  // A ledger out from its control account is something found too, though no check names it.
  auto outFromControl = [&](const char* key) {
    // An unchecked ledger does not count as out here, matching the "were not checked" wording of
    // ledgerText.
    return health.contains(key) && health[key].is_object() && !health[key].value("agrees", false);
  };
  const bool ledgersOut = outFromControl("debtors") || outFromControl("creditors");
  if (found == 0) {
    v["summary"] = ledgersOut ? std::string("No check found anything, but an account ledger is out from the books, below.")
                              : std::string("Nothing wrong was found.");
  } else {
    // Counts checks, not items: one check with 40 items is still "1 check found something."
    v["summary"] = std::to_string(found) + (found == 1 ? " check found something." : " checks found something.");
  }
  v["ledgers"] = ledgerText(health["debtors"], "Customer accounts", "Trade Receivables", baseCurrency) + ". " +
                 ledgerText(health["creditors"], "Supplier accounts", "Trade Payables", baseCurrency) + ".";
  v["customers"] = health["customers"];
  return v;
}

json dataHealthScreenView(const state::StoreState& st, const json& args) {
  // Held by reference and tested before use, since a store may have no business loaded; amounts
  // are then shown in USD.
  const auto& business = st.loaded().business;
  // The page asks for the texts alone first, to say "Checking." while the checks run.
  if (args.is_object() && args.value("textsOnly", false)) return dataHealthView(nullptr, "USD");
  return dataHealthView(dataHealthFor(st, data::todayLocal(st.clock())), business ? business->baseCurrency : "USD",
                        data::hasPermission(st.currentStaff, "accounting"));
}

}  // namespace kestro::shell
