/*
 * Turns the stored fixed assets and their classes into the register, the depreciation preview and
 * the capital allowance schedule, and writes register, classes and schedule as json. The loading
 * functions read rows through the FixedAssetService, convert them to the plain inputs a
 * calculation takes and hand those over with a currency. reconcileAssets and toBase query the
 * database themselves, for the ledger comparison and the exchange rates. The rest makes the
 * sentences told after a charge or a disposal and checks an asset before it is saved. Amounts stay
 * in minor units until a sentence is made.
 */
#include "app/books/ui/asset_work.h"

#include <array>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/rates.h"

namespace kestro::books {

using nlohmann::json;

std::string baseCurrencyOf(const state::StoreState& st) {
  return st.context && st.loaded().business ? st.loaded().business->baseCurrency : std::string("USD");
}

std::int64_t toBase(data::DbHandle& db, const std::string& businessId, const std::string& currency,
                    const std::string& base, const std::string& date, std::int64_t cents) {
  // Zero needs no conversion, so it passes even on a day without a rate.
  if (currency == base || cents == 0) return cents;
  std::vector<data::FxRate> rows;
  // Reads the rates of the business whatever their currencies and dates; rateFor then picks the
  // one for this pair on this day.
  for (const data::Row& r : db.query("SELECT id, from_currency, to_currency, numerator, denominator, effective_from, "
                                     "effective_to FROM fx_rate WHERE business_id = ?1",
                                     {businessId})) {
    rows.push_back(data::fxRateFromRow(r));
  }
  const auto rate = data::rateFor(rows, currency, base, date);
  if (!rate) throw books::AccountingError("There is no " + currency + " rate on " + date + ". Enter one first.");
  return data::convertMinor(cents, rate->rate);
}

// Classes and assets come back as the service lists them, with no currency applied here; the
// currency goes to assetRegisterView alone. A caller that needs the register of one currency takes
// it from view.
AssetRegisterWork loadAssetRegister(books::FixedAssetService& assets, const std::string& businessId,
                                    const std::string& currency) {
  AssetRegisterWork w;
  w.classes = assets.listAssetClasses(businessId);
  w.assets = assets.listFixedAssets(businessId);
  std::vector<books::DepreciableAsset> depreciable;
  for (const auto& a : w.assets) depreciable.push_back(books::depreciableAssetOf(a));
  std::vector<books::DepreciationClass> classes;
  for (const auto& c : w.classes) classes.push_back(books::depreciationClassOf(c));
  w.view = books::assetRegisterView(depreciable, classes, currency);
  return w;
}

// Dates and the note are null when not set. Both arms of each choice are wrapped in json because
// the conditional operator needs one common type.
json registerJson(const books::AssetRegisterView& v) {
  json rows = json::array();
  for (const auto& r : v.rows) {
    rows.push_back({{"assetId", r.assetId},
                    {"description", r.description},
                    {"className", r.className},
                    {"acquiredOn", r.acquiredOn},
                    {"broughtIntoUse", r.broughtIntoUse ? json(*r.broughtIntoUse) : json(nullptr)},
                    {"costMinor", r.costMinor},
                    {"accumulatedMinor", r.accumulatedMinor},
                    {"netBookValueMinor", r.netBookValueMinor},
                    {"disposedOn", r.disposedOn ? json(*r.disposedOn) : json(nullptr)},
                    {"note", r.note ? json(*r.note) : json(nullptr)}});
  }
  return {{"currency", v.currency},
          {"rows", rows},
          {"totalCostMinor", v.totalCostMinor},
          {"totalAccumulatedMinor", v.totalAccumulatedMinor},
          {"totalNetBookValueMinor", v.totalNetBookValueMinor}};
}

json classesJson(const std::vector<books::AssetClassRow>& classes) {
  json out = json::array();
  for (const auto& c : classes) {
    // Goes through depreciationClassOf, so the rate and method shown are the ones the register and
    // the preview calculate with.
    const auto d = books::depreciationClassOf(c);
    out.push_back({{"id", d.id}, {"name", d.name}, {"depreciationBp", d.depreciationBp}, {"method", d.method}});
  }
  return out;
}

AssetReconciliation reconcileAssets(data::DbHandle& db, const std::string& businessId, const std::string& currency,
                                    const std::string& base) {
  AssetReconciliation r;
  // An asset stored without a currency counts as USD.
  auto cost = db.queryOne("SELECT COALESCE(SUM(cost_minor), 0) AS total FROM fixed_asset WHERE business_id = ?1 AND "
                          "COALESCE(currency, 'USD') = ?2 AND disposed_on IS NULL",
                          {businessId, currency});
  r.registerCostMinor = cost ? cost->integer("total") : 0;
  // A register in another currency is compared by the foreign amounts on the ledger lines, one in
  // the base currency by debits less credits. The base query takes lines marked with that currency
  // as well as unmarked ones. Both queries use the same two parameters, so one list serves.
  const bool own = currency != base;
  auto ledger = db.queryOne(
      own ? "SELECT COALESCE(SUM(l.fc_amount), 0) AS total FROM journal_line l JOIN journal_entry e ON e.id = "
            "l.entry_id JOIN account a ON a.id = l.account_id WHERE e.business_id = ?1 AND a.code = '1500' AND "
            "l.currency = ?2"
          : "SELECT COALESCE(SUM(l.debit), 0) - COALESCE(SUM(l.credit), 0) AS total FROM journal_line l JOIN "
            "journal_entry e ON e.id = l.entry_id JOIN account a ON a.id = l.account_id WHERE e.business_id = ?1 AND "
            "a.code = '1500' AND (l.currency IS NULL OR l.currency = ?2)",
      {businessId, currency});
  r.ledgerPpeMinor = ledger ? ledger->integer("total") : 0;
  // Above zero the register holds more, below zero the ledger does: 500000 on the register against
  // 450000 in account 1500 gives 50000.
  r.differenceMinor = r.registerCostMinor - r.ledgerPpeMinor;
  return r;
}

// Works the run out from freshly read assets and classes and returns it without posting;
// depreciationRun is given plain values and no database.
books::DepreciationRun previewRun(books::FixedAssetService& assets, const std::string& businessId,
                                  const std::string& date, const std::string& currency) {
  const AssetRegisterWork w = loadAssetRegister(assets, businessId, currency);
  std::vector<books::DepreciableAsset> depreciable;
  for (const auto& a : w.assets) depreciable.push_back(books::depreciableAssetOf(a));
  std::vector<books::DepreciationClass> classes;
  for (const auto& c : w.classes) classes.push_back(books::depreciationClassOf(c));
  return books::depreciationRun(date, currency, depreciable, classes);
}

// Reads the same rows as the register but converts them to the allowance calculation's own inputs.
books::AllowanceSchedule allowanceScheduleFor(books::FixedAssetService& assets, const std::string& businessId, int year,
                                              const std::string& currency) {
  std::vector<books::AllowanceAsset> list;
  for (const auto& a : assets.listFixedAssets(businessId)) list.push_back(books::allowanceAssetOf(a));
  std::vector<books::AllowanceClass> classes;
  for (const auto& c : assets.listAssetClasses(businessId)) classes.push_back(books::allowanceClassOf(c));
  return books::capitalAllowanceSchedule(year, currency, list, classes);
}

json scheduleJson(const books::AllowanceSchedule& s) {
  json lines = json::array();
  for (const auto& l : s.lines) {
    lines.push_back({{"assetId", l.assetId}, {"description", l.description}, {"className", l.className},
                     {"basis", l.basis}, {"costMinor", l.costMinor}, {"qualifyingCostMinor", l.qualifyingCostMinor},
                     {"openingItvMinor", l.openingItvMinor}, {"allowanceMinor", l.allowanceMinor},
                     {"deductibleMinor", l.deductibleMinor}, {"closingItvMinor", l.closingItvMinor},
                     {"recoupmentMinor", l.recoupmentMinor}, {"scrappingMinor", l.scrappingMinor},
                     {"capitalGainMinor", l.capitalGainMinor}});
  }
  // The assets the schedule passed over go out with their reasons, so that a missing line can be
  // explained.
  json skipped = json::array();
  for (const auto& k : s.skipped) {
    skipped.push_back({{"assetId", k.assetId}, {"description", k.description}, {"reason", k.reason}});
  }
  return {{"year", s.year}, {"currency", s.currency}, {"lines", lines},
          {"totalDeductibleMinor", s.totalDeductibleMinor}, {"totalRecoupmentMinor", s.totalRecoupmentMinor},
          {"skipped", skipped}};
}

namespace {
constexpr std::array<const char*, 12> MONTH_NAMES = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};
}  // namespace

