/*
 * Builds the financial reports screen and its printable reports as JSON from figures the caller
 * has already gathered. Request arguments become a choice of period, tab and options; the period
 * is checked, and the chosen tab alone is then computed and laid out. Income, position and cash
 * flow pass through a common row type, which one function writes for the screen and another for
 * print, so both show the same amounts. The other tabs write their cells directly. Nothing here
 * reads the database or keeps state between calls, so figures that are absent show up as an error,
 * a waiting text or a missing comparison column.
 */
#include "app/books/financials_screen.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/quantity.h"

namespace kestro::books {

using nlohmann::json;

namespace {

// An absent key, a value that is not a string and arguments that are not an object all read as
// empty, so callers test one condition. Longer text is cut to 40 bytes.
std::string textArg(const json& args, const char* key) {
  if (!args.is_object()) return "";
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>().substr(0, 40) : std::string();
}

std::string amountText(std::int64_t cents) { return data::formatAmount(cents); }
// The parentheses stand for the deduction, so the absolute value is used and no minus sign appears
// inside them.
std::string bracketed(std::int64_t cents) { return "(" + data::formatAmount(std::llabs(cents)) + ")"; }
// A cash flow figure: a negative one in parentheses.
std::string flowText(std::int64_t cents) { return cents < 0 ? bracketed(cents) : amountText(cents); }

struct FinancialsScreenRow {
  std::string label;
  // No value means the row has no figure at all, as on a heading or a blank row. No `prior`
  // usually means that nothing is being compared; a zero for the earlier period is written as text
  // instead.
  std::optional<std::string> value;
  std::optional<std::string> prior;
  bool strong = false;
  bool heading = false;
  std::optional<std::string> note;
};

json rowJson(const FinancialsScreenRow& r) {
  // Missing figures are written as null so that these five keys are present on each row. The note
  // is the exception and appears only when set.
  json out{{"label", r.label},
           {"value", r.value ? json(*r.value) : json(nullptr)},
           {"prior", r.prior ? json(*r.prior) : json(nullptr)},
           {"strong", r.strong},
           {"heading", r.heading}};
  if (r.note) out["note"] = *r.note;
  return out;
}

json rowsJson(const std::vector<FinancialsScreenRow>& rows) {
  json out = json::array();
  for (const auto& r : rows) out.push_back(rowJson(r));
  return out;
}

// The print form of rows: headings are strong lines without a figure; blanks stay blank.
json printLines(const std::vector<FinancialsScreenRow>& rows) {
  json out = json::array();
  for (const auto& r : rows) {
    // Print has no separate heading style, so a heading becomes a strong line. Absent figures are
    // left out here instead of being written as null, and notes are not carried over.
    json l{{"label", r.label}, {"strong", r.strong || r.heading}};
    if (r.value) l["value"] = *r.value;
    if (r.prior) l["prior"] = *r.prior;
    out.push_back(std::move(l));
  }
  return out;
}

// Two periods' lines merged by code: every account in either, zero for the other, by code.
struct MergedLine {
  std::string code;
  std::string name;
  std::int64_t amount = 0;
  std::int64_t prior = 0;
  // These flags record which period supplied the account, which a zero amount alone can't tell.
  bool inThis = false;
  bool inPrior = false;
};

std::vector<MergedLine> merged(const std::vector<StatementLine>& current, const std::vector<StatementLine>* prior) {
  // The map does the sorting: iteration yields codes in text order. With 4100 at 500 now, and 4100
  // at 300 and 4200 at 80 before, the result is 4100 with 500 and 300, then 4200 with 0 and 80.
  // Lines that repeat a code within one period are added together.
  std::map<std::string, MergedLine> byCode;
  for (const auto& l : current) {
    auto& m = byCode[l.code];
    m.code = l.code;
    m.name = l.name;
    m.amount += l.amount;
    m.inThis = true;
  }
  if (prior) {
    for (const auto& l : *prior) {
      auto& m = byCode[l.code];
      m.code = l.code;
      // The current period's name wins when an account was renamed between the two periods.
      if (m.name.empty()) m.name = l.name;
      m.prior += l.amount;
      m.inPrior = true;
    }
  }
  std::vector<MergedLine> out;
  // Moving out of the map is fine because it is discarded straight after.
  for (auto& [code, m] : byCode) out.push_back(std::move(m));
  return out;
}

std::optional<std::string> priorOf(bool comparing, std::string text) {
  // The text is built by the caller even when nothing is compared, which is why callers pass 0 or
  // an empty string in place of the missing period.
  return comparing ? std::optional<std::string>(std::move(text)) : std::nullopt;
}

std::string marginText(std::int64_t part, std::int64_t whole) { return percentText(part, whole, 1) + "%"; }

// The income statement's rows; `byName` labels the lines by name alone, as the print does.
std::vector<FinancialsScreenRow> incomeRows(const ProfitOrLoss& p, const ProfitOrLoss* c, bool printForm) {
  // A null `c` means no comparison. Each later use of it is guarded, and `priorOf` then drops the
  // placeholder zeros so that they never show as figures.
  const bool comparing = c != nullptr;
  std::vector<FinancialsScreenRow> rows;
  const auto figure = [&](std::string label, std::int64_t v, std::int64_t pv, bool strong = false) {
    rows.push_back({std::move(label), amountText(v), priorOf(comparing, amountText(pv)), strong, false, {}});
  };
  // Print shows account names alone, while the screen puts the code in front.
  const auto lineLabel = [&](const MergedLine& m) { return printForm ? m.name : m.code + " - " + m.name; };
  figure("Revenue", p.revenue, c ? c->revenue : 0);
  // The row is shown if either period has returns, otherwise a comparative figure would vanish
  // when the current one is zero.
  if (p.salesReturns != 0 || (c && c->salesReturns != 0)) {
    rows.push_back({printForm ? "Less: sales returns" : "Less: Sales returns", bracketed(p.salesReturns),
                    priorOf(comparing, bracketed(c ? c->salesReturns : 0)), false, false, {}});
  }
  // Other income comes between revenue and net revenue because it is listed as part of that
  // subtotal's build-up.
  for (const auto& m : merged(p.otherIncome, c ? &c->otherIncome : nullptr)) figure(lineLabel(m), m.amount, m.prior);
  figure("Net revenue", p.netRevenue, c ? c->netRevenue : 0, true);
  if (printForm) rows.push_back({"", {}, {}, false, false, {}});
  rows.push_back({"Cost of sales", {}, {}, false, true, {}});
  const auto costs = merged(p.costOfSales, c ? &c->costOfSales : nullptr);
  // An empty section still gets a row, so a reader can tell that there were no costs from a
  // section left out by mistake.
  if (costs.empty()) rows.push_back({"None", "-", priorOf(comparing, "-"), false, false, {}});
  for (const auto& m : costs) {
    rows.push_back({lineLabel(m), bracketed(m.amount), priorOf(comparing, bracketed(m.prior)), false, false, {}});
  }
  figure("Gross profit", p.grossProfit, c ? c->grossProfit : 0, true);
  // The margin is measured against net revenue, not against the first revenue row. The comparative
  // margin is computed only when `c` exists.
  rows.push_back({"Gross margin", marginText(p.grossProfit, p.netRevenue),
                  priorOf(comparing, c ? marginText(c->grossProfit, c->netRevenue) : ""), false, false, {}});
  if (printForm) rows.push_back({"", {}, {}, false, false, {}});
  rows.push_back({"Operating expenses", {}, {}, false, true, {}});
  const auto expenses = merged(p.expenses, c ? &c->expenses : nullptr);
  // On screen the word alone is enough; the printed line also carries a dash in the figure column.
  if (expenses.empty()) rows.push_back({"None", printForm ? std::optional<std::string>("-") : std::nullopt, {}, false, false, {}});
  for (const auto& m : expenses) {
    rows.push_back({lineLabel(m), bracketed(m.amount), priorOf(comparing, bracketed(m.prior)), false, false, {}});
  }
  rows.push_back({printForm ? "Total expenses" : "Total operating expenses", bracketed(p.totalExpenses),
                  priorOf(comparing, bracketed(c ? c->totalExpenses : 0)), true, false, {}});
  if (printForm) rows.push_back({"", {}, {}, false, false, {}});
  // One layout serves both columns, so tax in either period brings in the three tax rows for both.
  // A period without tax then shows a zero tax figure between its two profit lines.
  if (p.incomeTax != 0 || (c && c->incomeTax != 0)) {
    figure("Profit before tax", p.profitBeforeTax, c ? c->profitBeforeTax : 0, true);
    rows.push_back({printForm ? "Income tax" : "9900 - Income tax", bracketed(p.incomeTax),
                    priorOf(comparing, bracketed(c ? c->incomeTax : 0)), false, false, {}});
    figure("Profit after tax for the period", p.netProfit, c ? c->netProfit : 0, true);
  } else {
    // Without tax in either period, a single profit line replaces the three, taken from the same
    // `netProfit` field as the after-tax line.
    figure("Net profit for the period", p.netProfit, c ? c->netProfit : 0, true);
  }
  return rows;
}

std::vector<FinancialsScreenRow> positionRows(const FinancialPosition& f, const FinancialPosition* c, bool printForm) {
  const bool comparing = c != nullptr;
  std::vector<FinancialsScreenRow> rows;
  // Adds a heading and then the merged lines of both periods. An empty section says "None" on
  // paper in each case, but on screen only where `noneWhenEmpty` is set, so empty current assets
  // or equity show just their heading there.
  const auto section = [&](const std::string& heading, const std::vector<StatementLine>& now,
                           const std::vector<StatementLine>* before, bool noneWhenEmpty) {
    rows.push_back({heading, {}, {}, false, true, {}});
    // Emptiness is judged after merging, so a section that only the comparative period used still
    // lists its accounts, with zero for the current period.
    const auto lines = merged(now, before);
    if (lines.empty() && (noneWhenEmpty || printForm)) {
      rows.push_back({"None", printForm ? std::optional<std::string>("-") : std::nullopt,
                      printForm && comparing ? std::optional<std::string>("-") : std::nullopt, false, false, {}});
    }
    for (const auto& m : lines) {
      rows.push_back({printForm ? m.name : m.code + " - " + m.name, amountText(m.amount),
                      priorOf(comparing, amountText(m.prior)), false, false, {}});
    }
  };
  const auto total = [&](std::string label, std::int64_t v, std::int64_t pv) {
    rows.push_back({std::move(label), amountText(v), priorOf(comparing, amountText(pv)), true, false, {}});
  };
  section("Non-current assets", f.nonCurrentAssets, c ? &c->nonCurrentAssets : nullptr, true);
  section("Current assets", f.currentAssets, c ? &c->currentAssets : nullptr, false);
  total("Total assets", f.totalAssets, c ? c->totalAssets : 0);
  section("Equity", f.equity, c ? &c->equity : nullptr, false);
  // The profit has its own field in the position and is not one of the equity lines, so it gets a
  // row before the equity total.
  rows.push_back({"Profit for the period", amountText(f.profitForPeriod),
                  priorOf(comparing, amountText(c ? c->profitForPeriod : 0)), false, false, {}});
  total("Total equity", f.totalEquity, c ? c->totalEquity : 0);
  section("Non-current liabilities", f.nonCurrentLiabilities, c ? &c->nonCurrentLiabilities : nullptr, true);
  section("Current liabilities", f.currentLiabilities, c ? &c->currentLiabilities : nullptr, true);
  total("Total liabilities", f.totalLiabilities, c ? c->totalLiabilities : 0);
  // The spacer is for paper only; the screen rows run on without it.
  if (printForm) rows.push_back({"", {}, {}, false, false, {}});
  total("Total equity and liabilities", f.totalLiabilitiesAndEquity, c ? c->totalLiabilitiesAndEquity : 0);
  return rows;
}

std::vector<FinancialsScreenRow> cashFlowRows(const CashFlowStatement& s, bool direct) {
  std::vector<FinancialsScreenRow> rows;
  const auto line = [&](const std::string& label, std::int64_t amount, bool strong = false) {
    // Cash flow rows never carry a comparative figure, so that column stays unset for screen and
    // print alike.
    rows.push_back({label, flowText(amount), {}, strong, false, {}});
  };
  const auto lines = [&](const std::vector<CashFlowLine>& list) {
    for (const auto& l : list) line(l.label, l.amount);
  };
  const auto blank = [&] { rows.push_back({"", {}, {}, false, false, {}}); };
  rows.push_back({"Cash flows from operating activities", {}, {}, false, true, {}});
  // The method changes just the operating section. The direct one lists cash movements, while the
  // indirect one starts from profit and adjusts it; investing, financing and the closing lines are
  // shared.
  if (direct) {
    lines(s.direct.operating);
  } else {
    line("Profit for the period", s.indirect.profit);
    lines(s.indirect.adjustments);
    lines(s.indirect.workingCapital);
  }
  // The total comes from the same method as the lines above it, so that the section adds up even
  // if the two methods differ.
  line("Net cash from operating activities", direct ? s.direct.operatingTotal : s.indirect.operatingTotal, true);
  blank();
  rows.push_back({"Cash flows from investing activities", {}, {}, false, true, {}});
  lines(s.investing);
  line("Net cash from investing activities", s.investingTotal, true);
  blank();
  rows.push_back({"Cash flows from financing activities", {}, {}, false, true, {}});
  lines(s.financing);
  line("Net cash from financing activities", s.financingTotal, true);
  blank();
  // The last three lines tie the statement together: opening cash plus the net change should reach
  // closing cash. They are printed as supplied, and whether they agree is reported separately from
  // the checks.
  line("Net change in cash and cash equivalents", s.net, true);
  line("Cash and cash equivalents at the start", s.openingCash);
  line("Cash and cash equivalents at the end", s.closingCash, true);
  return rows;
}

json options(std::initializer_list<std::pair<const char*, const char*>> list, const std::string& chosen) {
  json out = json::array();
  // A choice that matches none of the values leaves all options unselected.
  for (const auto& [value, label] : list) out.push_back({{"value", value}, {"label", label}, {"selected", chosen == value}});
  return out;
}

std::string_view tabLabel(std::string_view id) {
  if (id == "grossProfit") return "Gross Profit";
  if (id == "income") return "Income Statement";
  if (id == "ifrs18") return "Profit or Loss (IFRS 18)";
  if (id == "position") return "Financial Position";
  if (id == "cashFlow") return "Cash Flow";
  if (id == "trial") return "Trial Balance";
  if (id == "ledger") return "General Ledger";
  // The last tab is the fallback, so a new tab id needs its own line above or it will be labelled
  // as this one.
  return "Checks";
}

json grossProfitView(const FinancialsChoice& ch, const FinancialsFigures& f) {
  // Grouping by product or category happens in this call; what follows only formats the result.
  const GrossProfit g = grossProfitBy(f.grossProfitLines, ch.by);
  json rows = json::array();
  for (const auto& r : g.rows) {
    // Rows are plain arrays, so the order of cells here must match the "columns" list below, and
    // the total row must follow it as well.
    rows.push_back({r.name, data::formatQty(r.qtyMilli), amountText(r.revenue), amountText(r.cogs),
                    amountText(r.grossProfit), marginText(r.grossProfit, r.revenue)});
  }
  const auto& t = g.totals;
  return {{"figures",
           json::array({{{"label", "Revenue (excl. VAT)"}, {"value", data::formatMoney(t.revenue, f.currency)}},
                        {{"label", "Cost of sales"}, {"value", data::formatMoney(t.cogs, f.currency)}},
                        {{"label", "Gross profit · " + marginText(t.grossProfit, t.revenue)},
                         {"value", data::formatMoney(t.grossProfit, f.currency)}}})},
          {"by", options({{"product", "By product"}, {"category", "By category"}}, ch.by)},
          {"columns", {ch.by == "category" ? "Category" : "Product", "Qty", "Revenue", "Cost", "Gross profit", "Margin"}},
          {"rows", std::move(rows)},
          {"total", g.rows.empty() ? json(nullptr)
                                   : json({t.name, data::formatQty(t.qtyMilli), amountText(t.revenue), amountText(t.cogs),
                                           amountText(t.grossProfit), marginText(t.grossProfit, t.revenue)})},
          {"none", g.rows.empty() ? json("No sales in this period.") : json(nullptr)}};
}

json ifrs18View(const FinancialsChoice& ch, const FinancialsFigures& f) {
  const bool comparing = f.comparison.has_value();
  const IncomeStatementCategories s = incomeStatementCategories(f.period);
  // The comparison period goes through the same sorting into categories, so its figures can be set
  // beside the current ones.
  const std::optional<IncomeStatementCategories> c =
      comparing ? std::optional(incomeStatementCategories(f.comparisonPeriod)) : std::nullopt;
  std::vector<FinancialsScreenRow> rows;
  const auto money = [&](std::int64_t v) { return data::formatMoney(v, f.currency); };
  const auto subtotal = [&](std::string label, std::int64_t v, std::int64_t pv) {
    rows.push_back({std::move(label), money(v), priorOf(comparing, money(pv)), true, false, {}});
  };
  for (std::size_t i = 0; i < s.categories.size(); ++i) {
    // The same index is used for both periods, which relies on `incomeStatementCategories` giving
    // its groups in the same order and number for each of them.
    const CategoryGroup& g = s.categories[i];
    rows.push_back({std::string(ifrs18CategoryLabel(g.category)), {}, {}, false, true, {}});
    // The category's lines in its own order, then any the comparative period alone has.
    std::vector<FinancialsScreenRow> lines;
    // Holds the comparative amounts still waiting for a partner. Each current line takes its own
    // out, so what remains belongs to accounts that the current period lacks. Given 4000 and 4100
    // before and only 4000 now, 4100 is left for the second loop.
    std::map<std::string, std::int64_t> before;
    if (c) {
      for (const auto& l : c->categories[i].lines) before[l.code] = l.amount;
    }
    for (const auto& l : g.lines) {
      const auto it = before.find(l.code);
      std::optional<std::string> note;
      // The explanatory note is looked up only for operating lines; a line in another category, or
      // one without a note, has none.
      if (g.category == "operating") {
        if (const auto n = operatingNote(l.code)) note = "Operating: " + std::string(*n);
      }
      // A dash marks an account with no line in the comparative period, which differs from an
      // account that had one with a zero amount.
      lines.push_back({l.name, money(l.amount), priorOf(comparing, it == before.end() ? "-" : money(it->second)), false,
                       false, note});
      // Erasing comes after the amount has been read, since it invalidates the iterator.
      if (it != before.end()) before.erase(it);
    }
    if (c) {
      // Walks the comparative list itself and not the map, so the leftover accounts keep the order
      // of their own statement instead of being sorted by code.
      for (const auto& l : c->categories[i].lines) {
        if (!before.count(l.code)) continue;
        lines.push_back({l.name, "-", money(l.amount), false, false, {}});
      }
    }
    if (lines.empty()) rows.push_back({"Nothing in this category.", {}, {}, false, false, {}});
    rows.insert(rows.end(), lines.begin(), lines.end());
    // Each subtotal closes the category that ends it: operating, then investing, then financing.
    // They therefore depend on the order of the groups, and the categories after financing lead
    // only to the final profit.
    if (g.category == "operating") subtotal("Operating profit or loss", s.operatingProfit, c ? c->operatingProfit : 0);
    if (g.category == "investing") {
      subtotal("Profit or loss before financing and income taxes", s.profitBeforeFinancingAndTax,
               c ? c->profitBeforeFinancingAndTax : 0);
    }
    if (g.category == "financing") subtotal("Profit or loss before income taxes", s.profitBeforeTax, c ? c->profitBeforeTax : 0);
  }
  subtotal("Profit or loss for the period", s.profitForThePeriod, c ? c->profitForThePeriod : 0);
  json columns = {"Account", ch.from + " to " + ch.to};
  // The second amount column exists only with a comparison, matching the rows, whose `prior` is
  // unset otherwise.
  if (comparing) columns.push_back("Comparative");
  return {{"note",
           "The presentation IFRS 18 requires for periods beginning on or after 1 January 2027. The figures are the "
           "same as the income statement; what changes is that income and expenses are sorted into categories and "
           "two subtotals become mandatory. Separating financing is what lets two shops be compared when one is "
           "funded by a loan and the other is not."},
          {"heading", "Statement of profit or loss"},
          {"columns", std::move(columns)},
          {"rows", rowsJson(rows)},
          {"notesHeading", "Before this is presented as IFRS 18 compliant"},
          {"notes", ifrs18Notes(s)}};
}

json cashFlowView(const FinancialsChoice& ch, const FinancialsFigures& f) {
  json out{{"loading", "Working out the cash flows."},
           {"methods", options({{"indirect", "Indirect method"}, {"direct", "Direct method"}}, ch.method)},
           {"businessName", f.businessName},
           {"heading", "Statement of Cash Flows, " + ch.from + " to " + ch.to}};
  // Without a statement the view has the method choice and heading but no rows. A given error is
  // shown as it is; otherwise a general sentence stands in.
  if (!f.cashFlow) {
    out["error"] = f.cashFlowError.value_or("The cash flows could not be worked out.");
    return out;
  }
  const CashFlowStatement& s = *f.cashFlow;
  out["rows"] = rowsJson(cashFlowRows(s, ch.method == "direct"));
  out["methodsLine"] = s.checks.methodsAgree ? "Both methods give the same operating cash flow."
                                             : "The two methods disagree.";
  out["cashLine"] = s.checks.tiesToCash ? "The net cash flow equals the movement in cash and bank."
                                        : "The net cash flow does not equal the movement in cash and bank.";
  // Both tests must hold: agreement of the methods covers operating cash, and the tie to cash
  // covers the whole net movement.
  out["good"] = s.checks.methodsAgree && s.checks.tiesToCash;
  return out;
}

// A balance with its side: "1,234.00 Dr", "235.00 Cr", or nothing for none.
std::string sidedText(std::int64_t net) {
  if (net == 0) return "";
  // Debits are positive throughout this code, so the side is read from the sign and the amount is
  // shown without one.
  return amountText(net > 0 ? net : -net) + (net > 0 ? " Dr" : " Cr");
}

std::int64_t netOf(const std::vector<BalanceRow>& rows, const std::string& code) {
  for (const auto& r : rows) {
    if (r.code == code) return r.debit - r.credit;
  }
  // An account missing from the balances simply has nothing posted, so zero is its balance.
  return 0;
}

// Each account's balance at the period's start, the period's debits and credits, and its balance
// at the end on its side; the closing columns are the trial balance as at the end, as the
// accountant pack's file gives it.
json trialView(const FinancialsChoice& ch, const FinancialsFigures& f) {
  // The pointers refer into `f.period`, which outlives this function's use of them.
  std::map<std::string, const BalanceRow*> moved;
  for (const auto& r : f.period) moved[r.code] = &r;
  json rows = json::array();
  const auto cell = [](std::int64_t v) { return v == 0 ? std::string() : amountText(v); };
  std::int64_t debits = 0, credits = 0, closingDebit = 0, closingCredit = 0;
  // The cumulative balances drive the list, so an account that did not move in the period still
  // appears when it has a balance. The period list only supplies its movements.
  for (const auto& r : f.cumulative) {
    const auto it = moved.find(r.code);
    const std::int64_t periodDebit = it == moved.end() ? 0 : it->second->debit;
    const std::int64_t periodCredit = it == moved.end() ? 0 : it->second->credit;
    const std::int64_t closing = r.debit - r.credit;
    // The opening balance is worked backwards. With a closing balance of 1200 and period debits of
    // 500 and credits of 300, it is 1200 - 200 = 1000.
    const std::int64_t opening = closing - (periodDebit - periodCredit);
    // An account that moved and came back to zero stays in, since its debits and credits are not
    // zero.
    if (opening == 0 && closing == 0 && periodDebit == 0 && periodCredit == 0) continue;
    debits += periodDebit;
    credits += periodCredit;
    if (closing > 0) closingDebit += closing;
    // The closing figure is negative here, so subtracting it adds to the credit total.
    if (closing < 0) closingCredit -= closing;
    rows.push_back({r.code, r.name, sidedText(opening), cell(periodDebit), cell(periodCredit),
                    cell(closing > 0 ? closing : 0), cell(closing < 0 ? -closing : 0)});
  }
  // Movements and closing balances are tested separately. Period entries that balance can't hide
  // an imbalance brought in from earlier, and the reverse holds too.
  const bool balanced = debits == credits && closingDebit == closingCredit;
  // Must be read before the rows are moved into the result below, as a moved-from value can no
  // longer tell.
  const bool empty = rows.empty();
  return {{"heading", "Trial Balance " + ch.from + " to " + ch.to},
          {"columns", {"Code", "Account", "Opening " + ch.from, "Debits", "Credits", "Closing debit " + ch.to,
                       "Closing credit " + ch.to}},
          {"rows", std::move(rows)},
          {"totals", {"", "Totals", "", amountText(debits), amountText(credits), amountText(closingDebit),
                      amountText(closingCredit)}},
          {"status", balanced ? "Balanced" : "Out of balance"},
          {"balanced", balanced},
          {"none", empty ? json("No postings in this period.") : json(nullptr)}};
}

// The chosen account's lines of the period, its balance brought forward from before the period
// and carried down at its end.
json ledgerView(const FinancialsChoice& ch, const FinancialsFigures& f) {
  json accounts = json::array();
  for (const auto& a : f.accounts) {
    accounts.push_back({{"value", a.code}, {"label", a.code + " - " + a.name}, {"selected", a.code == ch.account}});
  }
  std::int64_t movement = 0;
  for (const auto& l : f.ledger) movement += l.debit - l.credit;
  // The balance at the period's end less the period's movement is the balance brought forward:
  // 1500 at the end with 500 of movement gives 1000. This needs the ledger lines and cumulative
  // balances to cover the same end date.
  std::int64_t balance = netOf(f.cumulative, ch.account) - movement;
  json rows = json::array();
  const auto cell = [](std::int64_t v) { return v == 0 ? std::string() : amountText(v); };
  rows.push_back({data::formatDate(ch.from), "Brought forward", "", "", "", sidedText(balance)});
  for (const auto& l : f.ledger) {
    // Adds the entry before writing the row, so each row shows the balance after it. After the
    // last entry the figure is back at the cumulative balance, which is what gets carried down.
    balance += l.debit - l.credit;
    rows.push_back({data::formatDate(l.date), l.memo.value_or(""), l.source, cell(l.debit), cell(l.credit),
                    sidedText(balance)});
  }
  rows.push_back({data::formatDate(ch.to), "Carried down", "", "", "", sidedText(balance)});
  // With no entries the balance is still the one brought forward, so an idle account that holds a
  // balance is not reported as having nothing to show.
  const bool none = f.ledger.empty() && balance == 0;
  return {{"accountLabel", "Account"},
          {"accounts", std::move(accounts)},
          {"account", ch.account},
          {"columns", {"Date", "Detail", "Source", "Debit", "Credit", "Balance"}},
          {"rows", std::move(rows)},
          {"none", none ? json("No entries for this account in the period.") : json(nullptr)}};
}

json checksView(const FinancialsChoice& ch, const FinancialsFigures& f) {
  json out{{"running", "Running the checks."}};
  // There are three outcomes: an error, results, or neither yet. In the last case the view holds
  // only the waiting text.
  if (f.checksError) {
    out["error"] = *f.checksError;
    return out;
  }
  if (!f.checks) return out;
  const auto& checks = *f.checks;
  const std::int64_t n = checksNeedingAttention(checks);
  // The heading picks its wording from the count: none, exactly one, or several, so that singular
  // and plural read properly.
  out["note"] = {{"heading", n == 0   ? std::string("Every check passed")
                             : n == 1 ? std::string("1 check needs attention")
                                      : std::to_string(n) + " checks need attention"},
                 {"good", n == 0},
                 {"text", checksSummary(checks, data::formatDate(ch.to)) +
                              " This is what the printed statements say on their face."}};
  json groups = json::array();
  // The groups appear in this fixed order, and the checks keep their given order inside each one.
  for (std::string_view group : {"books", "cash", "tax"}) {
    json list = json::array();
    for (const auto& c : checks) {
      if (c.group != group) continue;
      list.push_back({{"id", c.id},
                      {"state", c.state},
                      {"pill", c.state == "passed" ? "Passed" : c.state == "check" ? "Check" : "Note"},
                      {"title", c.title},
                      {"detail", c.detail}});
    }
    // A group without checks is dropped, so no label stands over an empty list.
    if (!list.empty()) groups.push_back({{"label", checkGroupLabel(group)}, {"checks", std::move(list)}});
  }
  out["groups"] = std::move(groups);
  return out;
}

json printTexts(const FinancialsChoice& ch, const FinancialsFigures& f) {
  const bool statement = ch.tab == "income" || ch.tab == "position";
  // Permission for A4 matters only for the income statement and the position; the other tabs offer
  // it regardless. When it is refused, the label is null and the refusal text takes its place, so
  // exactly one of the two is set.
  const bool a4 = !statement || f.mayPrintA4;
  return {{"rollLabel", "Print on receipt roll"},
          {"a4Label", a4 ? json("Print on A4") : json(nullptr)},
          {"a4Refusal", a4 ? json(nullptr) : json("A4 printing needs a manager or owner.")},
          {"printing", "Printing..."},
          {"printed", "Printed."},
          {"toDialog", "Sent to the print dialog."},
          {"failed", "Nothing was printed."},
          {"clearAfterMs", statement ? json(5000) : json(nullptr)}};
}

}  // namespace

FinancialsChoice financialsChoice(const json& args, const std::string& today) {
  // Starts from the defaults of the type and replaces a field only when the argument is usable.
  // Unknown tabs and options are dropped without an error.
  FinancialsChoice c;
  c.from = textArg(args, "from");
  c.to = textArg(args, "to");
  // The default period runs from the first of the current month to today: "2025-03-14" gives
  // "2025-03-" plus "01". Supplied dates are taken as they come and judged later by
  // `financialsPeriodProblem`.
  if (c.from.empty()) c.from = today.substr(0, 8) + "01";
  if (c.to.empty()) c.to = today;
  const std::string tab = textArg(args, "tab");
  if (std::find(FINANCIALS_TABS.begin(), FINANCIALS_TABS.end(), tab) != FINANCIALS_TABS.end()) c.tab = tab;
  const std::string compare = textArg(args, "compare");
  if (compare == "prior_year" || compare == "prior_period") c.compare = compare;
  if (textArg(args, "by") == "category") c.by = "category";
  if (textArg(args, "method") == "direct") c.method = "direct";
  const std::string account = textArg(args, "account");
  // The account is not compared with the chart here. A code with no postings gives a ledger view
  // with a zero balance.
  if (!account.empty()) c.account = account;
  return c;
}

std::optional<std::string> financialsPeriodProblem(const FinancialsChoice& c) {
  // Real dates are required first because the comparison after it is between texts. Equal dates
  // pass, so a period may be a single day.
  if (!data::isCalendarDate(c.from) || !data::isCalendarDate(c.to)) return "Choose a period with real dates.";
  if (c.from > c.to) return "Choose a period whose first day is not after its last.";
  return std::nullopt;
}

bool tabNeedsComparison(const FinancialsChoice& c) {
  // The IFRS 18 tab is included although `financialsView` offers the selector only on the income
  // and position tabs; a comparison chosen there carries over to it.
  return c.compare != "none" && (c.tab == "income" || c.tab == "position" || c.tab == "ifrs18");
}

json financialsView(const FinancialsChoice& ch, const FinancialsFigures& f) {
  json tabs = json::array();
  // Tabs are listed before the period is checked, so the user can still move between them while
  // the dates are wrong.
  for (std::string_view id : FINANCIALS_TABS) {
    tabs.push_back({{"id", id}, {"label", tabLabel(id)}, {"selected", id == ch.tab}});
  }
  json view{{"title", "Financial Reports"},
            {"businessName", f.businessName},
            {"fromLabel", "From"},
            {"toLabel", "To"},
            {"from", ch.from},
            {"to", ch.to},
            {"tab", ch.tab},
            {"tabs", std::move(tabs)},
            {"waiting", {{"cashFlow", "Working out the cash flows."}, {"checks", "Running the checks."}, {"other", ""}}},
            {"pack",
             {{"heading", "Give this to your accountant"},
              {"text", "Every statement and working paper for " + ch.from + " to " + ch.to +
                           ", as spreadsheets in one file, with a note listing what still needs their hand and what "
                           "this system does not do."},
              {"button", "Download the accountant pack"},
              {"busy", "Preparing…"}}}};
  // An invalid period stops here with the frame, the dates and the message. No statement is
  // computed, and callers should expect the tab's own key to be missing.
  if (const auto problem = financialsPeriodProblem(ch)) {
    view["periodError"] = *problem;
    return view;
  }
  const bool offersComparison = ch.tab == "income" || ch.tab == "position";
  if (offersComparison) {
    json compare{{"label", "Compare with"},
                 {"options", options({{"none", "no comparison"},
                                      {"prior_year", "the same period last year"},
                                      {"prior_period", "the period before this one"}},
                                     ch.compare)}};
    // The note depends on the comparison actually supplied, not on the option selected. A position
    // is a balance on one day, so only the end date is named for it.
    if (f.comparison) {
      compare["note"] = ch.tab == "position" ? "Comparing against the position as at " + f.comparison->to
                                             : "Comparing against " + f.comparison->from + " to " + f.comparison->to;
    }
    view["compare"] = std::move(compare);
  }
  const bool comparing = f.comparison.has_value();
  if (ch.tab == "grossProfit") {
    view["grossProfit"] = grossProfitView(ch, f);
  } else if (ch.tab == "income") {
    // The income statement uses the movements of the period alone, whereas the position further
    // down uses balances accumulated up to its last day.
    const ProfitOrLoss p = profitOrLoss(f.period);
    const std::optional<ProfitOrLoss> c = comparing ? std::optional(profitOrLoss(f.comparisonPeriod)) : std::nullopt;
    json columns = {"", ch.from + " to " + ch.to};
    if (c) columns.push_back(f.comparison->from + " to " + f.comparison->to);
    view["income"] = {{"businessName", f.businessName},
                      {"heading", "Income Statement for the period " + ch.from + " to " + ch.to},
                      {"columns", std::move(columns)},
                      {"rows", rowsJson(incomeRows(p, c ? &*c : nullptr, false))},
                      {"hint", "Revenue is stated net of VAT. Output VAT is carried as a liability, not income."}};
  } else if (ch.tab == "ifrs18") {
    view["ifrs18"] = ifrs18View(ch, f);
  } else if (ch.tab == "position") {
    const FinancialPosition p = financialPosition(f.cumulative);
    const std::optional<FinancialPosition> c =
        comparing ? std::optional(financialPosition(f.comparisonCumulative)) : std::nullopt;
    json columns = {"", "As at " + ch.to};
    // The heading is added under the same condition as the comparative rows, which keeps the
    // number of columns equal.
    if (c) columns.push_back("As at " + f.comparison->to);
    view["position"] = {
        {"businessName", f.businessName},
        {"heading", "Statement of Financial Position as at " + ch.to},
        {"columns", std::move(columns)},
        {"rows", rowsJson(positionRows(p, c ? &*c : nullptr, false))},
        {"balanced", p.balanced},
        {"status", p.balanced ? std::string("Balanced")
                              : "Out of balance by " +
                                    data::formatMoney(std::llabs(p.totalAssets - p.totalLiabilitiesAndEquity), f.currency)},
        {"hint",
         "Built from till transactions and anything captured in Expenses and Opening Balances. Assets the till never "
         "sees (equipment, loans, prior-year balances) must be entered as opening balances to make this a complete "
         "position."}};
  } else if (ch.tab == "cashFlow") {
    view["cashFlow"] = cashFlowView(ch, f);
  } else if (ch.tab == "trial") {
    view["trial"] = trialView(ch, f);
  } else if (ch.tab == "ledger") {
    view["ledger"] = ledgerView(ch, f);
  } else {
    // Reached for the checks tab, the one tab id without a branch of its own.
    view["checks"] = checksView(ch, f);
  }
  // Gross profit, IFRS 18 and checks have no print texts, so their views have no "print" key.
  if (ch.tab == "income" || ch.tab == "position" || ch.tab == "cashFlow" || ch.tab == "trial" || ch.tab == "ledger") {
    view["print"] = printTexts(ch, f);
  }
  // Both tabs are in the condition above, so "print" already exists as an object and this adds one
  // label to it.
  if (ch.tab == "trial" || ch.tab == "ledger") view["print"]["csvLabel"] = "Save as CSV";
  return view;
}

json financialsPrintReport(const FinancialsChoice& ch, const FinancialsFigures& f, const std::string& checksSummaryText) {
  // Works from the same figures and row builders as the screen, but in print form: names without
  // codes, spacer lines and dashes for empty sections.
  const bool comparing = f.comparison.has_value();
  json report{{"businessName", f.businessName}};
  if (ch.tab == "income") {
    const ProfitOrLoss p = profitOrLoss(f.period);
    const std::optional<ProfitOrLoss> c = comparing ? std::optional(profitOrLoss(f.comparisonPeriod)) : std::nullopt;
    report["title"] = "Income Statement";
    report["subtitle"] = {"For the period " + ch.from + " to " + ch.to};
    // Column headings are given only when there are two columns to tell apart; a single column is
    // already described by the subtitle.
    if (c) report["columnHeadings"] = {ch.from + " to " + ch.to, f.comparison->from + " to " + f.comparison->to};
    report["lines"] = printLines(incomeRows(p, c ? &*c : nullptr, true));
    // The checks summary comes from the caller and goes on the paper as the last note, so the
    // reader sees it beside the figures.
    report["notes"] = {"Revenue is stated net of VAT. Output VAT is carried as a liability, not income.", checksSummaryText};
    return report;
  }
  if (ch.tab == "position") {
    const FinancialPosition p = financialPosition(f.cumulative);
    const std::optional<FinancialPosition> c =
        comparing ? std::optional(financialPosition(f.comparisonCumulative)) : std::nullopt;
    report["title"] = "Statement of Financial Position";
    report["subtitle"] = {"As at " + ch.to};
    if (c) report["columnHeadings"] = {"As at " + ch.to, "As at " + f.comparison->to};
    report["lines"] = printLines(positionRows(p, c ? &*c : nullptr, true));
    json notes = {"Built from till transactions and anything captured in Expenses and Opening Balances."};
    if (!p.balanced) {
      notes.push_back("This position does not balance. Assets exceed equity and liabilities by " +
                      data::formatMoney(p.totalAssets - p.totalLiabilitiesAndEquity, f.currency) + ".");
    }
    notes.push_back(checksSummaryText);
    report["notes"] = std::move(notes);
    return report;
  }
  // A cash flow that could not be worked out is not printed; control falls through to the null at
  // the end.
  if (ch.tab == "cashFlow" && f.cashFlow) {
    const CashFlowStatement& s = *f.cashFlow;
    const bool direct = ch.method == "direct";
    report["title"] = "Statement of Cash Flows";
    report["subtitle"] = {"For the period " + ch.from + " to " + ch.to, direct ? "Direct method" : "Indirect method"};
    report["lines"] = printLines(cashFlowRows(s, direct));
    json notes = {"Cash and cash equivalents are cash on hand, bank, mobile money and card clearing. A transfer between "
                  "them is not a cash flow."};
    // Purchases financed without cash are absent from the rows above, so they are disclosed in a
    // note, and only when there were some.
    if (s.nonCash != 0) {
      notes.push_back("Bought or financed with no cash in the period, and so not a cash flow: " +
                      data::formatMoney(s.nonCash, f.currency) + ".");
    }
    // The reassuring sentence needs both tests to hold, the same condition as "good" on the
    // screen. If one fails, the note sends the reader to the checks instead.
    notes.push_back(s.checks.methodsAgree && s.checks.tiesToCash
                        ? "The direct and the indirect method give the same operating cash flow, and the net equals "
                          "the movement in cash and bank."
                        : "Check: the methods or the cash movement do not agree. See the Checks page.");
    report["notes"] = std::move(notes);
    return report;
  }
  // Null tells the caller that this choice has no report here, as for the trial balance and the
  // ledger, even though their views do carry print texts.
  return nullptr;
}

}  // namespace kestro::books
