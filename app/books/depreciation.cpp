/*
 * Works out what depreciation each asset should have accumulated by a month's end and charges the
 * gap between that and the figure already stored. Because the charge is a difference and not a
 * monthly amount, a month that was never posted is picked up by the next run, and a rerun after
 * posting adds nothing. Reasons for making no charge are gathered beside the charges. The register
 * view uses the stored figures alone and shares just the class lookup with the run. Dates are
 * compared as text, which orders them properly while they are written year first with leading
 * zeros.
 */
#include "app/books/depreciation.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "base/civil_time.h"
#include "app/data/collation.h"
#include "app/data/wide_int.h"

namespace kestro::books {

namespace {

struct YearMonth {
  int year = 0;
  int month = 0;
};

// Reads the first seven characters and ignores the rest, so "2024-03" and "2024-03-15" both give
// March 2024, while "2024-13" and "24-03" give nothing.
std::optional<YearMonth> yearMonthOf(std::string_view text) {
  if (text.size() < 7 || text[4] != '-') return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u}) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  const int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  if (month < 1 || month > 12) return std::nullopt;
  return YearMonth{year, month};
}

// Counts calendar months and ignores the day: 2023-11-30 to 2024-02-01 is 1 * 12 + (2 - 11) = 3.
// The result is negative when `b` lies in an earlier month.
std::int64_t monthsBetween(std::string_view a, std::string_view b) {
  const auto x = yearMonthOf(a);
  const auto y = yearMonthOf(b);
  if (!x || !y) return 0;
  return static_cast<std::int64_t>(y->year - x->year) * 12 + (y->month - x->month);
}

// Nearest cent, halves up; every amount here is positive.
std::int64_t roundedShare(std::int64_t amount, std::int64_t times, std::int64_t over) {
  // The product is formed in 128 bits, since an amount times a rate can pass the 64-bit range
  // before the division brings it back down.
  return static_cast<std::int64_t>(data::wide::divRoundHalfUp(static_cast<data::wide::i128>(amount) * times, over));
}

// The pointer refers into the caller's vector, so it holds only while that vector is left
// unchanged. The first match wins if an id is repeated.
const DepreciationClass* classOf(const std::vector<DepreciationClass>& classes, const std::string& id) {
  for (const DepreciationClass& c : classes) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

}  // namespace

std::string monthEnd(std::string_view month) {
  const auto ym = yearMonthOf(month);
  if (!ym) return {};
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", ym->year, ym->month, base::civil::daysInMonth(ym->year, ym->month));
  return out;
}

