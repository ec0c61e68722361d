/*
 * Builds the financial statements from rows of debit and credit totals per account, and works out
 * the periods they are compared with. The caller chooses the span by the rows it passes: a
 * period's rows for profit, rows from the beginning for the financial position. Each function nets
 * a row in the direction that makes its usual side positive, drops zero balances and sorts what is
 * left. financialPosition calls profitOrLoss on its own rows to complete equity, so a change to
 * one moves the other. Dates pass through readDate, which throws on one that is not real. No state
 * is shared.
 */
#include "app/books/statements.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "base/civil_time.h"
#include "app/data/dates.h"
#include "app/data/wide_int.h"

namespace kestro::books {

namespace civil = base::civil;

namespace {

bool hasCode(const BalanceRow& b, std::string_view code) { return b.code == code; }

// Stops at the first row with the code, so it relies on one row per account. A missing account
// gives 0, the same as one with nothing posted. Callers negate the result for accounts that
// normally stand in debit, such as 4100 and 9900.
std::int64_t creditNet(const std::vector<BalanceRow>& balances, std::string_view code) {
  for (const auto& b : balances) {
    if (hasCode(b, code)) return b.credit - b.debit;
  }
  return 0;
}

// Codes compare as text, not as numbers, so "10000" comes before "2000".
void sortByCode(std::vector<StatementLine>& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const StatementLine& a, const StatementLine& b) { return a.code < b.code; });
}

std::int64_t sumOf(const std::vector<StatementLine>& lines) {
  std::int64_t total = 0;
  for (const auto& l : lines) total += l.amount;
  return total;
}

// The check has to come first: the fixed positions below assume the "YYYY-MM-DD" shape, and atoi
// reports no errors. Each piece is copied to a string because atoi needs a terminating zero, which
// a string_view does not promise.
base::civil::Date readDate(std::string_view text) {
  if (!data::isCalendarDate(text)) throw std::invalid_argument("Choose a period with real dates.");
  return {std::atoi(std::string(text.substr(0, 4)).c_str()), std::atoi(std::string(text.substr(5, 2)).c_str()),
          std::atoi(std::string(text.substr(8, 2)).c_str())};
}

std::string writeDate(const base::civil::Date& d) {
  // Room for three ints at their widest, 11 characters each, with two dashes and the terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string yearEarlier(std::string_view date) {
  base::civil::Date d = readDate(date);
  d.year -= 1;
  // The day is cut back after the year has changed, because the length of February depends on it:
  // 2024-02-29 becomes 2023-02-28.
  d.day = std::min(d.day, base::civil::daysInMonth(d.year, d.month));
  return writeDate(d);
}

}  // namespace

// Goes through a running day number, so month and year ends need no special case: 2026-03-01 gives
// 2026-02-28.
std::string dayBefore(std::string_view date) {
  return writeDate(base::civil::civilFromDays(base::civil::daysFromCivil(readDate(date)) - 1));
}

// A whole of zero or less gives 0, which avoids dividing by zero and a margin with a misleading
// sign.
double percentOf(std::int64_t part, std::int64_t whole) {
  return whole > 0 ? static_cast<double>(part) * 100.0 / static_cast<double>(whole) : 0.0;
}

// Works in whole numbers so the text is rounded exactly. For 1 of 3 to one place, 1 * 100 * 10 / 3
// rounds to 333, written "33.3". The 128-bit type is there because the product can outgrow 64
// bits.
std::string percentText(std::int64_t part, std::int64_t whole, int places) {
  std::int64_t scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  const data::wide::i128 scaled =
      whole > 0 ? data::wide::divRoundHalfAway(static_cast<data::wide::i128>(part) * 100 * scale, whole) : 0;
  // The sign comes off before the division, since the remainder of a negative number is negative
  // too. It is read after rounding, so a tiny negative that rounds to zero shows no minus.
  const bool negative = scaled < 0;
  const data::wide::i128 mag = negative ? -scaled : scaled;
  std::string out = std::to_string(static_cast<long long>(mag / scale));
  if (places > 0) {
    std::string frac = std::to_string(static_cast<long long>(mag % scale));
    // Puts back the leading zeros: 505 at two places leaves a remainder of 5, which must read
    // "5.05" and not "5.5".
    frac.insert(0, static_cast<std::size_t>(places) - frac.size(), '0');
    out += "." + frac;
  }
  return negative ? "-" + out : out;
}

