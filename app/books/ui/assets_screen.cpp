// The Fixed Assets screen's view: the register of the chosen currency with its reconciliation,
// the depreciation preview of the chosen month, the add form read as typed and the disposal
// form of the row opened. The page keeps what was chosen and typed and sends back the requests
// built here.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"
#include "app/books/ui/asset_work.h"
#include "app/books/signoffs.h"
#include "app/books/ui/books_screens.h"
#include "app/data/permissions.h"
#include "base/text.h"
#include "base/json_args.h"

namespace kestro::books {

using nlohmann::json;

namespace {

// January steps back into the year before: "2026-01-09" gives month 0, which becomes 12 of 2025,
// so "2025-12". The zero padding matters, because months are compared as text later.
std::string previousMonth(const std::string& today) {
  int y = std::atoi(today.substr(0, 4).c_str());
  int m = std::atoi(today.substr(5, 2).c_str()) - 1;
  if (m == 0) {
    m = 12;
    --y;
  }
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d", y, m);
  return out;
}

// A class's rate a year in percent: whole when it is whole, else with two places.
std::string ratePercent(std::int64_t bp) {
  // 2500 gives "25", 1250 gives "12.50" and 1205 gives "12.05"; without the padding the last would
  // read as 12.5.
  if (bp % 100 == 0) return std::to_string(bp / 100);
  char out[64];
  std::snprintf(out, sizeof out, "%lld.%02lld", static_cast<long long>(bp / 100), static_cast<long long>(bp % 100));
  return out;
}

// A typed amount in cents (an empty field is 0), or none with `problem` set.
std::optional<std::int64_t> typedMoney(const json& form, const char* key, const std::string& what,
                                       std::optional<std::string>& problem) {
  const data::TypedReading r = data::readMoneyText(args::textOr(form, key));
  if (r) return r.value;
  // An earlier problem is kept, so the person sees the first field that failed. None is returned
  // either way, and the caller must look at problem before it uses the amount.
  if (!problem) problem = "Type the " + what + " as a figure, such as 1,250.00.";
  return std::nullopt;
}

// Gives back the whole form: labels, the values as typed or their defaults, and either a problem
// or a request. The request stays null until the typed figures can be read and assetProblem finds
// nothing.
json addForm(const json& form, const std::vector<books::AssetClassRow>& classes, const std::string& currency,
             const std::string& today) {
  json options = json::array();
  for (const auto& c : classes) {
    options.push_back({{"id", c.id}, {"label", c.name + " (" + ratePercent(c.depreciationBp) + "% a year)"}});
  }
  const std::string paidFrom = args::textOr(form, "paidFrom", "bank");
  // The first class is preselected until one is chosen, or empty text when there are no classes.
  // For the first-use date, a field that was not given starts at today, while one that was cleared
  // stays empty.
  json out{{"descriptionLabel", "What is it"},
           {"descriptionPlaceholder", "Toyota Hilux delivery bakkie"},
           {"classLabel", "Class"},
           {"classes", options},
           {"classId", args::textOr(form, "classId", classes.empty() ? std::string() : classes.front().id)},
           {"costLabel", "Cost (" + currency + ")"},
           {"boughtLabel", "Bought on"},
           {"boughtOn", args::textOr(form, "boughtOn", today)},
           {"firstUsedLabel", "First used on"},
           {"firstUsedOn", args::given(form, "firstUsedOn") ? args::textOr(form, "firstUsedOn") : today},
           {"firstUsedHint", "Depreciation runs from here, not from the day it was bought."},
           {"residualLabel", "Expected value at the end (" + currency + ")"},
           {"residualPlaceholder", "0.00"},
           {"residualHint", "Depreciation stops here rather than at nil."},
           {"supplierLabel", "Supplier"},
           {"tinLabel", "TIN"},
           {"vatLabel", "VAT number"},
           {"addressLabel", "Address"},
           {"invoiceLabel", "Invoice reference"},
           {"paidLabel", "How was it paid for"},
           {"paidOptions", json::array({{{"value", "bank"}, {"label", "Bank"}},
                                        {{"value", "cash"}, {"label", "Cash"}},
                                        {{"value", "mobile"}, {"label", "Mobile money"}},
                                        {{"value", "payable"}, {"label", "On credit from the supplier"}},
                                        {{"value", "already_recorded"}, {"label", "It is already in the books"}}})},
           {"paidFrom", paidFrom},
           {"paidHint", paidFrom == "already_recorded"
                            ? "Nothing will be posted. Choose this only when the cost is already in Property, Plant "
                              "and Equipment through opening balances or an earlier entry, or the asset will be "
                              "counted twice."
                            : "The cost is posted to Property, Plant and Equipment against this account, so the "
                              "register and the balance sheet agree."},
           {"saveLabel", "Save asset"},
           {"doneText", "Asset added to the register"},
           {"problem", nullptr},
           {"request", nullptr}};
  std::optional<std::string> problem;
  // Both figures are read into the one problem; cost goes first, so its sentence wins when neither
  // can be read.
  const auto cost = typedMoney(form, "cost", "cost", problem);
  const auto residual = typedMoney(form, "residual", "expected value at the end", problem);
  books::FixedAssetRow a;
  // Trimmed, so a description made of spaces fails the check for an empty one.
  a.description = base::trimmed(args::textOr(form, "description"));
  // The 0 put in for an unreadable figure goes no further, as problem is set by then and the
  // function returns without a request. A cost left empty also reads as 0 and is caught by
  // assetProblem.
  a.costMinor = cost.value_or(0);
  a.residualMinor = residual.value_or(0);
  a.currency = currency;
  // Taken back from the form just built, so the request carries the dates the person sees,
  // defaults included.
  a.acquiredOn = out["boughtOn"].get<std::string>();
  const std::string firstUsed = out["firstUsedOn"];
  if (!firstUsed.empty()) a.broughtIntoUse = firstUsed;
  // A figure that could not be read is told first; checking the 0 in its place would give a
  // misleading sentence.
  if (!problem) problem = assetProblem(a);
  if (problem) {
    out["problem"] = *problem;
    return out;
  }
  const std::string classId = out["classId"];
  // An optional field goes out as null, not as empty text, when nothing but spaces was typed.
  auto textOrNull = [&](const char* key) {
    const std::string t = base::trimmed(args::textOr(form, key));
    return t.empty() ? json(nullptr) : json(t);
  };
  // businessUseBp counts in hundredths of a percent, as the class rates do, so 10000 is the whole;
  // the form has no field for private use.
  out["request"] = {{"description", a.description},
                    {"assetClassId", classId.empty() ? json(nullptr) : json(classId)},
                    {"costMinor", a.costMinor},
                    {"residualMinor", a.residualMinor},
                    {"currency", currency},
                    {"acquiredOn", a.acquiredOn},
                    {"broughtIntoUse", firstUsed.empty() ? json(nullptr) : json(firstUsed)},
                    {"supplierName", textOrNull("supplierName")},
                    {"invoiceRef", textOrNull("invoiceRef")},
                    {"businessUseBp", 10000},
                    {"disposedOn", nullptr},
                    {"notes", nullptr},
                    {"paidFrom", paidFrom},
                    {"supplierDetails",
                     {{"tin", textOrNull("tin")}, {"vatNumber", textOrNull("vatNumber")}, {"address", textOrNull("address")}}}};
  return out;
}

// The sentence uses the row's own register figures, and the request is filled in once the proceeds
// can be read. Nothing is recorded here; the page sends the request.
json disposalForm(const books::AssetRegisterRow& row, const json& form, const std::string& currency,
                  const std::string& today) {
  auto money = [&](std::int64_t v) { return data::formatMoney(v, currency); };
  json out{{"assetId", row.assetId},
           {"text", "Selling or scrapping " + row.description + ". The cost of " + money(row.costMinor) + " and the " +
                        money(row.accumulatedMinor) +
                        " written off both come off the balance sheet, and the difference between what it fetches "
                        "and the " +
                        money(row.netBookValueMinor) + " it stands at is a gain or a loss."},
           {"dateLabel", "Disposed of on"},
           {"date", args::textOr(form, "date", today)},
           {"proceedsLabel", "Sold for (" + currency + ")"},
           {"proceedsPlaceholder", "0.00"},
           {"proceedsHint", "Leave at nothing for something scrapped or given away."},
           {"intoLabel", "Money received into"},
           {"intoOptions", json::array({{{"value", "bank"}, {"label", "Bank"}},
                                        {{"value", "cash"}, {"label", "Cash"}},
                                        {{"value", "mobile"}, {"label", "Mobile money"}},
                                        {{"value", "payable"}, {"label", "Still owed by the buyer"}}})},
           {"into", args::textOr(form, "into", "bank")},
           {"vatNote", "No VAT is separated here. If this sale was rung through the till it is already fiscalised and "
                       "must not be recorded twice."},
           {"recordLabel", "Record the disposal"},
           {"problem", nullptr},
           {"request", nullptr}};
  std::optional<std::string> problem;
  const auto proceeds = typedMoney(form, "proceeds", "amount it was sold for", problem);
  // typedMoney sets problem whenever it returns none, so *proceeds has a value when it is read. An
  // empty field is 0 and passes, for something scrapped; a negative figure gets the same sentence
  // as an unreadable one.
  if (problem || *proceeds < 0) {
    out["problem"] = problem.value_or("Type the amount it was sold for as a figure, such as 1,250.00.");
    return out;
  }
  out["request"] = {{"assetId", row.assetId}, {"disposedOn", out["date"]}, {"proceedsMinor", *proceeds},
                    {"receivedInto", out["into"]}};
  return out;
}


// Gives the labels and the choice of year at once, and the schedule when the page asks for it with
// allowancesShown. Amounts go out as text in the register's currency.
json allowancesSection(books::FixedAssetService& assets, const std::string& businessId, const json& args,
                       const std::string& currency, const std::string& today) {
  auto money = [&](std::int64_t v) { return data::formatMoney(v, currency); };
  const int current = std::atoi(today.substr(0, 4).c_str());
  // With today in 2026 the default is 2025; 2026 itself may be chosen, while 2008 or 2027 falls
  // back to 2025. args:: still names the namespace although a parameter is called args, because
  // the lookup before :: passes over variables.
  int year = static_cast<int>(args::wholeField(args, "allowanceYear").value_or(current - 1));
  if (year < 2009 || year > current) year = current - 1;
  json years = json::array();
  // The same bounds as the check above, newest first, so the list offers no year that would be
  // turned back.
  for (int y = current; y >= 2009; --y) years.push_back(y);
  json out{{"heading", "Capital allowances"},
           {"note", "Depreciation is not deductible. ZIMRA gives capital allowances instead, on their own rates and "
                    "over their own lives, so the tax computation adds the depreciation back and takes these off. "
                    "Nothing here is posted to the ledger: it is a working paper for the return."},
           {"yearLabel", "Year of assessment"},
           {"years", years},
           {"year", year},
           {"yearHint", "The calendar year. An asset first used in December earns a whole year's allowance, so this "
                        "will not agree with the depreciation charged, and is not meant to."},
           {"workLabel", "Work out " + std::to_string(year)},
           {"closingHint", "Rates come from the asset classes, not from Kestro. They sit in the Fourth Schedule to the "
                           "Income Tax Act and change with Finance Acts, so check them against the current Act before "
                           "filing."},
           {"schedule", nullptr}};
  // Returning here keeps the screen from reading the assets again and working out a schedule that
  // was not asked for.
  if (!args::flag(args, "allowancesShown").value_or(false)) return out;
  const books::AllowanceSchedule s = allowanceScheduleFor(assets, businessId, year, currency);
  json rows = json::array();
  // Set by a line that is not a disposal and whose deductible amount differs from its allowance;
  // after the loop it adds one note for the whole table.
  bool partlyPrivate = false;
  for (const auto& l : s.lines) {
    const bool disposal = l.basis == "disposal";
    json notes = json::array();
    // Both notes can stand on one line: the first when allowances are claimed on less than the
    // cost, the second when there is a gain above cost.
    if (l.qualifyingCostMinor < l.costMinor) notes.push_back("Deemed to have cost " + money(l.qualifyingCostMinor) + " for allowances.");
    if (l.capitalGainMinor > 0) notes.push_back(money(l.capitalGainMinor) + " above cost is a capital gain, not income.");
    std::string allowance = money(l.allowanceMinor);
    std::string deductible = money(l.deductibleMinor);
    // For a disposal the allowance column holds the amount recouped, in brackets, else the
    // scrapping amount, else a dash. The deductible column then shows the scrapping amount, which
    // is not compared with the allowance, so a disposal does not bring up the private-use note.
    if (disposal) {
      allowance = l.recoupmentMinor > 0   ? "(" + money(l.recoupmentMinor) + ") recouped"
                  : l.scrappingMinor > 0 ? money(l.scrappingMinor) + " scrapping"
                                         : "-";
      deductible = money(l.scrappingMinor);
    } else if (l.deductibleMinor != l.allowanceMinor) {
      partlyPrivate = true;
    }
    // A basis that is neither initial nor disposal is shown as wear and tear.
    rows.push_back({{"assetId", l.assetId},
                    {"description", l.description},
                    {"notes", notes},
                    {"basis", l.basis == "initial" ? "Special initial allowance" : disposal ? "Disposed of" : "Wear and tear"},
                    {"cost", money(l.costMinor)},
                    {"claimedOn", money(l.qualifyingCostMinor)},
                    {"broughtIn", money(l.openingItvMinor)},
                    {"allowance", allowance},
                    {"deductible", deductible},
                    {"carriedOut", money(l.closingItvMinor)}});
  }
  // The add-back and the private-use note are null when they do not apply. The sentence for an
  // empty table is sent each time, since rows may have nothing in them.
  json schedule{{"empty", "No asset qualified for an allowance in " + std::to_string(year) + "."},
                {"columns", json::array({"Asset", "Basis", "Cost", "Claimed on", "Tax value brought in", "Allowance",
                                         "Deductible", "Tax value carried out"})},
                {"rows", rows},
                {"total", {{"label", "Deduct from taxable income"}, {"amount", money(s.totalDeductibleMinor)}}},
                {"recouped", s.totalRecoupmentMinor > 0
                                 ? json{{"label", "Add back: allowances recouped on disposal"},
                                        {"amount", money(s.totalRecoupmentMinor)}}
                                 : json(nullptr)},
                {"privateNote", partlyPrivate ? json("Where the deductible amount is less than the allowance, the asset "
                                                     "is used privately in part. The tax value still falls by the whole "
                                                     "allowance, which is why the two columns differ.")
                                              : json(nullptr)},
                {"skippedHeading", nullptr},
                {"skipped", json::array()}};
  if (!s.skipped.empty()) {
    const std::size_t n = s.skipped.size();
    schedule["skippedHeading"] = std::to_string(n) + (n == 1 ? " asset earned no allowance in " : " assets earned no allowance in ") +
                                 std::to_string(year);
    // The full stop is added here, so the reasons are expected without one.
    for (const auto& k : s.skipped) schedule["skipped"].push_back(k.description + ": " + k.reason + ".");
  }
  out["schedule"] = schedule;
  return out;
}

}  // namespace

// Each call builds the screen anew from the state and what the page sent: permission and currency
// first, then the month to charge, the register with the row being disposed of, the
// reconciliation, the allowances and the add form. A currency, month or year that is not valid
// falls back to a default instead of failing. Nothing is posted here; the page gets the dates and
// requests to send.
json assetsScreenView(const state::StoreState& st, const json& args) {
  json view{{"title", "Fixed assets"},
            {"intro", "Anything the shop owns and uses for more than a year belongs here: vehicles, shelving, fridges, "
                      "computers. Recording it lets Kestro write it down each month, so the profit and the balance "
                      "sheet stop overstating what the business has."},
            {"allowed", false}};
  const auto businessId = st.businessId();
  // Without an open business or the accounting permission the page gets the title, the intro and
  // allowed false, and no figures are read.
  if (!st.ctx || !businessId || !data::hasPermission(st.currentStaff, "accounting")) return view;
  view["allowed"] = true;
  const std::string base = baseCurrencyOf(st);
  // The base currency is the default when it is a known one, else USD. The check on the next line
  // is still needed for what the page sent, since this code goes into the ledger query and the
  // money texts.
  std::string currency = args::textOr(args, "currency", data::isCurrency(base) ? base : "USD");
  if (!data::isCurrency(currency)) currency = "USD";
  const std::string today = data::todayLocal(st.clock());
  auto money = [&](std::int64_t v) { return data::formatMoney(v, currency); };
  const bool formOpen = args::flag(args, "formOpen").value_or(false);
  view["addLabel"] = formOpen ? "Close" : "+ Add asset";
  // A save dated into a signed-off reconciliation is refused with a sentence ending so; the
  // person may then confirm it.
  view["signOffRefusalEnding"] = books::SIGN_OFF_REFUSAL_ENDING;
  view["confirmSignedOffLabel"] = books::CONFIRM_SIGNED_OFF_LABEL;
  view["currencyLabel"] = "Currency";
  view["currencies"] = json::array({"USD", "ZWG"});
  view["currency"] = currency;
  view["currencyHint"] = "A register mixing currencies cannot be totalled, so each is kept separately.";

  books::FixedAssetService assets(st.ctx->db());
  // Serves the rows, the totals and the class list of the add form. The preview and the allowances
  // do their own reading.
  const AssetRegisterWork w = loadAssetRegister(assets, *businessId, currency);

  // Charging a month: the previous calendar month at the latest.
  const std::string latest = previousMonth(today);
  std::string month = args::textOr(args, "chargeMonth", latest);
  // The month goes back to the latest when it has the wrong length, when monthEnd gives nothing
  // for it, or when it lies after the latest. Text order is month order in this form: with today
  // in December 2026 the latest is "2026-11", so "2026-12" is turned back and "2026-09" stays.
  if (month.size() != 7 || books::monthEnd(month).empty() || month > latest) month = latest;
  const std::string named = monthName(month);
  // The 15th exists in every month, and the preview below uses the same date, so what is previewed
  // and what the page charges fall in one month. Charging stays off until a preview has been
  // worked out.
  json charge{{"label", "Charge depreciation for"},
              {"month", month},
              {"max", latest},
              {"hint", "Charged once a month has closed, so nothing bought late in the month is missed."},
              {"previewLabel", "What would this month be"},
              {"chargeLabel", "Charge " + named + " to the ledger"},
              {"date", month + "-15"},
              {"mayCharge", false},
              {"preview", nullptr},
              {"nothingText", "Nothing to charge for " + named + "."}};
  if (args::flag(args, "preview").value_or(false)) {
    const books::DepreciationRun run = previewRun(assets, *businessId, month + "-15", currency);
    // An empty run still gives a preview, whose heading says that there is nothing to charge.
    json preview{{"heading", run.lines.empty() ? "Nothing to charge for " + named
                                               : money(run.totalChargeMinor) + " to charge at " + named},
                 {"clears", run.lines.empty() ? json(nullptr)
                                              : json("This clears everything owing up to the end of " + named +
                                                     ", which on a first run is more than one month.")},
                 {"columns", json::array({"Asset", "Charge", "Written off to date", "Left on the books"})},
                 {"lines", json::array()},
                 {"skippedHeading", nullptr},
                 {"skipped", json::array()}};
    for (const auto& l : run.lines) {
      preview["lines"].push_back({{"assetId", l.assetId}, {"description", l.description},
                                  {"charge", money(l.chargeMinor)}, {"accumulated", money(l.accumulatedMinor)},
                                  {"left", money(l.netBookValueMinor)}});
    }
    if (!run.skipped.empty()) {
      const std::size_t n = run.skipped.size();
      preview["skippedHeading"] = std::to_string(n) + (n == 1 ? " asset was not charged" : " assets were not charged");
      for (const auto& s : run.skipped) preview["skipped"].push_back(s.description + ": " + s.reason + ".");
    }
    charge["preview"] = preview;
    // Needs a preview with lines, so a month with nothing to charge is not offered for charging.
    charge["mayCharge"] = !run.lines.empty();
  }
  view["charge"] = charge;

  // The register.
  const std::string disposing = args::textOr(args, "disposing");
  json rows = json::array();
  std::size_t flagged = 0;
  json disposal = nullptr;
  for (const auto& r : w.view.rows) {
    // A note on an asset already disposed of is still shown in its row but not counted, so the
    // warning speaks of assets still held.
    const bool isFlagged = r.note && !r.disposedOn;
    flagged += isFlagged ? 1 : 0;
    // An asset already disposed of does not open, even when its id is sent; its button label is
    // null as well.
    const bool open = !r.disposedOn && r.assetId == disposing;
    rows.push_back({{"assetId", r.assetId},
                    {"description", r.description},
                    {"note", r.note ? json(*r.note) : json(nullptr)},
                    {"className", r.className},
                    {"firstUsed", r.broughtIntoUse ? *r.broughtIntoUse : std::string("Not recorded")},
                    {"cost", money(r.costMinor)},
                    {"writtenOff", money(r.accumulatedMinor)},
                    {"onTheBooks", money(r.netBookValueMinor)},
                    {"sold", r.disposedOn ? json("Sold " + *r.disposedOn) : json(nullptr)},
                    {"disposeLabel", r.disposedOn ? json(nullptr) : json(open ? "Cancel" : "Dispose of")},
                    {"flagged", isFlagged},
                    {"disposalOpen", open}});
    // What was typed goes to the open row's form; without it null is passed and the defaults are
    // shown. is_object is asked first, since the page may have sent no object.
    if (open) disposal = disposalForm(r, args.is_object() && args.contains("disposal") ? args["disposal"] : json(nullptr),
                                      currency, today);
  }
  view["register"] = {{"heading", "The register, " + currency},
                      {"empty", "No assets recorded yet. Until they are, nothing is being written down and the profit "
                                "is overstated by whatever the shop's equipment is losing in value."},
                      {"columns", json::array({"Asset", "Class", "First used", "Cost", "Written off", "On the books"})},
                      {"rows", rows},
                      {"total", {{"label", "Total"}, {"cost", money(w.view.totalCostMinor)},
                                 {"writtenOff", money(w.view.totalAccumulatedMinor)},
                                 {"onTheBooks", money(w.view.totalNetBookValueMinor)}}},
                      {"foot", "Cost sits in Property, Plant and Equipment and what has been written off sits in "
                               "Accumulated Depreciation beside it."}};
  view["disposal"] = disposal;
  view["reconciliation"] = nullptr;
  view["warning"] = nullptr;
  // With no rows there is nothing to compare, so the reconciliation and the warning stay null and
  // the ledger is not read.
  if (!rows.empty()) {
    const AssetReconciliation rec = reconcileAssets(st.ctx->db(), *businessId, currency, base);
    std::string text = "Register " + money(rec.registerCostMinor) + " against Property, Plant and Equipment " +
                       money(rec.ledgerPpeMinor) + ".";
    // Above zero the register holds the larger amount, below zero the ledger does. With 500000
    // against 450000 minor units the first sentence is added and the heading names a difference of
    // 50000, without a sign; equal amounts add no sentence.
    if (rec.differenceMinor > 0) {
      text += " Something on the register was never posted to the ledger, so the balance sheet understates what the "
              "business owns.";
    } else if (rec.differenceMinor < 0) {
      text += " The ledger holds more than the register accounts for, so something capitalised is not being "
              "depreciated.";
    }
    view["reconciliation"] = {
        {"good", rec.differenceMinor == 0},
        {"heading", rec.differenceMinor == 0
                        ? std::string("The register agrees with the ledger")
                        : "The register and the ledger differ by " +
                              money(rec.differenceMinor < 0 ? -rec.differenceMinor : rec.differenceMinor)},
        {"text", text}};
    if (flagged > 0) {
      view["warning"] = {{"heading", std::to_string(flagged) + (flagged == 1 ? " asset is not being depreciated"
                                                                             : " assets are not being depreciated")},
                         {"text", "Until these are resolved the profit stays overstated by whatever they are losing in "
                                  "value."}};
    }
  }
  view["allowances"] = allowancesSection(assets, *businessId, args, currency, today);
  // Null while the form is closed. When it has been opened and nothing typed yet, null goes in as
  // the typed values and addForm fills in its defaults.
  view["form"] = formOpen ? addForm(args.is_object() && args.contains("form") ? args["form"] : json(nullptr), w.classes,
                                    currency, today)
                          : json(nullptr);
  return view;
}

}  // namespace kestro::books
