// The QPD return as the Returns screen opens it: the quarter's figures and checks, the ITF 12B
// in TaRMS's order and words with the books' currency beside the other one (always nil), the
// debts by date, what filing and paying it asks for, and its working paper for review. Worked from the year's computation,
// read once.
#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/typed_input.h"
#include "app/payroll/return_paper.h"
#include "app/payroll/returns.h"
#include "app/payroll/ui/income_tax_store.h"
#include "base/json_args.h"

namespace kestro::payroll {

using nlohmann::json;
using state::StoreState;

namespace {

// A check that passes reads Passed even if failing it would stop filing, because ok is tested
// before blocks; only a failed check is told apart as blocking or a note.
json qpdChecks(const std::vector<payroll::ReturnCheck>& checks) {
  json out = json::array();
  for (const auto& c : checks) {
    const std::string kind = c.ok ? "ok" : c.blocks ? "blocking" : "note";
    out.push_back({{"kind", kind},
                   {"pill", c.ok ? "Passed" : c.blocks ? "Stops filing" : "Note"},
                   {"text", c.text}});
  }
  return out;
}

}  // namespace

// Gives null without a business or for a quarter outside 1 to 4, and returnsView passes that null
// on as no open panel. Otherwise the steps depend on each other: the computation feeds the ledger
// facts, these and the computation give the return, and the return's label finds the filing.
// `typed` holds what the person has typed so far and affects only the payment amount.
json qpdReturnPanel(const StoreState& st, int year, int quarter, const json& typed) {
  const auto business = taxBusinessOf(st);
  if (!business || quarter < 1 || quarter > 4) return nullptr;
  // One reading of the day serves the computation, the checks and the default dates, so they agree
  // even if midnight passes while the panel is built.
  const std::string today = data::localDate(st.clock().now());
  const std::string currency = business->baseCurrency;
  const auto money = [&](std::int64_t m) { return data::formatMoney(m, currency); };
  auto& db = st.ctx->db();
  const auto c = payroll::workTaxComputation(db, *business, year, currency, today);
  const auto facts = payroll::qpdLedgerFacts(db, business->id, c);
  const payroll::QpdReturn r = payroll::qpdReturnOf(c, quarter, facts, today);
  const payroll::Itf12bReturn itf = payroll::itf12bOf(db, business->id, c, quarter, today);
  // The filing is looked up under the return's label, so a changed wording of the label would no
  // longer find a filing stored under the old one.
  const auto filing = ReturnsService(db).filing(business->id, "qpd", r.label);
  const std::string y = std::to_string(year);

  json out{{"head", "qpd"}, {"year", year}, {"quarter", quarter}, {"currency", currency},
           {"loadingText", "Reading the tax computation."}};
  out["heading"] = r.label;
  out["dueText"] = "The return for provisional tax (ITF 12B), on TaRMS by " + data::formatDate(r.dueOn) +
                   ". The amounts to pay are worked from the estimate in the tax computation under Tax Reports; the "
                   "return itself is laid out below as TaRMS shows it. A working paper for review, not ZIMRA's own "
                   "form.";
  out["figures"] = json::array({{{"label", "estimated tax for " + y}, {"value", money(r.estimatedTaxMinor)}},
                                {{"label", "this date asks for"}, {"value", money(r.thisPaymentMinor)}},
                                {{"label", "still to pay"}, {"value", money(r.leftMinor)}}});
  out["checksHeading"] = "Checks";
  out["checks"] = qpdChecks(r.checks);
  json lines = json::array(
      {{{"label", "Estimated tax for the year, with the AIDS levy"}, {"value", money(r.estimatedTaxMinor)}},
       {{"label", "Due by " + data::formatDate(r.dueOn) + ", " + std::to_string(r.cumulativePct) +
                      "% of it counted from January"},
        {"value", money(r.cumulativeDueMinor)}},
       {{"label", "Less paid at the earlier dates"}, {"value", money(r.paidBeforeMinor)}},
       {{"label", "This date asks for"}, {"value", money(r.thisPaymentMinor)}},
       {{"label", "Paid towards it so far"}, {"value", money(r.paidTowardsMinor)}},
       {{"label", "Still to pay"}, {"value", money(r.leftMinor)}}});
  if (r.projectedTaxMinor) {
    lines.push_back({{"label", "The year's tax as the books now point to it, scaled to twelve months"},
                     {"value", money(*r.projectedTaxMinor)}});
  }
  out["figuresHeading"] = "The figures";
  out["lines"] = lines;

  json sections = json::array();
  for (const auto& s : itf.sections) {
    json rows = json::array();
    for (const auto& l : s.lines) {
      // A line holds either a worded answer or amounts. An answer fills both currency columns with
      // the same words; otherwise each column gets its own amount, formatted without a currency
      // because the column heading names it.
      rows.push_back({{"label", l.label},
                      {"books", l.answer ? *l.answer : data::formatAmount(l.amountMinor)},
                      {"other", l.answer ? *l.answer : data::formatAmount(l.otherMinor)},
                      {"note", l.note ? json(*l.note) : json(nullptr)},
                      {"total", l.total}});
    }
    sections.push_back({{"title", s.title}, {"rows", rows}});
  }
  json debts = json::array();
  for (const auto& d : itf.debts) {
    // The two amounts of a debt are in the books' currency; the other currency's pair is written
    // as a formatted zero, so that the row fills the five columns of debtColumns.
    debts.push_back({{"label", d.label},
                     {"incomeTax", data::formatAmount(d.incomeTaxMinor)},
                     {"aidsLevy", data::formatAmount(d.aidsLevyMinor)},
                     {"otherIncomeTax", data::formatAmount(0)},
                     {"otherAidsLevy", data::formatAmount(0)}});
  }
  // Finds the check named estimate among the ITF 12B's own checks. A return with no such check
  // counts as agreeing, so no button is offered without a check that failed.
  const bool estimateOk = [&] {
    for (const auto& k : itf.checks) {
      if (k.id == "estimate") return k.ok;
    }
    return true;
  }();
  // The adopt offer needs both a failed estimate check and at least one covered month: failed with
  // three months covered gives the button, failed with none gives null. amountMinor carries the
  // exact figure, and the label just its formatted form.
  out["itf12b"] = {
      {"heading", "The return on TaRMS (ITF 12B)"},
      {"text", "In TaRMS's order and words, to type in line by line. " + itf.basis +
                   " Change any figure on TaRMS that you expect to differ, such as a seasonal business's turnover, "
                   "and set the estimate to the tax TaRMS then shows."},
      {"checks", qpdChecks(itf.checks)},
      {"adopt", estimateOk || itf.monthsCovered == 0
                    ? json(nullptr)
                    : json{{"label", "Use " + data::formatAmount(itf.taxPayableMinor) + " as the year's estimate"},
                           {"amountMinor", itf.taxPayableMinor},
                           {"doneText", "The estimate now matches the return."}}},
      {"columns", {"", itf.currency, itf.otherCurrency}},
      {"sections", sections},
      {"debtsHeading", "Debts"},
      {"debtColumns", {"", "Income tax (" + itf.currency + ")", "AIDS levy (" + itf.currency + ")",
                       "Income tax (" + itf.otherCurrency + ")", "AIDS levy (" + itf.otherCurrency + ")"}},
      {"debts", debts},
      {"traded", {{"label", "Have you traded during the tax year?"}, {"answer", itf.traded ? "YES" : "NO"}}},
      {"rent", {{"label", "Rent Paid: do you own the premises that you operate from?"}, {"answer", "Answer on TaRMS"}}}};

  // A filing record can be there without a date; only the date makes it filed. The reference may
  // be missing and then reads "none".
  const bool filed = filing && filing->filedOn;
  // The labels for marking are sent whether it is filed or not, and the text is null until it is.
  // mayMark and notReadyText both follow r.ready, so the reason appears exactly when marking is
  // closed.
  out["filed"] = {{"heading", "Filed"},
                  {"text", filed ? json("Filed on " + data::formatDate(*filing->filedOn) + ", reference " +
                                        filing->reference.value_or("none") + ".")
                                 : json(nullptr)},
                  {"clearLabel", "Clear"},
                  {"clearedText", "Filing cleared."},
                  {"dateLabel", "Filed on"},
                  {"date", today},
                  {"referenceLabel", "ZIMRA's reference"},
                  {"referenceHint", "From the acknowledgement"},
                  {"markLabel", "Mark as filed"},
                  {"mayMark", r.ready},
                  {"notReadyText", r.ready ? json(nullptr) : json("Clear what stops filing first.")},
                  {"markedText", "Marked filed."}};
  const std::string payText = args::textOr(typed, "payAmount");
  // Starts from what is left, so a blank field means paying the rest. With 12500 minor units left,
  // blank gives 12500; text that cannot be read gives a null amount and the reader's own sentence;
  // a readable amount replaces the 12500 and is not capped here.
  json amount{{"minor", r.leftMinor}, {"problem", nullptr}};
  if (payText.find_first_not_of(" \t") != std::string::npos) {
    const data::TypedReading read = data::readMoneyText(payText);
    amount = read ? json{{"minor", *read.value}, {"problem", nullptr}} : json{{"minor", nullptr}, {"problem", read.error}};
  }
  // Exactly one of fullText and form is filled, both decided by leftMinor being above zero; nil
  // left or an overpayment shows the sentence and no form.
  out["paid"] = {
      {"heading", "Paid"},
      {"fullText", r.leftMinor > 0 ? json(nullptr) : json("Nothing left to pay for this date.")},
      {"form", r.leftMinor > 0
                   ? json{{"text", "Posted to Income Tax as tax paid in advance, as the tax computation records it."},
                          {"dateLabel", "Paid on"},
                          {"date", today},
                          {"amountLabel", "Amount (" + currency + ")"},
                          {"amountDefault", data::formatMinor(r.leftMinor)},
                          {"amount", amount},
                          {"fromLabel", "Paid from"},
                          {"methods", {{{"value", "bank"}, {"label", "Bank"}}, {{"value", "cash"}, {"label", "Cash"}},
                                       {{"value", "mobile"}, {"label", "Mobile money"}}}},
                          {"referenceLabel", "Reference"},
                          {"referenceHint", "Transfer number"},
                          {"recordLabel", "Record the payment"},
                          {"recordedText", "Payment recorded and posted to Income Tax."}}
                   : json(nullptr)}};
  out["refusedText"] = "It was not recorded.";

  // The page the print dialog shows is made where the print helpers are; the paper is handed on.
  out["paper"] = payroll::paperJson(
      payroll::qpdReturnPaper(r, itf, filing, c.qpdPayments, returnPaperInputOf(st, currency, today)));
  // returnsView moves this label and the paper together into the panel's print entry and then
  // removes both, so the two keys have to be set as a pair.
  out["printLabel"] = "Print for review";
  out["printFailedText"] = "It could not be printed.";
  return out;
}

}  // namespace kestro::payroll
