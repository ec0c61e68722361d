/*
 * Turns the journal lines of a period into a statement of cash flows, with the operating part
 * worked out twice, once from the entries that touch cash and once from profit. cashFlows gathers
 * the lines into entries, and classify sorts each line into cash, operating, investing or
 * financing. The label functions then choose the heading its amount is added under, and the totals
 * become printed lines. Both results rest on double entry: when an entry balances, its lines other
 * than cash add up to the cash it moved.
 */
#include "app/books/cash_flows.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "app/data/number_text.h"

namespace kestro::books {

namespace {

// Withholding Tax Suffered, 1160, is not in this list; directLabel and workingCapitalLabel know it
// by the words in its name instead.
constexpr std::array<std::string_view, 5> TAX_ACCOUNTS = {"2100", "1300", "2410", "2420", "1350"};
constexpr std::array<std::string_view, 4> PAYROLL_LIABILITIES = {"2300", "2310", "2320", "2330"};
constexpr std::array<std::string_view, 5> CUSTOMER_SOURCES = {"sale", "refund", "void", "receipt", "contract"};
// directLabel picks from this by position and cashFlows prints in this order, so moving an entry
// means changing the indexes there too.
constexpr std::array<std::string_view, 5> DIRECT_ORDER = {"Received from customers",
                                                          "Paid to suppliers, for goods and services",
                                                          "Paid to and for employees", "Taxes paid", "Interest"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

bool isProfitOrLoss(std::string_view type) {
  return type == "income" || type == "expense" || type == "cost_of_sales";
}

bool contains(const std::string& lowerName, std::string_view part) { return lowerName.find(part) != std::string::npos; }

enum class Activity { Cash, Operating, Investing, Financing };

// The order of the tests decides. A disposal is tested before the account type, so its gain or
// loss goes with the proceeds under investing. Account 1510 is a non-current asset but counts as
// operating, because a depreciation charge has to cancel against its expense in profit.
Activity classify(const PeriodLine& line, bool disposal) {
  if (isCashAccount(line)) return Activity::Cash;
  if (disposal) return Activity::Investing;
  if (isProfitOrLoss(line.type)) return Activity::Operating;
  const std::string subtype = line.subtype.value_or("");
  if (line.type == "equity" || subtype == "non_current_liability") return Activity::Financing;
  if (subtype == "non_current_asset") return line.code == "1510" ? Activity::Operating : Activity::Investing;
  return Activity::Operating;
}

// The source of the entry outranks the account, so the VAT line of a cash sale also counts as
// money from customers. Whatever no test recognises falls to suppliers.
std::string_view directLabel(const PeriodLine& line, const std::string& lowerName) {
  if (among(CUSTOMER_SOURCES, line.source)) return DIRECT_ORDER[0];
  if (line.source == "payroll" || among(PAYROLL_LIABILITIES, line.code)) return DIRECT_ORDER[2];
  if (line.type == "expense") {
    for (std::string_view w : {"salar", "wage", "payroll", "staff cost", "nssa", "paye"}) {
      if (contains(lowerName, w)) return DIRECT_ORDER[2];
    }
  }
  if (among(TAX_ACCOUNTS, line.code) || contains(lowerName, "withholding tax")) return DIRECT_ORDER[3];
  if (contains(lowerName, "interest")) return DIRECT_ORDER[4];
  if (line.code == "1100" || line.type == "income") return DIRECT_ORDER[0];
  return DIRECT_ORDER[1];
}

std::string_view workingCapitalLabel(const PeriodLine& line, const std::string& lowerName) {
  const bool payroll = among(PAYROLL_LIABILITIES, line.code);
  const bool tax = among(TAX_ACCOUNTS, line.code);
  // The tax accounts are known by their codes before any name is read: "VAT Input (Receivable)"
  // is owed by ZIMRA, not by customers.
  if (tax) return "Change in tax owed or claimable";
  if (line.code == "1100" || contains(lowerName, "receivable") || contains(lowerName, "contract asset")) {
    return "Change in what customers owe";
  }
  if (line.code == "1200" || contains(lowerName, "inventory") || contains(lowerName, "stock")) return "Change in stock";
  // Payroll accounts are kept out here because a name such as "PAYE Payable" contains "payable"
  // and would be shown as owed to suppliers.
  if (line.code == "2000" || (contains(lowerName, "payable") && !payroll && !tax)) {
    return "Change in what is owed to suppliers";
  }
  if (tax || contains(lowerName, "vat") || contains(lowerName, "tax")) return "Change in tax owed or claimable";
  if (payroll) return "Change in payroll owed";
  return "Change in other current items";
}

std::string_view financingLabel(const PeriodLine& line, const std::string& lowerName, std::int64_t effect) {
  if (line.code == "3200" || contains(lowerName, "drawing") || contains(lowerName, "dividend")) {
    return "Drawings and dividends paid";
  }
  if (line.type == "equity") return "Capital introduced";
  // The sign is read line by line, so loans are not netted: 500000 cents borrowed and 20000 repaid
  // in one period give two lines.
  return effect >= 0 ? "Borrowed" : "Loans repaid";
}

// Labelled totals, kept by label; zero totals are dropped when read.
using Totals = std::map<std::string, std::int64_t, std::less<>>;

// The map is ordered by key, so these lines come out in alphabetical order of label, unlike the
// direct operating lines.
std::vector<CashFlowLine> byLabel(const Totals& totals) {
  std::vector<CashFlowLine> out;
  for (const auto& [label, amount] : totals) {
    if (amount != 0) out.push_back({label, amount});
  }
  return out;
}

std::int64_t cashFlowsSumOf(const std::vector<CashFlowLine>& lines) {
  std::int64_t total = 0;
  for (const auto& l : lines) total += l.amount;
  return total;
}

}  // namespace

bool isCashAccount(std::string_view type, std::string_view code) {
  return type == "asset" && code.size() == 4 && code.substr(0, 2) == "10" && code[2] >= '0' && code[2] <= '9' &&
         code[3] >= '0' && code[3] <= '9';
}

CashFlowStatement cashFlows(const CashFlowInput& input) {
  // Entries in the order they first appear, each with its lines.
  std::vector<std::vector<const PeriodLine*>> entries;
  // Maps an entry id to its position in entries, so the lines of one entry need not stand together
  // in the input.
  std::unordered_map<std::string, std::size_t> index;
  for (const PeriodLine& line : input.lines) {
    auto [it, inserted] = index.try_emplace(line.entryId, entries.size());
    if (inserted) entries.emplace_back();
    entries[it->second].push_back(&line);
  }

  Totals direct, investing, financing, workingCapital;
  std::int64_t profit = 0, disposalResult = 0, depreciation = 0, nonCashTotal = 0;
  for (const auto& entry : entries) {
    const bool touchesCash =
        std::any_of(entry.begin(), entry.end(), [](const PeriodLine* l) { return isCashAccount(*l); });
    std::int64_t entryNonCash = 0;
    for (const PeriodLine* line : entry) {
      const bool disposal = line->source == "disposal";
      const Activity activity = classify(*line, disposal);
      // Credit less debit gives a line's effect on cash as seen from the other side: rent of 30000
      // debited against the bank has an effect of -30000, which is the cash that left.
      const std::int64_t effect = line->credit - line->debit;
      if (isProfitOrLoss(line->type)) {
        profit += effect;
        if (disposal) disposalResult += effect;
      }
      // Cash lines explain nothing themselves. A transfer from till to bank has only such lines
      // and so adds to no heading.
      if (activity == Activity::Cash) continue;
      const std::string lowerName = data::asciiLower(line->name);
      if (touchesCash) {
        switch (activity) {
          case Activity::Operating:
            direct[std::string(directLabel(*line, lowerName))] += effect;
            break;
          case Activity::Investing:
            investing[disposal ? "Received for assets sold" : effect < 0 ? "Paid for assets" : "Received for assets"] +=
                effect;
            break;
          case Activity::Financing:
            financing[std::string(financingLabel(*line, lowerName, effect))] += effect;
            break;
          case Activity::Cash:
            break;
        }
      } else if (activity == Activity::Investing || activity == Activity::Financing) {
        // An asset of 50000 bought on credit gives -50000 here and +50000 in working capital
        // through the payable, so together they leave the indirect total unchanged.
        entryNonCash += effect;
      }
      // Runs for entries with and without cash, since profit counts both. A credit sale of 10000
      // plus 1500 VAT adds 10000 to profit, -11500 for the customer and 1500 for tax, which comes
      // to nil.
      if (activity == Activity::Operating && !isProfitOrLoss(line->type)) {
        if (line->code == "1510") {
          depreciation += effect;
        } else {
          workingCapital[std::string(workingCapitalLabel(*line, lowerName))] += effect;
        }
      }
    }
    if (!touchesCash) nonCashTotal += entryNonCash;
  }

  CashFlowStatement s;
  s.from = input.from;
  s.to = input.to;
  s.openingCash = input.openingCash;
  s.closingCash = input.closingCash;
  for (std::string_view label : DIRECT_ORDER) {
    const auto it = direct.find(label);
    if (it != direct.end() && it->second != 0) s.direct.operating.push_back({std::string(label), it->second});
  }
  s.direct.operatingTotal = cashFlowsSumOf(s.direct.operating);

  s.indirect.profit = profit;
  if (depreciation != 0) s.indirect.adjustments.push_back({"Depreciation, which moved no cash", depreciation});
  if (disposalResult != 0) {
    // The result is already in profit and its proceeds are under investing, so it is taken out
    // with the opposite sign: a gain of 3000 becomes -3000.
    s.indirect.adjustments.push_back({disposalResult > 0 ? "Gain on assets sold, shown under investing"
                                                         : "Loss on assets sold, shown under investing",
                                      -disposalResult});
  }
  if (nonCashTotal != 0) s.indirect.adjustments.push_back({"Bought or financed with no cash yet (disclosed)", nonCashTotal});
  s.indirect.workingCapital = byLabel(workingCapital);
  s.indirect.operatingTotal =
      profit - disposalResult + depreciation + nonCashTotal + cashFlowsSumOf(s.indirect.workingCapital);

  s.investing = byLabel(investing);
  s.investingTotal = cashFlowsSumOf(s.investing);
  s.financing = byLabel(financing);
  s.financingTotal = cashFlowsSumOf(s.financing);
  s.net = s.direct.operatingTotal + s.investingTotal + s.financingTotal;
  // Purchases have a negative effect, so the sign is turned to disclose the 50000 asset above as a
  // positive amount.
  s.nonCash = -nonCashTotal;
  // The two totals differ by the sum of the entries that touch no cash, so this fails when those
  // do not balance out.
  s.checks.methodsAgree = s.direct.operatingTotal == s.indirect.operatingTotal;
  // Opening and closing cash come from the caller, not from the lines, which makes this an
  // independent test that the lines account for the whole movement.
  s.checks.tiesToCash = s.net == s.closingCash - s.openingCash;
  return s;
}

}  // namespace kestro::books
