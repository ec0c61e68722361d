/*
 * Computes the capital allowances on fixed assets for one tax year, and separately lays out a tax
 * computation from profit to balance payable. The schedule stores nothing between years: it
 * replays the allowances of earlier years for each asset to find the value still open. The
 * computation does not call the schedule but takes allowances and recoupments as input totals.
 * Amounts are whole minor units and rates are basis points out of 10000, so both halves share one
 * rounding helper.
 */
#include "app/books/capital_allowances.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/data/collation.h"
#include "app/data/money.h"
#include "app/data/wide_int.h"

namespace kestro::books {

namespace {

// Dates are text that starts with the year. Text under four characters gives 0, which the disposal
// checks below treat as not disposed of.
int yearOf(const std::string& date) { return date.size() >= 4 ? std::atoi(date.substr(0, 4).c_str()) : 0; }

// Gives amount * times / over, with the product held in 128 bits so it cannot overflow. Halves
// round away from zero: 1005 at 1000 basis points is 100.5 and gives 101.
std::int64_t roundShare(std::int64_t amount, std::int64_t times, std::int64_t over) {
  if (over == 0) return 0;
  return static_cast<std::int64_t>(data::wide::divRoundHalfAway(static_cast<data::wide::i128>(amount) * times, over));
}

std::int64_t absolute(std::int64_t v) { return v < 0 ? -v : v; }

// With a cap, allowances are worked out on the lower figure: a cost of 2000000 under a cap of
// 1000000 qualifies for 1000000.
std::int64_t qualifyingCost(const AllowanceAsset& a, const AllowanceClass& c) {
  return c.costCapMinor ? std::min(a.costMinor, *c.costCapMinor) : a.costMinor;
}

// k counts years since first use. A class without an initial rate gives the annual rate in year 0
// as well.
std::int64_t rateFor(const AllowanceClass& c, int k) {
  return k == 0 && c.initialAllowanceBp > 0 ? c.initialAllowanceBp : c.annualAllowanceBp;
}

// The allowances given from the year of first use through `through`.
std::int64_t givenThrough(const AllowanceAsset& a, const AllowanceClass& c, int through) {
  // Each year's share is taken on the full qualifying cost, not on what remains. With a cost of
  // 100000, 5000 basis points at first and 2500 after, the running total is 50000, 75000, 100000.
  // This must round and cap as capitalAllowanceSchedule does, or the opening value would drift
  // from the allowances shown in earlier years.
  if (!a.broughtIntoUse) return 0;
  const int first = yearOf(*a.broughtIntoUse);
  if (through < first) return 0;
  const std::int64_t qc = qualifyingCost(a, c);
  const int disposedIn = a.disposedOn ? yearOf(*a.disposedOn) : 0;
  std::int64_t total = 0;
  for (int y = first; y <= through && total < qc; ++y) {
    // No allowance is given in the year of disposal or later.
    if (disposedIn != 0 && y >= disposedIn) break;
    const std::int64_t rate = rateFor(c, y - first);
    if (rate > 0) total = std::min(qc, total + roundShare(qc, rate, 10000));
  }
  return total;
}

// Percent with two places after the point: 2400 gives "24.00".
std::string capitalAllowancesPercentText(std::int64_t bp) {
  char out[64];
  std::snprintf(out, sizeof out, "%lld.%02lld", static_cast<long long>(bp / 100), static_cast<long long>(absolute(bp % 100)));
  return out;
}

}  // namespace

AllowanceAsset allowanceAssetOf(const FixedAssetRow& r) {
  // The values are matched by position, so their order must follow the fields of AllowanceAsset.
  return {r.id,          r.description, r.assetClassId.value_or(""), r.costMinor, r.currency, r.broughtIntoUse,
          r.disposedOn, r.disposalProceedsMinor, r.businessUseBp};
}

AllowanceClass allowanceClassOf(const AssetClassRow& r) {
  return {r.id, r.name, r.initialAllowanceBp, r.annualAllowanceBp, r.costCapMinor};
}

// Each asset in the requested currency ends up either as one line or in the skipped list with a
// reason. Assets in another currency are left out without a mention. The early exits come first
// because the later steps rely on a date of use and a class being present.
AllowanceSchedule capitalAllowanceSchedule(int year, std::string_view currency,
                                           const std::vector<AllowanceAsset>& assets,
                                           const std::vector<AllowanceClass>& classes) {
  AllowanceSchedule s;
  s.year = year;
  s.currency = std::string(currency);
  for (const AllowanceAsset& a : assets) {
    if (a.currency != currency) continue;
    auto skip = [&](std::string reason) { s.skipped.push_back({a.id, a.description, std::move(reason)}); };
    if (!a.broughtIntoUse) {
      skip("no date recorded for when it was brought into use, so no allowance can be claimed");
      continue;
    }
    const int first = yearOf(*a.broughtIntoUse);
    if (year < first) {
      skip("not brought into use until " + *a.broughtIntoUse);
      continue;
    }
    const auto cls = std::find_if(classes.begin(), classes.end(), [&](const AllowanceClass& c) { return c.id == a.assetClassId; });
    if (cls == classes.end()) {
      skip("its asset class is missing, so no rate could be applied");
      continue;
    }
    const int disposedIn = a.disposedOn ? yearOf(*a.disposedOn) : 0;
    if (disposedIn != 0 && disposedIn < year) {
      skip("disposed of on " + *a.disposedOn);
      continue;
    }
    AllowanceLine line;
    line.assetId = a.id;
    line.description = a.description;
    line.className = cls->name;
    line.costMinor = a.costMinor;
    line.qualifyingCostMinor = qualifyingCost(a, *cls);
    // In the year of first use nothing has been given yet, so this equals the qualifying cost.
    line.openingItvMinor = line.qualifyingCostMinor - givenThrough(a, *cls, year - 1);
    if (disposedIn == year) {
      const std::int64_t proceeds = a.disposalProceedsMinor.value_or(0);
      // Where the cap limited the cost, proceeds are scaled by the same share: cost 2000000, cap
      // 1000000 and proceeds 600000 give 300000.
      const std::int64_t deemed = cls->costCapMinor && a.costMinor > *cls->costCapMinor
                                      ? roundShare(proceeds, *cls->costCapMinor, a.costMinor)
                                      : proceeds;
      line.basis = "disposal";
      // With a qualifying cost of 100000 and 25000 still open, proceeds of 60000 recoup 35000,
      // while proceeds of 10000 leave 15000 to scrap. At most one of the two is above zero.
      // Recoupment cannot exceed the allowances already given.
      line.recoupmentMinor = std::max<std::int64_t>(0, std::min(deemed, line.qualifyingCostMinor) - line.openingItvMinor);
      line.scrappingMinor = std::max<std::int64_t>(0, line.openingItvMinor - deemed);
      // Measured on the full proceeds against the actual cost, without the cap. It is shown on the
      // line but added to neither total.
      line.capitalGainMinor = std::max<std::int64_t>(0, proceeds - a.costMinor);
      s.totalRecoupmentMinor += line.recoupmentMinor;
      s.totalDeductibleMinor += line.scrappingMinor;
      s.lines.push_back(std::move(line));
      continue;
    }
    const std::int64_t rate = rateFor(*cls, year - first);
    if (rate <= 0) {
      skip("its class \"" + cls->name + "\" carries no allowance rate for this year");
      continue;
    }
    if (line.openingItvMinor <= 0) {
      skip("fully written off for tax");
      continue;
    }
    // The last year takes only what is left, so the closing value never drops below zero.
    line.allowanceMinor = std::min(roundShare(line.qualifyingCostMinor, rate, 10000), line.openingItvMinor);
    // Private use reduces the deduction but not the write-down. An allowance of 25000 at 6000
    // basis points of business use deducts 15000, yet the closing value falls by the full 25000.
    line.deductibleMinor = roundShare(line.allowanceMinor, a.businessUseBp, 10000);
    line.closingItvMinor = line.openingItvMinor - line.allowanceMinor;
    line.basis = year == first && cls->initialAllowanceBp > 0 ? "initial" : "wear_and_tear";
    s.totalDeductibleMinor += line.deductibleMinor;
    s.lines.push_back(std::move(line));
  }
  // Lines with equal descriptions keep the order of the assets, and the skipped list is not
  // sorted.
  std::stable_sort(s.lines.begin(), s.lines.end(), [](const AllowanceLine& x, const AllowanceLine& y) {
    return data::compareText(x.description, y.description) < 0;
  });
  return s;
}

TaxComputation taxComputationLines(const TaxComputationInput& in) {
  TaxComputation out;
  out.year = in.year;
  out.currency = in.currency;
  auto& lines = out.lines;
  // Callers may pass these totals with either sign, since the direction is fixed by the formula
  // for income. Profit keeps its sign, because a loss is meaningful there.
  const std::int64_t depreciation = absolute(in.depreciationMinor);
  const std::int64_t recoupment = absolute(in.recoupmentMinor);
  const std::int64_t allowances = absolute(in.capitalAllowancesMinor);
  lines.push_back({"Profit before tax per the accounts", in.profitBeforeTaxMinor, std::nullopt, false});
  if (depreciation != 0) {
    lines.push_back({"Add: depreciation charged in the accounts", depreciation,
                     "Not deductible. Capital allowances are given in its place.", false});
  }
  if (recoupment != 0) lines.push_back({"Add: capital allowances recouped on disposal", recoupment, std::nullopt, false});
  std::int64_t addBacks = 0, deductions = 0;
  // The adjustments are walked twice so that add-backs are listed before the allowances and
  // deductions after them. An entry with any other effect is neither listed nor counted.
  for (const TaxAdjustment& a : in.adjustments) {
    if (a.effect != "add_back") continue;
    addBacks += absolute(a.amountMinor);
    lines.push_back({"Add: " + a.description, absolute(a.amountMinor), std::nullopt, false});
  }
  if (allowances != 0) lines.push_back({"Less: capital allowances", -allowances, std::nullopt, false});
  for (const TaxAdjustment& a : in.adjustments) {
    if (a.effect != "deduct") continue;
    deductions += absolute(a.amountMinor);
    lines.push_back({"Less: " + a.description, -absolute(a.amountMinor), std::nullopt, false});
  }
  const std::int64_t income = in.profitBeforeTaxMinor + depreciation + recoupment + addBacks - allowances - deductions;
  lines.push_back({income < 0 ? "Loss for the year" : "Income for the year", income, std::nullopt, true});
  const std::int64_t broughtForward = absolute(in.lossBroughtForwardMinor);
  // Relief stops at this year's income, and a loss year uses none. Income of 50000 against 80000
  // brought forward uses 50000 and leaves 30000.
  const std::int64_t used = income > 0 ? std::min(broughtForward, income) : 0;
  if (broughtForward != 0) {
    std::optional<std::string> note;
    if (used < broughtForward) {
      note = data::formatMinor(broughtForward - used) + " of the loss is not relieved this year and carries forward.";
    }
    lines.push_back({"Less: assessed loss brought forward", -used, note, false});
  }
  const std::int64_t taxable = std::max<std::int64_t>(0, income - used);
  // A loss this year joins the unused part: a loss of 20000 with 80000 brought forward carries
  // 100000.
  const std::int64_t carried = (income < 0 ? -income : 0) + (broughtForward - used);
  lines.push_back({"Taxable income", taxable, std::nullopt, true});
  const std::int64_t tax = roundShare(taxable, in.incomeTaxBp, 10000);
  // The levy is charged on the rounded tax, not on the income. Taxable income of 1000000 at 2500
  // basis points gives 250000, and a levy of 300 basis points on that adds 7500.
  const std::int64_t levy = roundShare(tax, in.aidsLevyBp, 10000);
  const std::int64_t total = tax + levy;
  lines.push_back({"Income tax at " + capitalAllowancesPercentText(in.incomeTaxBp) + "%", tax, std::nullopt, false});
  lines.push_back({"AIDS levy at " + capitalAllowancesPercentText(in.aidsLevyBp) + "% of the tax", levy, std::nullopt, false});
  lines.push_back({"Tax for the year", total, std::nullopt, true});
  const std::int64_t qpds = absolute(in.qpdsPaidMinor);
  if (qpds != 0) lines.push_back({"Less: quarterly payments already made", -qpds, std::nullopt, false});
  const std::int64_t balance = total - qpds;
  // The label carries the direction and the figure is shown without a sign. balancePayableMinor
  // keeps the sign, so it is negative when overpaid.
  lines.push_back({balance >= 0 ? "Balance payable to ZIMRA" : "Overpaid", absolute(balance), std::nullopt, true});
  if (carried != 0) {
    lines.push_back({"Assessed loss carried forward", carried,
                     "Carry this into next year's computation. An assessed loss may be carried forward for a limited "
                     "number of years, which Kestro does not track, so check it against the Act.",
                     false});
  }
  out.incomeBeforeLossReliefMinor = income;
  out.lossUsedMinor = used;
  out.taxableIncomeMinor = taxable;
  out.lossCarriedForwardMinor = carried;
  out.taxChargeableMinor = tax;
  out.aidsLevyMinor = levy;
  out.totalTaxMinor = total;
  out.balancePayableMinor = balance;
  // Filled by position, so the order here must match the fields of parts.
  out.parts = {depreciation, addBacks, allowances, recoupment, deductions, broughtForward};
  return out;
}

}  // namespace kestro::books