// Each account lands in one column with its net: debits 500 and credits 200 show as 300 under
// debit. The totals are sums of these nets.
TrialBalance trialBalance(const std::vector<BalanceRow>& balances) {
  TrialBalance tb;
  for (const auto& b : balances) {
    const std::int64_t net = b.debit - b.credit;
    if (net == 0) continue;
    TrialBalanceRow row{b.code, b.name, net > 0 ? net : 0, net < 0 ? -net : 0};
    tb.totalDebit += row.debit;
    tb.totalCredit += row.credit;
    tb.rows.push_back(std::move(row));
  }
  std::stable_sort(tb.rows.begin(), tb.rows.end(),
                   [](const TrialBalanceRow& a, const TrialBalanceRow& b) { return a.code < b.code; });
  tb.balanced = tb.totalDebit == tb.totalCredit;
  return tb;
}

ProfitOrLoss profitOrLoss(const std::vector<BalanceRow>& balances) {
  ProfitOrLoss p;
  p.revenue = creditNet(balances, "4000");
  // Returns stand in debit, so the sign is turned to hold them as a positive figure, which is
  // subtracted below.
  p.salesReturns = -creditNet(balances, "4100");
  for (const auto& b : balances) {
    // 4000 and 4100 already have their own lines, and 9900 is taken off after profit before tax.
    // Letting them into these lists would count them twice.
    if (b.type == "income" && b.code != "4000" && b.code != "4100" && b.credit - b.debit != 0) {
      p.otherIncome.push_back({b.code, b.name, b.credit - b.debit});
    } else if (b.type == "cost_of_sales" && b.debit - b.credit != 0) {
      p.costOfSales.push_back({b.code, b.name, b.debit - b.credit});
    } else if (b.type == "expense" && b.code != "9900" && b.debit - b.credit != 0) {
      p.expenses.push_back({b.code, b.name, b.debit - b.credit});
    }
  }
  sortByCode(p.otherIncome);
  sortByCode(p.costOfSales);
  sortByCode(p.expenses);
  // Revenue 1,000, returns 100 and other income 50 give 950. Cost of sales 400 leaves 550 gross,
  // expenses 200 leave 350 before tax, and tax of 80 leaves 270.
  p.netRevenue = p.revenue - p.salesReturns + sumOf(p.otherIncome);
  p.totalCostOfSales = sumOf(p.costOfSales);
  p.grossProfit = p.netRevenue - p.totalCostOfSales;
  p.grossMarginPct = percentOf(p.grossProfit, p.netRevenue);
  p.totalExpenses = sumOf(p.expenses);
  p.profitBeforeTax = p.grossProfit - p.totalExpenses;
  p.incomeTax = -creditNet(balances, "9900");
  p.netProfit = p.profitBeforeTax - p.incomeTax;
  return p;
}

