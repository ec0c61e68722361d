// The Income tax view of the Tax Reports screen: the year's computation worked once and every
// figure, sentence and enabled state of the panel written from it, the typed amounts read as
// money, and with `print` the computation's print jobs. The page lays this out and sends what
// was typed back through the income tax actions.
#include <chrono>
#include <iostream>

#include <nlohmann/json.hpp>

#include "app/books/signoffs.h"
#include "app/books/tax_storage.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/data/typed_input.h"
#include "app/payroll/ui/income_tax_store.h"
#include "app/sales/ui/reports_export.h"
#include "base/json_args.h"

namespace kestro::payroll {

using nlohmann::json;
using state::StoreState;

namespace {

// Holds the currency of the view, so the section builders below format every amount alike without
// passing the currency around. Calling it gives a plain amount; signed_ is for computation lines,
// where a figure may be a deduction.
struct Money {
  std::string currency;
  std::string operator()(std::int64_t minor) const { return data::formatMoney(minor, currency); }
  // A deduction in brackets.
  std::string signed_(std::int64_t minor) const {
    // The sign is dropped before formatting because the brackets carry it: -1250 is formatted as
    // 1250 inside brackets. Zero has no brackets.
    return minor < 0 ? "(" + data::formatMoney(-minor, currency) + ")" : data::formatMoney(minor, currency);
  }
};

// Turns basis points into a percentage with two decimals, for rates of zero or more. 2575 gives 25
// and 75, so "25.75"; 305 gives 3 and 5, and the added zero makes it "3.05" instead of "3.5".
std::string rateText(std::int64_t bp) {
  const std::string whole = std::to_string(bp / 100);
  const std::int64_t part = bp % 100;
  return whole + "." + (part < 10 ? "0" : "") + std::to_string(part);
}

// A typed amount: {text, minor, problem}; nothing typed reads as none.
json typed(const json& args, const char* key) {
  // The result has three states that callers tell apart: minor and problem both null for a blank
  // field, problem set for text that is not an amount, and minor set for one that was read. The
  // text goes back as typed in each case, so the field keeps what the person wrote.
  const std::string text = args::textOr(args, key);
  if (text.find_first_not_of(" \t") == std::string::npos) return {{"text", text}, {"minor", nullptr}, {"problem", nullptr}};
  const data::TypedReading r = data::readMoneyText(text);
  if (!r) return {{"text", text}, {"minor", nullptr}, {"problem", r.error}};
  return {{"text", text}, {"minor", *r.value}, {"problem", nullptr}};
}

// A stored zero is shown as a zero amount, while nothing stored leaves the field blank.
std::string amountInput(const std::optional<std::int64_t>& minor) {
  return minor ? data::formatMinor(*minor) : std::string();
}

json linesJson(const std::vector<books::TaxComputationLine>& lines, const Money& money) {
  json out = json::array();
  for (const auto& l : lines) {
    out.push_back({{"label", l.label},
                   {"amount", money.signed_(l.amountMinor)},
                   {"note", l.note ? json(*l.note) : json(nullptr)},
                   {"subtotal", l.subtotal}});
  }
  return out;
}

// Joins names as a sentence does: one item stands alone, two become "QPD1 and QPD2", three become
// "QPD1, QPD2 and QPD3". The last join is found by i + 1 reaching the size. An empty list gives
// empty text.
std::string incomeTaxViewListOf(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// No source and an unknown source read the same. The returned views point at string literals, so
// they stay valid after the call.
std::string_view paidFromLabel(const std::optional<std::string>& from) {
  if (!from) return "Not in the books";
  if (*from == "cash") return "Cash";
  if (*from == "bank") return "Bank";
  if (*from == "mobile") return "Mobile money";
  return "Not in the books";
}

// Writes two schedules from one computation: the instalments measured against the saved estimate,
// and the shortfalls measured against the tax the computation arrives at. Each part that does not
// apply is set to null, so the page finds the same keys every time.
json scheduleSection(const payroll::TaxComputation& c, const Money& money) {
  const auto& s = c.schedule;
  const std::string y = std::to_string(c.year);
  json out{{"heading", "Quarterly payments"}};
  // A year with no tax, such as one with a loss, has no sentence here.
  out["tax"] = c.computation.totalTaxMinor > 0
                   ? json(money(c.computation.totalTaxMinor) + " for " + y +
                          ". Interest is charged by reference to the tax assessed rather than to the estimate, so the "
                          "second schedule below is the one that decides whether the shop is exposed.")
                   : json(nullptr);
  // Without an estimate there is nothing to divide into instalments, so the table is null. The
  // second schedule below does not depend on the estimate's table and is still written.
  if (s.estimatedTaxMinor <= 0) {
    out["table"] = nullptr;
  } else {
    json rows = json::array();
    std::vector<std::string> beforeTrading;
    for (const auto& q : s.instalments) {
      std::string shortText;
      // The two waiting states are put in words, because an amount there would read as money owed.
      // Any other status shows its shortfall, and only "short" is flagged.
      if (q.status == "not_yet_due") shortText = "not yet due";
      else if (q.status == "before_trading") shortText = "before trading began";
      else shortText = money(q.shortfallMinor);
      if (q.status == "before_trading") beforeTrading.push_back("QPD" + std::to_string(q.quarter));
      rows.push_back({{"due", "QPD" + std::to_string(q.quarter) + " \u00b7 " + data::formatDate(q.dueOn)},
                      {"share", std::to_string(q.sharePct) + "%"},
                      {"instalment", money(q.dueMinor)},
                      {"owing", money(q.cumulativeDueMinor)},
                      {"paid", money(q.cumulativePaidMinor)},
                      {"short", shortText},
                      {"flagged", q.status == "short"}});
    }
    out["table"] = {{"columns", {"Due", "Share", "This instalment", "Owing by then", "Paid by then", "Short"}},
                    {"rows", rows}};
    // The date is read without a check, so the computation must give tradingBegan whenever it
    // marks an instalment "before_trading". With QPD1 and QPD2 in the list the sentence begins
    // "QPD1 and QPD2 fell before trading began" and goes on with "they are"; with one it uses "it
    // is".
    out["beforeTrading"] =
        beforeTrading.empty()
            ? json(nullptr)
            : json(incomeTaxViewListOf(beforeTrading) + " fell before trading began on " + data::formatDate(*s.tradingBegan) +
                   ", so " + (beforeTrading.size() == 1 ? "it is" : "they are") +
                   " not counted as short. The shares are cumulative, so what those dates would have asked for is "
                   "counted at the first date after it. How a first year is treated is worth confirming with a "
                   "practitioner.");
  }
  json shortfalls = nullptr;
  if (s.onFinalLiability) {
    json lines = json::array();
    for (const auto& q : s.onFinalLiability->instalments) {
      // Only dates already marked short are listed, so instalments not yet due or before trading
      // began are left out. Both amounts are cumulative: if 2500 should have been paid by a date
      // and 1800 was, the line says 700 short of the 2500.
      if (q.status != "short") continue;
      lines.push_back("QPD" + std::to_string(q.quarter) + ", due " + data::formatDate(q.dueOn) + ": " +
                      money(q.shortfallMinor) + " short of the " + money(q.cumulativeDueMinor) +
                      " that should have been paid by then.");
    }
    // The heading says the instalments were short, so it is written only when at least one line
    // was found; otherwise the section stays null.
    if (!lines.empty()) {
      shortfalls = {{"heading", "Measured against the " + money(s.onFinalLiability->finalTaxMinor) +
                                    " the computation arrives at, the instalments were short"},
                    {"lines", lines},
                    {"closing", "Interest runs on a shortfall from the date it fell due. This is what the estimate not "
                                "holding costs, and it is worth taking to a practitioner before filing."}};
    }
  }
  out["shortfalls"] = shortfalls;
  // The key is set above only when there is an estimate, so this fills it in for the other case.
  if (!out.contains("beforeTrading")) out["beforeTrading"] = nullptr;
  return out;
}

// Null when the direct method was not worked, as there is nothing to compare. Otherwise it reports
// the computation's own methodsAgree flag, the same flag that decides in payableSection whether
// the tax may be posted.
json agreementSection(const payroll::TaxComputation& c, const Money& money) {
  if (!c.direct) return nullptr;
  const std::int64_t direct = c.direct->incomeBeforeLossReliefMinor;
  const std::int64_t indirect = c.computation.incomeBeforeLossReliefMinor;
  json out;
  if (c.methodsAgree) {
    out = {{"agree", true},
           {"heading", "Both methods agree"},
           {"text", "The direct and the indirect method both arrive at " + money.signed_(direct) + "."},
           {"explain", nullptr}};
    return out;
  }
  // The difference is direct less indirect, so brackets mean the direct method is the lower:
  // direct 900 and indirect 1000 give (100).
  out = {{"agree", false},
         {"heading", "The two methods do not agree"},
         {"text", "The direct method arrives at " + money.signed_(direct) + ", the indirect at " +
                      money.signed_(indirect) + ": a difference of " + money.signed_(direct - indirect) + "."}};
  // Depreciation charged outside account 6200 pulls the methods apart. With 500 charged and 300 of
  // it on 6200, the indirect method adds back 300 while the direct leaves out all 500, so the
  // direct comes out 200 higher. Other causes may add to this, hence "or part of" in the sentence.
  if (c.booksDepreciationMinor != c.addedBackDepreciationMinor) {
    out["explain"] = "The books charged " + money(c.booksDepreciationMinor) + " to depreciation, of which " +
                     money(c.addedBackDepreciationMinor) +
                     " is on 6200 Depreciation. The indirect method adds back only what is on 6200, and the direct "
                     "method leaves out all of it, so the " +
                     money(c.booksDepreciationMinor - c.addedBackDepreciationMinor) +
                     " on other accounts is the whole of (or part of) the difference. Move it to 6200 with a journal, "
                     "or correct the entry that charged it there.";
  } else {
    out["explain"] = "Compare the two lists line by line: an amount on one side and not the other is the difference.";
  }
  return out;
}

// Ends in one of three kinds: "unsaid" when the legal form is not known, "owner" when the tax
// falls on the people behind the business, and "company" when the business pays it. The first two
// return early with only a title and text; the post, reverse and assess keys exist only for a
// company.
json payableSection(const payroll::TaxComputation& c, const Money& money, const json& args, const std::string& today) {
  const std::string y = std::to_string(c.year);
  const auto& k = c.computation;
  json out{{"heading", "Tax payable"}};
  // A stored form that has no label is treated like none at all. This check must stay first,
  // because the code below reads c.legalForm and its label without testing them again.
  if (!c.legalForm || !payroll::legalFormLabel(*c.legalForm)) {
    out["kind"] = "unsaid";
    out["title"] = "Say what the business is";
    out["text"] = json::array({"Under Business Settings, Income tax. A company or a private business corporation pays "
                               "the tax itself; a sole trader or a partnership does not."});
    return out;
  }
  if (!payroll::paysOwnIncomeTax(c.legalForm)) {
    const bool partners = *c.legalForm == "partnership";
    out["kind"] = "owner";
    out["title"] = std::string(*payroll::legalFormLabel(*c.legalForm)) + ": nothing is posted";
    out["text"] = json::array(
        {"Taxable income for " + y + ": " + money(k.taxableIncomeMinor) + ".",
         std::string(partners ? "It is taxed on each partner, in their share," : "It is taxed on the owner,") +
             " at the individual rates, so nothing is posted to the business's books."});
    return out;
  }
  out["kind"] = "company";
  json lines = json::array();
  // Once posted, the sentences use the amounts kept with the posting and not the fresh computation
  // in k, so they tell what the books hold even if the inputs have changed since.
  if (c.posted) {
    const auto& p = *c.posted;
    out["title"] = "Posted on " + data::formatDate(p.postedOn);
    // With tax 1000, levy 30 and quarterly payments of 400, the line reads as 1030 charged, less
    // 400, leaving 630 to pay.
    lines.push_back("Charged " + money(p.taxMinor + p.levyMinor) + " (tax " + money(p.taxMinor) + " and AIDS levy " +
                    money(p.levyMinor) + ") to Income Tax Expense, less the " + money(p.qpdsMinor) +
                    " of quarterly payments already on the Income Tax account: " +
                    money(p.taxMinor + p.levyMinor - p.qpdsMinor) + " to pay.");
    if (p.assessedMinor) {
      // The assessment covers tax and levy together, so it is compared with their sum. Against
      // 1030 provided, an assessment of 1100 gives 70 under provided and one of 1000 gives 30
      // over. The word carries the direction, so the amount is shown without a sign.
      const std::int64_t d = *p.assessedMinor - (p.taxMinor + p.levyMinor);
      lines.push_back("ZIMRA assessed " + money(*p.assessedMinor) + " on " +
                      data::formatDate(p.assessedOn.value_or(today)) +
                      (d == 0 ? ", as provided." : ", " + money(d < 0 ? -d : d) + (d > 0 ? " under" : " over") +
                                                     " provided, posted as well."));
    }
  } else {
    out["title"] = "Not posted yet";
    lines.push_back("Posting charges " + money(k.totalTaxMinor) +
                    " (tax and AIDS levy) to Income Tax Expense, below the profit before tax, and owes it on the "
                    "Income Tax account, where the quarterly payments already sit. In a settled period it is dated "
                    "today.");
  }
  out["text"] = lines;
  // A posting is offered only while none stands, and is enabled only when the two methods agree
  // and there is tax to charge. A disagreement therefore has to be settled before the year can be
  // posted from this panel.
  out["post"] = c.posted ? json(nullptr)
                         : json{{"label", "Post the year's tax"},
                                {"enabled", c.methodsAgree && k.totalTaxMinor > 0},
                                {"done", "The " + y + " tax is posted."}};
  // Reversing and assessing are both offered only between the posting and the assessment. Once an
  // assessed amount is recorded, both become null and the text above tells the outcome.
  if (c.posted && !c.posted->assessedMinor) {
    const json assessed = typed(args, "assessed");
    // The notice date starts as today until the page sends one.
    const std::string noticeOn = args::textOr(args, "assessedOn", today);
    out["reverse"] = {{"reasonLabel", "Why it is reversed"},
                      {"reason", args::textOr(args, "reason")},
                      {"label", "Reverse the posting"},
                      {"done", "The " + y + " posting is reversed."}};
    // The button needs an amount that was read as money and a real calendar date. A blank or
    // unreadable amount leaves minor null and keeps it disabled.
    out["assess"] = {{"amountLabel", "ZIMRA assessed, tax and levy together (" + money.currency + ")"},
                     {"amount", assessed},
                     {"dateLabel", "Notice date"},
                     {"date", noticeOn},
                     {"max", today},
                     {"label", "Record the assessment"},
                     {"enabled", !assessed["minor"].is_null() && data::isCalendarDate(noticeOn)},
                     {"done", "The assessment is recorded."},
                     {"note", "Any under or over provision is posted in the year the notice arrives."}};
  } else {
    out["reverse"] = nullptr;
    out["assess"] = nullptr;
  }
  return out;
}

// What "Save and recalculate" sends: each amount as typed (blank is nil, or no estimate), else as
// stored, with the stored notes.
json saveRequest(const json& args, const std::optional<books::TaxYear>& ty, const json& loss, const json& paid,
                 const json& estimate, const std::string& began) {
  // Chooses one amount in order. A field the page did not send keeps its stored value; one that
  // was read sends that value; a blank one becomes 0, or null for the estimate. With a stored loss
  // of 50000, not sending "loss" keeps 50000, while clearing the field sends 0. Unreadable text
  // also falls to the last case, but the panel's save button is disabled while such a problem
  // exists.
  const auto pick = [&](const char* key, const json& field, std::optional<std::int64_t> stored, bool blankIsNil) -> json {
    if (!args::given(args, key)) return stored ? json(*stored) : (blankIsNil ? json(0) : json(nullptr));
    if (!field["minor"].is_null()) return field["minor"];
    return blankIsNil ? json(0) : json(nullptr);
  };
  // Without a saved tax year each stored value is none, so untouched fields become 0, or null for
  // the estimate. The estimate is already optional in the record and is passed as it is. The notes
  // have no field in this panel and are sent back so that the request still carries them.
  return {{"lossBroughtForwardMinor", pick("loss", loss, ty ? std::optional(ty->lossBroughtForwardMinor) : std::nullopt, true)},
          {"qpdsPaidMinor", pick("paid", paid, ty ? std::optional(ty->qpdsPaidMinor) : std::nullopt, true)},
          {"estimatedTaxMinor", pick("estimate", estimate, ty ? ty->estimatedTaxMinor : std::nullopt, false)},
          {"notes", ty && ty->notes ? json(*ty->notes) : json(nullptr)},
          {"tradingBegan", began}};
}

// Lays out the printed working paper from the computation already worked for the screen. It reads
// the loaded business without a check, so it must be called only with a business open.
documents::PrintReport computationReport(const payroll::TaxComputation& c, const TaxBusiness& b, const StoreState& st,
                                       const Money& money, const json& agreement) {
  documents::PrintReport r;
  const data::Business& biz = *st.loaded().business;
  r.businessName = biz.tradingName.value_or(biz.name);
  if (st.loaded().branch) r.branchName = st.loaded().branch->name;
  r.title = "Income Tax Computation";
  r.subtitle.push_back("Year of assessment " + std::to_string(c.year));
  if (b.tin && !b.tin->empty()) r.subtitle.push_back("TIN " + *b.tin);
  // A line with a note takes two rows, the note directly under its line and without an amount.
  const auto add = [&](const std::vector<books::TaxComputationLine>& lines) {
    for (const auto& l : lines) {
      r.lines.push_back({l.label, money.signed_(l.amountMinor), std::nullopt, l.subtotal, l.subtotal});
      if (l.note) r.lines.push_back({*l.note, std::nullopt, std::nullopt, false, false});
    }
  };
  add(c.computation.lines);
  if (c.direct) {
    // An empty row and a heading separate the direct method from the lines above, which belong to
    // the indirect method.
    r.lines.push_back({"", std::nullopt, std::nullopt, false, false});
    r.lines.push_back({"Taxable income by the direct method", std::nullopt, std::nullopt, true, false});
    add(c.direct->lines);
  }
  // Only the sentence comparing the two methods is printed, not the longer explanation. It is null
  // when there was no direct method to compare.
  if (!agreement.is_null()) r.notes.push_back(agreement["text"]);
  if (c.posted) r.notes.push_back("Posted to the books on " + data::formatDate(c.posted->postedOn) + ".");
  r.notes.push_back("Prepared from the accounts in Kestro POS. Unreviewed, and no period end adjustment has been made, "
                    "so it is a working paper rather than a return.");
  r.notes.push_back("Capital allowance rates and the corporate rate are settings, not Kestro's advice. Check them "
                    "against the Income Tax Act in force for this year of assessment.");
  return r;
}

}  // namespace

json incomeTaxPanelView(const StoreState& st, const json& args) {
  // Everything below dereferences this business, so without one the view is just an error.
  const auto business = taxBusinessOf(st);
  if (!business) return {{"error", std::string(state::NO_BUSINESS_OPEN)}};
  // The clock is read once, and both today's date and the print jobs use that reading.
  const std::int64_t now = st.clock().now();
  const std::string today = data::localDate(now);
  const int thisYear = std::stoi(today.substr(0, 4));
  // The last full calendar year is the default. A year before 2009 or after the current one is
  // ignored, not refused: in 2025, asking for 2030 gives 2024. The range is checked before the
  // narrowing to int.
  int year = thisYear - 1;
  if (auto y = args::wholeField(args, "year"); y && *y >= 2009 && *y <= thisYear) year = static_cast<int>(*y);
  std::string currency = args::textOr(args, "currency", business->baseCurrency);
  // An unknown currency falls back to the business's base currency, so the computation and all the
  // labels below use one that is recognised.
  if (!data::isCurrency(currency)) currency = business->baseCurrency;
  const Money money{currency};
  const std::string y = std::to_string(year);

  // Declared outside the try because the whole view is written from it.
  payroll::TaxComputation c;
  try {
    c = payroll::workTaxComputation(st.ctx->db(), *business, year, currency, today);
  } catch (const std::exception& e) {
    // The detail goes to the error log and the page gets a plain sentence, so a failed computation
    // does not bring down the screen.
    std::cerr << "income tax panel: the computation failed: " << e.what() << '\n';
    return {{"error", "The computation could not be made."}};
  }

  json view{{"year", year}, {"currency", currency}, {"loading", "Working out the computation."}};
  json years = json::array();
  // Newest first, with the same limits as the check on the year above. If one limit changes, the
  // other must too, or the list would offer years that the view ignores.
  for (int i = thisYear; i >= 2009; --i) years.push_back(i);
  view["fields"] = {{"yearLabel", "Year of assessment"},
                    {"years", years},
                    {"currencyLabel", "Currency"},
                    {"currencies", {"USD", "ZWG"}}};
  view["rates"] = "Tax " + rateText(business->incomeTaxBp) + "%, AIDS levy " + rateText(business->aidsLevyBp) +
                  "% of the tax. Change them in Business Settings.";

  // Empty when no inputs were saved for this year, so each use below tests it first.
  const auto& ty = c.taxYear;
  const json loss = typed(args, "loss"), paid = typed(args, "paid"), estimate = typed(args, "estimate");
  const std::string stored = ty && ty->tradingBegan ? *ty->tradingBegan : "";
  // A date sent by the page is used ahead of the stored one, so the hint and the save request
  // follow what is on the screen.
  const std::string began = args::text(args, "tradingBegan").value_or(stored);
  // Each amount carries both its stored value and its typed reading. The request is the finished
  // argument for saving, built here so the page need not interpret amounts. Blank fields do not
  // disable the button, only unreadable ones do. The first sale is suggested as a starting day
  // only while no trading date is set.
  view["inputs"] = {
      {"heading", "The year's inputs"},
      {"loss", {{"label", "Assessed loss brought forward (" + currency + ")"},
                {"hint", "From years before Kestro, which it cannot derive and will not invent."},
                {"stored", amountInput(ty ? std::optional(ty->lossBroughtForwardMinor) : std::nullopt)},
                {"typed", loss}}},
      {"paid", {{"label", "Payments made before Kestro (" + currency + ")"},
                {"hint", "Only what is not itemised below. The two add rather than one replacing the other."},
                {"stored", amountInput(ty ? std::optional(ty->qpdsPaidMinor) : std::nullopt)},
                {"typed", paid}}},
      {"estimate", {{"label", "Estimated tax for the year (" + currency + ")"},
                    {"hint", "What the instalments were worked out on. Save to recalculate the schedule."},
                    {"stored", amountInput(ty ? ty->estimatedTaxMinor : std::nullopt)},
                    {"typed", estimate}}},
      {"tradingBegan",
       {{"label", "Trading began on"},
        {"value", began},
        {"min", y + "-01-01"},
        {"max", y + "-12-31"},
        {"hint", std::string("Leave blank for a business that traded all year. A payment date before this day is not "
                             "counted as short.") +
                     (began.empty() && c.firstSaleOn
                          ? " The first sale in these books this year is dated " + data::formatDate(*c.firstSaleOn) +
                                "; that is only the day trading began if the business started on Kestro."
                          : "")}}},
      {"request", saveRequest(args, ty, loss, paid, estimate, began)},
      {"save", "Save and recalculate"},
      {"saved", "Saved."},
      {"savedForMs", 4000},
      {"enabled", loss["problem"].is_null() && paid["problem"].is_null() && estimate["problem"].is_null()}};
  // The schedule comes from the saved inputs. An estimate that is typed but not yet saved appears
  // in the inputs above and changes nothing here until it is stored and the year is worked again.
  view["schedule"] = scheduleSection(c, money);

  json payments = json::array();
  for (const auto& p : c.qpdPayments) {
    payments.push_back({{"id", p.id},
                        {"paidOn", data::formatDate(p.paidOn)},
                        {"reference", p.reference.value_or("")},
                        {"paidFrom", paidFromLabel(p.paidFrom)},
                        {"amount", money(p.amountMinor)}});
  }
  const json payAmount = typed(args, "payAmount");
  const std::string payOn = args::textOr(args, "payOn");
  // Adding needs a real date no later than today and an amount above zero. Dates are year-first
  // text, so comparing them as text compares them in time. The null test on the amount must
  // precede the read, because reading a number from null throws. The empty source value stands for
  // a payment that is already in the books.
  view["payments"] = {
      {"heading", "Payments"},
      {"columns", {"Paid on", "Reference", "Paid from", "Amount", ""}},
      {"rows", payments},
      {"empty", "No payments recorded for " + y + "."},
      {"remove", "Remove"},
      {"add",
       {{"dateLabel", "Paid on"},
        {"max", today},
        {"referenceLabel", "Reference"},
        {"referenceHint", "ZIMRA receipt no"},
        {"fromLabel", "Paid from"},
        {"from", {{{"value", "bank"}, {"label", "Bank"}}, {{"value", "cash"}, {"label", "Cash"}},
                  {{"value", "mobile"}, {"label", "Mobile money"}}, {{"value", ""}, {"label", "Already in the books"}}}},
        {"amountLabel", "Amount (" + currency + ")"},
        {"amount", payAmount},
        {"label", "Add"},
        {"enabled", data::isCalendarDate(payOn) && payOn <= today && !payAmount["minor"].is_null() &&
                        payAmount["minor"].get<std::int64_t>() > 0}}},
      {"explanation", "The date a payment was made decides which instalment it covers. Choosing where it was paid from "
                      "posts it to the Income Tax account as tax paid in advance; \"Already in the books\" records it "
                      "for the schedule only."}};
  // A payment, or its removal, dated into a signed-off reconciliation is refused with a sentence
  // ending so; a person who may do the accounting may then confirm it.
  books::addSignOffConfirm(view["payments"], st.currentStaff);

  json adjustments = json::array();
  for (const auto& a : c.adjustments) {
    // Any effect other than "add_back" is shown as a deduction.
    adjustments.push_back({{"id", a.id},
                           {"item", a.description},
                           {"effect", a.effect == "add_back" ? "Add back" : "Deduct"},
                           {"amount", money(a.amountMinor)}});
  }
  const json adjAmount = typed(args, "adjAmount");
  const std::string adjText = args::textOr(args, "adjDescription");
  // An adjustment needs a description with more than spaces or tabs, and an amount other than
  // zero. Unlike a payment, a negative amount is accepted here.
  view["adjustments"] = {
      {"heading", "Adjustments"},
      {"columns", {"Item", "Effect", "Amount", ""}},
      {"rows", adjustments},
      {"empty", "None recorded for " + y + "."},
      {"remove", "Remove"},
      {"add",
       {{"descriptionLabel", "Item"},
        {"descriptionHint", "Fines and penalties"},
        {"effectLabel", "Effect"},
        {"effects", {{{"value", "add_back"}, {"label", "Add back"}}, {{"value", "deduct"}, {"label", "Deduct"}}}},
        {"amountLabel", "Amount (" + currency + ")"},
        {"amount", adjAmount},
        {"label", "Add"},
        {"enabled", adjText.find_first_not_of(" \t") != std::string::npos && !adjAmount["minor"].is_null() &&
                        adjAmount["minor"].get<std::int64_t>() != 0}}}};

  view["computation"] = {{"heading", "The computation, " + y}, {"lines", linesJson(c.computation.lines, money)}};
  // Null when the computation has no direct method, in which case the agreement section below is
  // null as well.
  view["direct"] = c.direct ? json{{"heading", "The direct method, " + y},
                                   {"lines", linesJson(c.direct->lines, money)},
                                   {"explanation",
                                    "The same income from the bottom up: gross income, less what is exempt, less each "
                                    "cost the Act allows, with capital allowances in place of depreciation. How each "
                                    "account is treated is set in the Chart of Accounts."}}
                            : json(nullptr);
  // Worked once and used twice, in the panel and in the printed paper, so both give the same
  // sentence.
  const json agreement = agreementSection(c, money);
  view["agreement"] = agreement;
  view["payable"] = payableSection(c, money, args, today);
  // Shown only when nothing was claimed, as a prompt to look at the asset register. When there are
  // allowances, this is null.
  view["allowances"] =
      c.allowances.lines.empty()
          ? json{{"heading", "No capital allowances were claimed for " + y},
                 {"text", "Nothing on the fixed asset register qualified. If the shop owns equipment or a vehicle, "
                          "record it under Fixed Assets: the deduction is only given on what is on the register."}}
          : json(nullptr);

  // One permission decides both the page's buttons and whether a job is made below.
  const bool mayPrint = data::hasPermission(st.currentStaff, "printA4");
  view["print"] = {{"allowed", mayPrint},
                   {"refusal", mayPrint ? json(nullptr) : json("Printing the computation needs a manager or owner.")},
                   {"rollLabel", "Print on receipt roll"},
                   {"a4Label", "Print on A4"},
                   {"failed", "The computation could not be printed."}};
  // The permission is tested again here, so a request with "print" set gets no job from a person
  // who may not print, whatever the page shows. The object test comes first because looking up a
  // value on anything else throws.
  if (mayPrint && args.is_object() && args.value("print", false) == true) {
    view["printJob"] = sales::reportPrintJobs(st, computationReport(c, *business, st, money, agreement), now);
  }
  return view;
}

}  // namespace kestro::payroll