std::string monthName(const std::string& month) {
  // Text that is too short, or a month outside 1 to 12, comes back unchanged; atoi makes 0 of
  // letters, which ends the same way. A full date works too: "2026-11-30" reads as 11, index 10,
  // and gives "November 2026".
  if (month.size() < 7) return month;
  const int m = std::atoi(month.substr(5, 2).c_str());
  if (m < 1 || m > 12) return month;
  return std::string(MONTH_NAMES[static_cast<std::size_t>(m - 1)]) + " " + month.substr(0, 4);
}

std::string chargedText(std::int64_t chargedMinor, const std::string& month, const std::string& currency) {
  if (chargedMinor == 0) return "Nothing to charge for " + monthName(month) + ".";
  return data::formatMoney(chargedMinor, currency) + " charged for " + monthName(month) + " and posted to the ledger.";
}

// The sign decides the sentence, and a loss is negated so that it reads as a plain amount: -2500
// is told as a loss of 2500 minor units.
std::string disposalDoneText(std::int64_t gainOrLossMinor, const std::string& currency) {
  if (gainOrLossMinor == 0) return "Disposed of at exactly its book value, so there is no gain or loss.";
  if (gainOrLossMinor > 0) {
    return "Disposed of. " + data::formatMoney(gainOrLossMinor, currency) +
           " gain on disposal, which is income but not trading income.";
  }
  return "Disposed of. " + data::formatMoney(-gainOrLossMinor, currency) + " loss on disposal, charged against the profit.";
}

// The first failure is returned, so one sentence is shown at a time. The order matters for the
// figures: the cost is known to be above zero before the residual is compared with it.
std::optional<std::string> assetProblem(const books::FixedAssetRow& a) {
  if (a.description.empty()) return "Give the asset a description, so the register says what it is.";
  if (a.costMinor <= 0) return "Enter what the asset cost. An asset with no cost has nothing to write off.";
  // The residual may be nil but not equal to the cost: with a cost of 100000, 99999 passes and
  // 100000 is refused.
  if (a.residualMinor < 0 || a.residualMinor >= a.costMinor) {
    return "The expected value at the end must be below the cost, or nothing is ever written off and the profit "
           "stays overstated.";
  }
  if (!data::isCurrency(a.currency)) return "Choose the currency of the register.";
  if (!data::isCalendarDate(a.acquiredOn)) return "Give the date it was bought.";
  // Having no first-use date is allowed, so a cleared field has to arrive as unset and not as
  // empty text.
  if (a.broughtIntoUse && !data::isCalendarDate(*a.broughtIntoUse)) return "Give the date it was first used, or leave it empty.";
  return std::nullopt;
}

}  // namespace kestro::books