FinancialPosition financialPosition(const std::vector<BalanceRow>& cumulative) {
  FinancialPosition f;
  for (const auto& b : cumulative) {
    const std::string subtype = b.subtype.value_or("");
    if (b.type == "asset") {
      const std::int64_t amount = b.debit - b.credit;
      if (amount == 0) continue;
      if (subtype == "current_asset") {
        // A current asset in credit moves to the liabilities with its sign turned. An account at
        // -500 adds 500 there instead of taking 500 off assets, so both sides rise equally and the
        // balance is unaffected. Current liabilities in debit move the other way below.
        if (amount > 0) {
          f.currentAssets.push_back({b.code, b.name, amount});
        } else {
          // A test for a code that starts with "10": 1010 is called overdrawn, 1100 in credit.
          const bool cash = b.code.rfind("10", 0) == 0;
          f.currentLiabilities.push_back({b.code, b.name + (cash ? " (overdrawn)" : " (in credit)"), -amount});
        }
      } else if (subtype == "non_current_asset") {
        // Non-current lines stay on their side whatever their sign, so one in credit is a negative
        // line that lowers the total.
        f.nonCurrentAssets.push_back({b.code, b.name, amount});
      }
    } else if (b.type == "liability") {
      const std::int64_t amount = b.credit - b.debit;
      if (amount == 0) continue;
      if (subtype == "current_liability") {
        if (amount > 0) {
          f.currentLiabilities.push_back({b.code, b.name, amount});
        } else {
          f.currentAssets.push_back({b.code, b.name + " (paid in advance)", -amount});
        }
      } else if (subtype == "non_current_liability") {
        f.nonCurrentLiabilities.push_back({b.code, b.name, amount});
      }
    } else if (b.type == "equity" && b.credit - b.debit != 0) {
      f.equity.push_back({b.code, b.name, b.credit - b.debit});
    }
  }
  sortByCode(f.currentAssets);
  sortByCode(f.nonCurrentAssets);
  sortByCode(f.currentLiabilities);
  sortByCode(f.nonCurrentLiabilities);
  sortByCode(f.equity);
  f.totalAssets = sumOf(f.currentAssets) + sumOf(f.nonCurrentAssets);
  f.totalLiabilities = sumOf(f.currentLiabilities) + sumOf(f.nonCurrentLiabilities);
  // Covers whatever the rows cover. With cumulative rows it is all the profit not yet closed to an
  // equity account, and without it the two sides would differ by that amount.
  f.profitForPeriod = profitOrLoss(cumulative).netProfit;
  f.totalEquity = sumOf(f.equity) + f.profitForPeriod;
  f.totalLiabilitiesAndEquity = f.totalLiabilities + f.totalEquity;
  f.balanced = f.totalAssets == f.totalLiabilitiesAndEquity;
  return f;
}

std::string_view ifrs18CategoryLabel(std::string_view category) {
  if (category == "operating") return "Operating";
  if (category == "investing") return "Investing";
  if (category == "financing") return "Financing";
  if (category == "tax") return "Income taxes";
  return "Discontinued operations";
}

// The codes named here are ones that incomeStatementCategories leaves in operating; keep the two
// in step when moving an account.
std::optional<std::string_view> operatingNote(std::string_view code) {
  if (code == "6120") return "IMTT is a transaction tax, not a tax on income";
  if (code == "4400" || code == "6140") return "exchange differences arise on trading balances";
  if (code == "4200" || code == "6300") return "the asset was used in operations";
  return std::nullopt;
}

// The reference points into this statement and must not outlive it. An unknown name throws, so
// ifrs18Notes depends on the groups being there even when empty.
const CategoryGroup& IncomeStatementCategories::group(std::string_view category) const {
  for (const auto& g : categories) {
    if (g.category == category) return g;
  }
  throw std::out_of_range("no such category");
}

IncomeStatementCategories incomeStatementCategories(const std::vector<BalanceRow>& balances) {
  IncomeStatementCategories s;
  // All groups are made up front, empty ones too. The numeric positions used below depend on the
  // order of IFRS18_CATEGORIES.
  for (std::string_view c : IFRS18_CATEGORIES) s.categories.push_back({std::string(c), {}, 0});
  const auto groupOf = [&](std::string_view code) -> CategoryGroup& {
    // Three codes have a place of their own and everything else is operating. Position 4 is not
    // chosen here, so the discontinued group stays empty.
    const std::size_t i = code == "4300" ? 1 : code == "6130" ? 2 : code == "9900" ? 3 : 0;
    return s.categories[i];
  };
  for (const auto& b : balances) {
    if (b.type != "income" && b.type != "expense" && b.type != "cost_of_sales") continue;
    const std::int64_t effect = b.credit - b.debit;
    if (effect == 0) continue;
    groupOf(b.code).lines.push_back({b.code, b.name, effect});
  }
  for (auto& g : s.categories) {
    // Largest effect first whatever its sign, so a cost of 900 comes before income of 500. Equal
    // sizes go by code.
    std::stable_sort(g.lines.begin(), g.lines.end(), [](const StatementLine& a, const StatementLine& b) {
      const std::int64_t x = std::llabs(a.amount), y = std::llabs(b.amount);
      return x != y ? x > y : a.code < b.code;
    });
    g.total = sumOf(g.lines);
  }
  // Costs are already negative, so every step is an addition: 500 operating, 20 investing, -30
  // financing and -100 tax give 500, 520, 490 and 390.
  s.operatingProfit = s.categories[0].total;
  s.profitBeforeFinancingAndTax = s.operatingProfit + s.categories[1].total;
  s.profitBeforeTax = s.profitBeforeFinancingAndTax + s.categories[2].total;
  s.profitForThePeriod = s.profitBeforeTax + s.categories[3].total + s.categories[4].total;
  return s;
}