std::string plainUnits(std::int64_t cents) {
  const bool negative = cents < 0;
  // The sign is taken off first so that quotient and remainder are both non-negative; -5 becomes
  // "0.05" and then "-0.05".
  const std::int64_t a = negative ? -cents : cents;
  std::string out = std::to_string(a / 100);
  const std::int64_t part = a % 100;
  if (part != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%02d", static_cast<int>(part));
    std::string f = frac;
    // One removal is enough, because a part of zero never gets here: 50 gives "50" and then "5",
    // while 5 keeps its leading zero as "05".
    if (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return negative ? "-" + out : out;
}

std::int64_t accumulatedDue(const DepreciableAsset& asset, const DepreciationClass& cls, std::string_view periodEnd) {
  if (!asset.broughtIntoUse) return asset.accumulatedMinor;
  const std::int64_t depreciable = asset.costMinor - asset.residualMinor;
  if (depreciable <= 0 || cls.depreciationBp <= 0) return asset.accumulatedMinor;
  // The month of first use counts in full, hence the one added: use from 2024-01-20 to a period
  // end of 2024-03-31 is 2 + 1 = 3 months.
  const std::int64_t months = monthsBetween(*asset.broughtIntoUse, periodEnd) + 1;
  if (months <= 0) return asset.accumulatedMinor;
  if (cls.method != "reducing") {
    // The year's charge is rounded before the months are taken from it. A cost of 100000 at 2500
    // basis points gives 25000 a year, so 3 months are 6250. With a residual of 10000 the cap of
    // 90000 is reached in month 44.
    const std::int64_t annual = roundedShare(asset.costMinor, cls.depreciationBp, 10000);
    return std::min(roundedShare(annual, months, 12), depreciable);
  }
  std::int64_t carrying = asset.costMinor;
  std::int64_t accumulated = 0;
  std::int64_t left = months;
  // Each lap takes up to twelve months counted from first use, and the carrying amount falls only
  // at the end of a lap. Cost 100000 at 2500 basis points over 18 months: 25000, then half of
  // 18750, which is 9375, so 34375 in all.
  while (left > 0 && accumulated < depreciable) {
    const std::int64_t step = std::min<std::int64_t>(12, left);
    const std::int64_t yearCharge = roundedShare(carrying, cls.depreciationBp, 10000);
    const std::int64_t part = roundedShare(yearCharge, step, 12);
    accumulated += part;
    carrying -= part;
    left -= step;
    if (part == 0) break;  // nothing more can come off
  }
  // The last lap may pass the residual value, so the sum is trimmed here.
  return std::min(accumulated, depreciable);
}

DepreciationRun depreciationRun(std::string_view month, std::string_view currency,
                                const std::vector<DepreciableAsset>& assets,
                                const std::vector<DepreciationClass>& classes) {
  DepreciationRun run;
  run.periodEnd = monthEnd(month);
  run.periodStart = run.periodEnd.empty() ? std::string() : run.periodEnd.substr(0, 8) + "01";
  run.currency = std::string(currency);
  if (run.periodEnd.empty()) return run;
  for (const DepreciableAsset& a : assets) {
    // Assets in another currency are left out without a reason, as one run totals a single
    // currency.
    if (a.currency != currency) continue;
    auto skip = [&](std::string reason) { run.skipped.push_back({a.id, a.description, std::move(reason)}); };
    if (!a.broughtIntoUse) {
      skip("no date recorded for when it was brought into use, so no charge has been made");
      continue;
    }
    // The order of these tests decides which reason is reported when several apply. They also
    // guarantee a date and a class before either is dereferenced below.
    if (*a.broughtIntoUse > run.periodEnd) {
      skip("not brought into use until " + *a.broughtIntoUse);
      continue;
    }
    if (a.disposedOn && *a.disposedOn <= run.periodEnd) {
      skip("disposed of on " + *a.disposedOn);
      continue;
    }
    const DepreciationClass* cls = classOf(classes, a.assetClassId);
    if (!cls) {
      skip("its asset class is missing, so no rate could be applied");
      continue;
    }
    if (cls->depreciationBp <= 0) {
      skip("its class \"" + cls->name + "\" carries no depreciation rate");
      continue;
    }
    const std::int64_t due = accumulatedDue(a, *cls, run.periodEnd);
    // With 6250 due and 4000 stored, the charge is 2250.
    const std::int64_t charge = due - a.accumulatedMinor;
    if (charge > 0) {
      run.lines.push_back({a.id, a.description, charge, due, a.costMinor - due});
      run.totalChargeMinor += charge;
      continue;
    }
    // No charge is left to make. An asset already up to date for this month but not yet fully
    // written down gets neither a line nor a reason.
    const std::int64_t depreciable = a.costMinor - a.residualMinor;
    if (depreciable <= 0) {
      skip("its expected value at the end (" + plainUnits(a.residualMinor) + ") is not below its cost (" +
           plainUnits(a.costMinor) + "), so there is nothing to write off");
    } else if (a.accumulatedMinor >= depreciable) {
      skip("fully depreciated");
    }
  }
  return run;
}

AssetRegisterView assetRegisterView(const std::vector<DepreciableAsset>& assets,
                                    const std::vector<DepreciationClass>& classes, std::string_view currency) {
  AssetRegisterView view;
  view.currency = std::string(currency);
  for (const DepreciableAsset& a : assets) {
    if (a.currency != currency) continue;
    const DepreciationClass* cls = classOf(classes, a.assetClassId);
    AssetRegisterRow row;
    row.assetId = a.id;
    row.description = a.description;
    row.className = cls ? cls->name : "Unclassified";
    row.acquiredOn = a.acquiredOn;
    row.broughtIntoUse = a.broughtIntoUse;
    row.costMinor = a.costMinor;
    row.accumulatedMinor = a.accumulatedMinor;
    row.netBookValueMinor = a.costMinor - a.accumulatedMinor;
    row.disposedOn = a.disposedOn;
    // The first matching case supplies the note, so a disposed asset without a class is described
    // by its missing class. An asset with no such case has no note.
    if (!cls) {
      row.note = "No asset class, so nothing has been depreciated.";
    } else if (!a.broughtIntoUse) {
      row.note = "Not yet brought into use, so nothing has been depreciated.";
    } else if (cls->depreciationBp <= 0) {
      row.note = "Class \"" + cls->name + "\" carries no depreciation rate.";
    } else if (a.disposedOn) {
      row.note = "Disposed of on " + *a.disposedOn + ".";
    } else if (a.costMinor - a.residualMinor <= 0) {
      row.note = "Its expected value at the end is not below its cost, so nothing is written off.";
    }
    // Disposed and unclassified assets count towards the totals too, so the totals agree with the
    // rows listed.
    view.totalCostMinor += row.costMinor;
    view.totalAccumulatedMinor += row.accumulatedMinor;
    view.totalNetBookValueMinor += row.netBookValueMinor;
    view.rows.push_back(std::move(row));
  }
  // Ties on both date and description keep the order in which the assets were passed in.
  std::stable_sort(view.rows.begin(), view.rows.end(), [](const AssetRegisterRow& x, const AssetRegisterRow& y) {
    if (x.acquiredOn != y.acquiredOn) return x.acquiredOn < y.acquiredOn;
    return data::compareText(x.description, y.description) < 0;
  });
  return view;
}

}  // namespace kestro::books
