// The Exchange Rates and Currency Revaluation screens: the pair fixed by the base currency, the
// rates recorded with their state, and the preview of restating foreign balances at the rate
// in force on the chosen day.
#include <cstdlib>

#include "app/books/fx_rates.h"
#include "app/books/revaluation.h"
#include "app/books/signoffs.h"
#include "app/books/ui/books_screens.h"
#include "app/books/ui/screen_support.h"
#include "app/data/core_repository.h"
#include "app/data/money.h"
#include "app/data/rates.h"
#include "app/data/permissions.h"
#include "base/text.h"

namespace kestro::books::screens {

using nlohmann::json;

namespace {

// The currency held beside the base: ZWG beside USD, USD beside anything else.
std::string otherCurrencyOf(const std::string& base) { return base == "USD" ? "ZWG" : "USD"; }

// Turns one recorded rate into a table row. The tests run in order, so a rate that is both locked
// and still open reads "Locked", not "Current"; the end date is read only once it is known to be
// there.
json rateRow(const ListedFxRate& r) {
  const data::FxRate& f = r.rate;
  json status;
  if (r.locked) {
    status = {{"text", "Locked"},
              {"tone", "muted"},
              {"tooltip", "A completed sale was valued at this rate, so it can no longer be edited."}};
  } else if (!f.effective_to) {
    status = {{"text", "Current"}, {"tone", "good"}, {"tooltip", nullptr}};
  } else {
    status = {{"text", "Ended " + *f.effective_to}, {"tone", "plain"}, {"tooltip", nullptr}};
  }
  // The pair is worded from the stored direction, so from USD to ZWG with numerator 73 and
  // denominator 2 gives "ZWG per 1 USD" and the fraction "73/2". The fraction is shown beside the
  // display rate so the exact stored value can be seen.
  return {{"id", f.id},
          {"effectiveFrom", f.effective_from},
          {"pair", f.to_currency + " per 1 " + f.from_currency},
          {"rate", data::displayRate({f.numerator, f.denominator})},
          {"fraction", std::to_string(f.numerator) + "/" + std::to_string(f.denominator)},
          {"status", std::move(status)}};
}

}  // namespace

// Builds the entry form and the table in one answer. The form is worked out from the arguments
// alone, so it can be drawn before any rate is read.
json ratesView(const state::StoreState& st, const json& args) {
  const std::string base = baseCurrencyOf(st);
  const std::string other = otherCurrencyOf(base);
  const std::string today = screenToday(st);
  std::string date = screenText(args, "date");
  // A missing or impossible date becomes today, and the form, the saved text and the values sent
  // all use this replaced date, not what was typed.
  if (!data::isCalendarDate(date)) date = today;
  // Trimming comes before the test for `maySave`, so a rate of nothing but spaces cannot be saved.
  // The text is not otherwise checked here; it goes out in `send` as it was typed.
  const std::string rateText(base::trim(screenText(args, "rate")));
  // The order inside `send` (date, base, other, rate text) is the argument order of the save
  // action, and it must match the label: the figure typed is how much of the other currency one
  // unit of base buys.
  json view{{"title", "Exchange Rates"},
            {"hint",
             "Record the rate for each trading day. The till applies the most recent rate on or before the sale date, "
             "so a day with no rate captured falls back to the last known rate rather than blocking a sale."},
            {"dateLabel", "Date"},
            {"date", date},
            {"rateLabel", other + " per 1 " + base},
            {"ratePlaceholder", "e.g. 36.5000"},
            {"saveLabel", "Save rate"},
            {"maySave", !rateText.empty()},
            {"send", json::array({date, base, other, rateText})},
            {"savedText", "Rate for " + date + " saved"},
            {"columns", json::array({"Effective from", "Pair", "Rate", "Exact fraction", "Status"})},
            {"rows", json::array()},
            {"none", "No rates captured yet."}};
  const auto businessId = st.businessId();
  // With no database or no open business the form still comes back, with an empty list of rows.
  if (!st.ctx || !businessId) return view;
  for (const ListedFxRate& r : listFxRates(st.ctx->db(), *businessId)) view["rows"].push_back(rateRow(r));
  return view;
}

// The `state` value tells the page what to draw. It starts as "none" and ends as "noRate",
// "nothing", "lines" or "posted"; the keys set to null below are filled only on the paths that
// reach them.
json revaluationView(const state::StoreState& st, const json& args) {
  const std::string base = baseCurrencyOf(st);
  const std::string currency = otherCurrencyOf(base);
  const std::string today = screenToday(st);
  std::string asAt = screenText(args, "asAt");
  if (!data::isCalendarDate(asAt)) asAt = today;
  json view{{"title", "Currency revaluation"},
            {"intro",
             "Money held or owed in another currency is worth what it is worth on the reporting date, not on the day "
             "each transaction happened. This restates those balances at the closing rate and takes the difference to "
             "profit. Stock, equipment and past sales are never restated."},
            {"currencyLabel", "Currency to restate"},
            {"currencies", json::array({currency})},
            {"currency", currency},
            {"currencyHint", "Books are kept in " + base + "."},
            {"asAtLabel", "As at"},
            {"asAt", asAt},
            {"asAtHint", "The rate effective on this date is used, not today's."},
            {"state", "none"},
            {"note", nullptr},
            {"table", nullptr},
            {"post", nullptr}};
  const auto businessId = st.businessId();
  if (!st.ctx || !businessId) return view;
  data::DbHandle& db = st.ctx->db();
  const auto money = [&](std::int64_t v) { return data::formatMoney(v, base); };

  // The rate is looked up for the chosen day and may be absent. It is settled before any balance
  // is read, because nothing can be restated without it.
  const auto choice = data::rateFor(data::CoreRepository(db).listFxRates(*businessId, 500), currency, base, asAt);
  if (!choice) {
    view["state"] = "noRate";
    view["note"] = {{"tone", "warn"},
                    {"heading", "No " + currency + " rate on " + asAt},
                    {"text", "A revaluation needs the closing rate for that day. Add it under Exchange Rates, then come back."}};
    return view;
  }
  // The numerator and denominator are carried into the preview as they are; the decimal text made
  // further down is for the column heading and takes no part in the sums.
  const RateFraction rate{choice->rate.numerator, choice->rate.denominator};
  const RevaluationPreview preview =
      revaluationPreview(foreignBalances(db, *businessId, asAt), currency, rate, asAt);
  bool posted = false;
  // A posting counts only when both its date and its currency match, so restating another currency
  // on the same day does not block this one.
  for (const PostedRevaluation& r : revaluationsAt(db, *businessId, asAt)) posted = posted || r.currency == currency;
  const std::string summary = revaluationSummary(preview, money);

  // Set before the check for empty lines so that the state survives both paths. A posted date that
  // still has lines goes on to show its table, but is never offered the post button.
  if (posted) {
    view["state"] = "posted";
    view["posted"] = {{"tone", "good"},
                      {"heading", "Already restated at this date"},
                      {"text", currency + " has been revalued at " + asAt +
                                   ". Running it again would count the exchange difference twice, so it is refused."}};
  }
  if (preview.lines.empty()) {
    // When the date was already posted, the "posted" state stands and this note is left out.
    if (!posted) {
      view["state"] = "nothing";
      view["note"] = {{"tone", "plain"},
                      {"heading", "Nothing to restate"},
                      {"text", summary},
                      {"more", "Only money taken or paid in " + currency +
                                   " is restated, and only where the till recorded which currency it was. Balances built "
                                   "before this feature existed carry no currency and are left alone rather than guessed "
                                   "at."}};
    }
    return view;
  }
  if (!posted) view["state"] = "lines";
  const std::string rateText = data::displayRate({rate.numerator, rate.denominator});
  json rows = json::array();
  for (const RevaluationLine& l : preview.lines) {
    // Only `held` is in the foreign currency; the other three figures are in the base currency, so
    // they can be compared and added up.
    rows.push_back({{"account", l.balance.accountCode + " " + l.balance.accountName},
                    {"held", data::formatMoney(l.balance.fcBalanceMinor, currency)},
                    {"carried", money(l.balance.carryingMinor)},
                    {"worth", money(l.revaluedMinor)},
                    {"difference", money(l.differenceMinor)}});
  }
  // A net of exactly zero, such as one account up 500 and another down 500, is labelled a gain.
  // The total keeps its own sign under either label.
  const bool gain = preview.differenceMinor >= 0;
  view["table"] = {{"columns", json::array({"Account", "Held in " + currency, "Carried at", "Worth at " + rateText,
                                            "Difference"})},
                   {"rows", std::move(rows)},
                   {"totalLabel", gain ? "Exchange gain" : "Exchange loss"},
                   {"total", money(preview.differenceMinor)}};
  view["note"] = {{"tone", "plain"},
                  {"heading", "What this will do"},
                  {"text", summary},
                  {"more", std::string("Each account is adjusted by its own difference so its balance sheet figure is "
                                       "right, and the net goes to ") +
                               (gain ? "Exchange Gain" : "Exchange Loss") + "."}};
  // `post` stays null for a date already posted and for staff without the accounting permission.
  // What is sent is the settled `asAt`, so the posting is for the same day as the preview on show.
  if (!posted && data::hasPermission(st.currentStaff, "accounting")) {
    view["post"] = {{"label", "Post this revaluation"},
                    {"send", json::array({currency, asAt})},
                    {"doneText", "Posted. The balances now carry at the closing rate."},
                    {"failedText", "It could not be posted."}};
    // Restating a balance on or before a signed-off reconciliation's date is refused with a
    // sentence ending so; the same person may then confirm it.
    addSignOffConfirm(view["post"], st.currentStaff);
  }
  return view;
}

}  // namespace kestro::books::screens