std::vector<std::string> ifrs18Notes(const IncomeStatementCategories& statement) {
  std::vector<std::string> notes;
  if (statement.group("tax").lines.empty()) {
    notes.emplace_back(
        "No income tax charge is posted to the ledger for the period, so the income taxes category is empty and "
        "profit before tax and profit for the period are the same figure. A company's tax is posted from the Tax "
        "Computation once both methods agree; a sole trader's or partnership's is not a charge of the business at "
        "all.");
  }
  if (statement.group("discontinued").lines.empty()) {
    notes.emplace_back(
        "Nothing has been designated as a discontinued operation. The category is shown for completeness and is "
        "expected to be empty for a single shop.");
  }
  notes.emplace_back(
      "Management-defined performance measures are not disclosed. If the business publishes a measure of its own, "
      "IFRS 18 requires it to be reconciled to the nearest subtotal here, and that note has to be written by hand.");
  return notes;
}

GrossProfit grossProfitBy(const std::vector<GrossProfitInputLine>& lines, std::string_view by) {
  const bool byCategory = by == "category";
  std::map<std::string, GrossProfitRow> groups;
  // The map sorts by key, so this list keeps the order of first appearance, which the stable sort
  // at the end preserves between rows of equal profit.
  std::vector<std::string> order;
  for (const auto& l : lines) {
    std::string key, name;
    if (byCategory) {
      const std::string c = l.category.value_or("");
      // Lines with no category and with an empty one share a single row.
      key = name = c.empty() ? "Uncategorised" : c;
    } else {
      key = l.productId;
      name = l.productName;
    }
    auto [it, inserted] = groups.try_emplace(key);
    // The name comes from the first line seen for the key; a different name on a later line is
    // ignored.
    if (inserted) {
      it->second.key = key;
      it->second.name = name;
      order.push_back(key);
    }
    it->second.qtyMilli += l.qtyMilli;
    it->second.revenue += l.revenue;
    it->second.cogs += l.cogs;
  }
  GrossProfit out;
  out.totals.key = "__total__";
  out.totals.name = "Total";
  for (const auto& key : order) {
    GrossProfitRow row = groups[key];
    row.grossProfit = row.revenue - row.cogs;
    row.marginPct = percentOf(row.grossProfit, row.revenue);
    out.totals.qtyMilli += row.qtyMilli;
    out.totals.revenue += row.revenue;
    out.totals.cogs += row.cogs;
    out.rows.push_back(std::move(row));
  }
  std::stable_sort(out.rows.begin(), out.rows.end(),
                   [](const GrossProfitRow& a, const GrossProfitRow& b) { return a.grossProfit > b.grossProfit; });
  out.totals.grossProfit = out.totals.revenue - out.totals.cogs;
  // Taken from the summed figures, not averaged over the rows: profit of 50 on 100 and 90 on 900
  // is 14%, while the average of 50% and 10% would be 30%.
  out.totals.marginPct = percentOf(out.totals.grossProfit, out.totals.revenue);
  return out;
}

Period comparisonPeriod(const Period& period, std::string_view kind) {
  const base::civil::Date from = readDate(period.from);
  const base::civil::Date to = readDate(period.to);
  const std::int64_t first = base::civil::daysFromCivil(from), last = base::civil::daysFromCivil(to);
  if (first > last) throw std::invalid_argument("Choose a period whose first day is not after its last.");
  if (kind == "prior_period") {
    // Both ends count, hence the 1. The earlier period has the same number of days, not the same
    // calendar shape: 2026-03-01 to 2026-03-31 gives 2026-01-29 to 2026-02-28.
    const std::int64_t days = last - first + 1;
    return {writeDate(base::civil::civilFromDays(first - days)), writeDate(base::civil::civilFromDays(first - 1))};
  }
  if (kind == "prior_year") return {yearEarlier(period.from), yearEarlier(period.to)};
  throw std::invalid_argument("Compare with the same period last year or the period before this one.");
}

}  // namespace kestro::books
