/*
 * Works in three areas: splitting amounts into net and VAT at a dated or current rate, laying out
 * return periods with due dates, and watching trailing twelve-month sales against the registration
 * threshold. Dates come in and go out as zero-padded text, which sorts in calendar order and is
 * therefore compared as plain strings, while arithmetic runs on whole day numbers. For the watch,
 * tallyVatDocs folds documents into a tally and buildVatWatch turns the tally into levels, dates
 * and chart points. Both steps need the same today, because the tally's standard, zero and exempt
 * sums are already cut to that day's window.
 */
#include "app/fiscal/vat.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>

#include "app/fiscal/decimal.h"
#include "app/fiscal/receipt_error.h"

namespace kestro::fiscal {

namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

constexpr std::string_view kMovedBecause =
    "The statutory date is not a business day. Deadlines are stated as on or before and are not "
    "rolled forward, so the working date is the business day before it.";

// Strict reader: exactly ten characters, digits and two hyphens. Anything else gives nullopt, so
// callers choose between skipping the value and throwing through needDate.
std::optional<year_month_day> readDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int v[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int f = 0; f < 3; ++f) {
    for (std::size_t i = starts[f]; i < starts[f] + lengths[f]; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v[f] = v[f] * 10 + (text[i] - '0');
    }
  }
  const year_month_day ymd{year{v[0]}, month{static_cast<unsigned>(v[1])},
                           day{static_cast<unsigned>(v[2])}};
  // Digits alone are not enough: 2025-02-30 passes the loop and is rejected here.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

year_month_day needDate(std::string_view text) {
  auto d = readDate(text);
  if (!d) throw FiscalError("The date " + std::string(text) + " is not a valid date.");
  return *d;
}

// Days since 1970-01-01, so subtracting two of them gives a count of days and adding 1 gives the
// next date across month and year ends.
std::int64_t dayNumber(const year_month_day& d) { return sys_days{d}.time_since_epoch().count(); }
std::int64_t dayNumber(std::string_view text) { return dayNumber(needDate(text)); }

year_month_day dateOf(std::int64_t n) { return year_month_day{sys_days{days{n}}}; }

// The zero padding matters: these strings are compared with < and matched against the holiday
// list, where "2026-2-5" would neither sort nor match.
std::string vatText(const year_month_day& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return buf;
}
std::string vatText(std::int64_t n) { return vatText(dateOf(n)); }

year_month_day lastDayOf(year y, month m) {
  return year_month_day{year_month_day_last{y, month_day_last{m}}};
}

std::string monthName(month m) { return std::string(kMonthNames[static_cast<unsigned>(m) - 1]); }

// A due date on a Saturday, Sunday or holiday moves back to the business day before it.
std::string effectiveDate(const year_month_day& due, const std::vector<std::string>& holidays) {
  // Steps back one day at a time, testing again after each step, so a holiday before a weekend is
  // passed over too. For example Sunday 2026-02-15 becomes Friday 2026-02-13, or Thursday the 12th
  // if the 13th is listed as a holiday. The walk ends after ten steps whatever the list holds.
  std::int64_t n = dayNumber(due);
  for (int step = 0; step < 10; ++step) {
    const weekday wd{sys_days{days{n}}};
    const std::string t = vatText(n);
    const bool holiday = std::find(holidays.begin(), holidays.end(), t) != holidays.end();
    if (wd != Saturday && wd != Sunday && !holiday) break;
    --n;
  }
  return vatText(n);
}

// Months in which a period of the category ends. D yields an empty list, which is what makes
// vatPeriods return nothing for it.
std::vector<unsigned> endMonths(VatCategory category) {
  switch (category) {
    case VatCategory::A:
      return {1, 3, 5, 7, 9, 11};
    case VatCategory::B:
      return {2, 4, 6, 8, 10, 12};
    case VatCategory::C:
      return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    case VatCategory::D:
      break;
  }
  return {};
}

// A day the month does not have becomes its last day: the 29th in February 2025 gives the 28th,
// and the 31st in April gives the 30th.
year_month_day clampedDay(year y, month m, unsigned d) {
  year_month_day ymd{y, m, day{d}};
  if (!ymd.ok()) ymd = lastDayOf(y, m);
  return ymd;
}

}  // namespace

int standardVatBpOn(std::string_view date) {
  int bp = 1450;
  // The last matching row wins, so the table must stay in ascending date order. For 2025-06-30 the
  // first two rows match and the result is 1500.
  for (const auto& row : VAT_STANDARD_RATES) {
    if (row.from <= date) bp = row.bp;
  }
  return bp;
}

int vatRateFor(std::string_view vatCode, bool registered) {
  return registered && vatCode == "standard" ? CURRENT_STANDARD_VAT_BP : 0;
}

int vatRateFor(std::string_view vatCode, bool registered, std::string_view date) {
  return registered && vatCode == "standard" ? standardVatBpOn(date) : 0;
}

// With inclusive prices the net is worked out and VAT is the remainder, so net plus VAT equals the
// gross however the division rounds. At 1550, 11550 inclusive gives net 10000 and VAT 1550; 10000
// exclusive gives VAT 1550 and gross 11550.
VatSplit splitVatAtBp(std::int64_t amount, std::optional<int> bp, bool pricesInclusive) {
  if (!bp || *bp == 0) return VatSplit{amount, 0, amount};
  if (pricesInclusive) {
    const std::int64_t net = mulDivHalfAway(amount, 10000, 10000 + *bp);
    return VatSplit{net, amount - net, amount};
  }
  const std::int64_t vat = mulDivHalfAway(amount, *bp, 10000);
  return VatSplit{amount, vat, amount + vat};
}

// Applies the current rate. A document dated under an earlier rate goes through splitVatAtBp with
// the rate from the dated vatRateFor.
VatSplit splitVat(std::int64_t amount, std::string_view vatCode, bool pricesInclusive,
                  bool registered) {
  return splitVatAtBp(amount, vatRateFor(vatCode, registered), pricesInclusive);
}

// Matches one exact capital letter; lower case or surrounding spaces give nullopt.
std::optional<VatCategory> parseVatCategory(std::string_view text) {
  if (text == "A") return VatCategory::A;
  if (text == "B") return VatCategory::B;
  if (text == "C") return VatCategory::C;
  if (text == "D") return VatCategory::D;
  return std::nullopt;
}

std::string_view vatCategoryText(VatCategory category) {
  switch (category) {
    case VatCategory::A:
      return "Two-month periods ending January, March, May, July, September, November.";
    case VatCategory::B:
      return "Two-month periods ending February, April, June, August, October, December.";
    case VatCategory::C:
      return "One-month periods ending on the last day of every month.";
    case VatCategory::D:
      break;
  }
  return "A special period set by the Commissioner. Its dates cannot be worked out here.";
}

// Periods belong to the year they end in. Category A for 2026 starts with "December/January 2026",
// from 2025-12-01 to 2026-01-31, with the return due 2026-02-10 and payment due 2026-02-15. That
// payment date is a Sunday, so the effective one is 2026-02-13 and movedBecause is filled in.
std::vector<VatPeriod> vatPeriods(VatCategory category, int yearNumber,
                                  const VatPeriodOptions& options) {
  std::vector<VatPeriod> periods;
  const year y{yearNumber};
  for (unsigned endMonth : endMonths(category)) {
    const month m{endMonth};
    const year_month_day end = lastDayOf(y, m);
    year_month_day start{y, m, day{1}};
    if (category != VatCategory::C) {
      // Subtracting from a year_month carries the year, so a period ending in January starts in
      // December of the year before.
      const year_month startMonth = year_month{y, m} - months{1};
      start = year_month_day{startMonth.year(), startMonth.month(), day{1}};
    }
    VatPeriod p;
    p.periodStart = vatText(start);
    p.periodEnd = vatText(end);
    p.periodLabel = category == VatCategory::C
                        ? monthName(m) + " " + std::to_string(yearNumber)
                        : monthName(start.month()) + "/" + monthName(m) + " " +
                              std::to_string(yearNumber);
    // The same carry puts the due dates of a period ending in December into January of the next
    // year.
    const year_month due = year_month{y, m} + months{1};
    const year_month_day returnDue =
        clampedDay(due.year(), due.month(), static_cast<unsigned>(options.returnDay));
    const year_month_day paymentDue =
        clampedDay(due.year(), due.month(), static_cast<unsigned>(options.paymentDay));
    p.returnDue = vatText(returnDue);
    p.paymentDue = vatText(paymentDue);
    p.effectiveReturnDue = effectiveDate(returnDue, options.holidays);
    p.effectivePaymentDue = effectiveDate(paymentDue, options.holidays);
    // One moved date is enough to give the reason; when neither moves, movedBecause stays absent.
    if (p.effectiveReturnDue != p.returnDue || p.effectivePaymentDue != p.paymentDue) {
      p.movedBecause = std::string(kMovedBecause);
    }
    periods.push_back(std::move(p));
  }
  return periods;
}

CurrentVatPeriod currentVatPeriod(std::optional<VatCategory> category, std::string_view today) {
  const year_month_day t = needDate(today);
  if (category && *category != VatCategory::D) {
    const int y = static_cast<int>(t.year());
    // The following year is tried as well because a category A period that ends in January is
    // listed under that January's year. 2026-12-05 is in no period of 2026 and is found in the
    // first one of 2027.
    for (int candidate : {y, y + 1}) {
      for (const auto& p : vatPeriods(*category, candidate)) {
        if (p.periodStart <= today && today <= p.periodEnd) {
          return CurrentVatPeriod{p.periodLabel, p.periodStart, p.periodEnd, p.paymentDue};
        }
      }
    }
  }
  const year_month_day first{t.year(), t.month(), day{1}};
  return CurrentVatPeriod{monthName(t.month()) + " " + std::to_string(static_cast<int>(t.year())),
                          vatText(first), vatText(lastDayOf(t.year(), t.month())), std::nullopt};
}

// The extra day keeps the window to twelve months with both ends included: 2026-03-15 gives
// 2025-03-16. From 2024-02-29 the clamp lands on 2023-02-28, so the result is 2023-03-01.
std::string trailingYearStart(std::string_view date) {
  const year_month_day d = needDate(date);
  const year_month_day back = clampedDay(d.year() - years{1}, d.month(), static_cast<unsigned>(d.day()));
  return vatText(dayNumber(back) + 1);
}

// The first day of registration counts as registered.
bool registeredOn(const VatRegistration& registration, std::string_view date) {
  return registration.registered && (!registration.from || *registration.from <= date);
}

std::string_view vatWatchLevelName(VatWatchLevel level) {
  switch (level) {
    case VatWatchLevel::Passed:
      return "passed";
    case VatWatchLevel::Near:
      return "near";
    case VatWatchLevel::Clear:
      break;
  }
  return "clear";
}

// A business past the threshold is treated like a registered one, even before it registers.
bool vatApplies(bool registered, VatWatchLevel level) {
  return registered || level == VatWatchLevel::Passed;
}

namespace {

// Running sums per day from `first` to `last`, so any span's total is one subtraction.
class DailySums {
 public:
  // Entry i holds the sum of all days from first up to first + i. Daily amounts 5, 0, 7 are stored
  // as 5, 5, 12, and the last two days together are 12 - 5 = 7.
  DailySums(std::int64_t first, std::int64_t last, const std::map<std::int64_t, std::int64_t>& perDay)
      : first_(first), last_(last), prefix_(static_cast<std::size_t>(last - first + 1), 0) {
    std::int64_t running = 0;
    for (std::int64_t d = first; d <= last; ++d) {
      if (auto it = perDay.find(d); it != perDay.end()) running += it->second;
      prefix_[static_cast<std::size_t>(d - first)] = running;
    }
  }
  // Total of the days from `from` to `to` inclusive, clipped to the span kept.
  std::int64_t total(std::int64_t from, std::int64_t to) const {
    from = std::max(from, first_);
    to = std::min(to, last_);
    if (from > to) return 0;
    const std::int64_t upper = prefix_[static_cast<std::size_t>(to - first_)];
    // A span that begins on the first day kept has no entry before it, so nothing is subtracted.
    const std::int64_t lower = from > first_ ? prefix_[static_cast<std::size_t>(from - 1 - first_)] : 0;
    return upper - lower;
  }

 private:
  std::int64_t first_, last_;
  std::vector<std::int64_t> prefix_;
};

// The same rule as trailingYearStart, on day numbers.
std::int64_t trailingStartDay(std::int64_t day) {
  const year_month_day d = dateOf(day);
  return dayNumber(clampedDay(d.year() - years{1}, d.month(), static_cast<unsigned>(d.day()))) + 1;
}

}  // namespace

// Standard-rated sales without their VAT plus zero-rated sales; exempt sales do not count towards
// the threshold.
std::int64_t vatTaxableOf(const VatDoc& doc) {
  if (doc.voided || !doc.usd) return 0;
  return doc.usd->standard - doc.usd->standardVat + doc.usd->zero;
}

// Adds to what the tally already holds and never resets it, so documents can be fed in batches.
// Documents with an unreadable date or one after today are left out entirely.
void tallyVatDocs(const std::vector<VatDoc>& docs, std::string_view today, VatWatchTally& into) {
  const std::int64_t last = dayNumber(today);
  const std::int64_t windowFrom = trailingStartDay(last);
  for (const auto& doc : docs) {
    const auto d = readDate(doc.date);
    if (!d) continue;
    const std::int64_t n = dayNumber(*d);
    if (n > last) continue;
    // Recorded before the window test because older days are still needed for the rolling totals
    // of earlier dates. A document worth 0 still creates its day's entry, which buildVatWatch uses
    // to find the first day of trading.
    into.taxableByDay[doc.date] += vatTaxableOf(doc);
    if (n < windowFrom) continue;
    // Comes before the voided test, so a voided document without a US-dollar value is listed as
    // well.
    if (!doc.usd) {
      into.unconverted.push_back(doc);
      continue;
    }
    if (doc.voided) continue;
    into.standard += doc.usd->standard - doc.usd->standardVat;
    into.zero += doc.usd->zero;
    into.exempt += doc.usd->exempt;
  }
}

VatWatch buildVatWatch(const VatWatchInput& input) {
  VatWatchTally tally;
  tallyVatDocs(input.docs, input.today, tally);
  return buildVatWatch(tally, input);
}

// Builds running sums over the whole history, then reads every figure from them: today's rolling
// total, the recent pace, the day the threshold was or will be passed, and the chart.
VatWatch buildVatWatch(const VatWatchTally& tally, const VatWatchTerms& input) {
  VatWatch w;
  w.today = input.today;
  w.threshold = input.threshold;
  w.thresholdChecked = input.thresholdChecked;
  const std::int64_t today = dayNumber(input.today);

  std::map<std::int64_t, std::int64_t> perDay;
  std::optional<std::int64_t> firstDoc;
  for (const auto& [date, taxable] : tally.taxableByDay) {
    const auto d = readDate(date);
    if (!d) continue;
    const std::int64_t n = dayNumber(*d);
    if (n > today) continue;
    perDay[n] += taxable;
    if (!firstDoc || n < *firstDoc) firstDoc = n;
  }
  const std::optional<std::int64_t> tradingStart =
      input.tradingBegan ? std::optional<std::int64_t>(dayNumber(*input.tradingBegan)) : std::nullopt;

  std::int64_t first = tradingStart.value_or(today);
  if (firstDoc) first = std::min(first, *firstDoc);
  // The span reaches at least 400 days back, longer than any twelve-month window ending today, and
  // further if the first document or the start of trading is older. Days clipped off by
  // DailySums::total therefore held no sales.
  first = std::min(first, today - 400);
  const DailySums sums(first, today, perDay);
  auto rolling = [&](std::int64_t day) { return sums.total(trailingStartDay(day), day); };

  const std::int64_t windowFrom = trailingStartDay(today);
  w.windowFrom = vatText(windowFrom);
  w.taxable = rolling(today);

  // Pace over the days traded so far, at most 90; kept as paceTotal / paceDays exactly.
  std::optional<std::int64_t> paceStart;
  if (firstDoc) paceStart = firstDoc;
  if (tradingStart && (!paceStart || *tradingStart < *paceStart)) paceStart = tradingStart;
  const std::int64_t paceSpan = today - paceStart.value_or(today) + 1;
  // Never below 1, even when trading is set to begin after today, so the divisions by paceDays
  // always have a divisor.
  w.paceDays = static_cast<int>(std::clamp<std::int64_t>(paceSpan, 1, VAT_PACE_MAX_DAYS));
  const std::int64_t paceTotal = sums.total(today - w.paceDays + 1, today);
  // A daily average scaled to a twelfth of 365 days: 900000 cents over 90 days is 10000 a day, or
  // about 304167 a month.
  w.pacePerMonth = mulDivHalfAway(paceTotal, 365, 12LL * w.paceDays);
  // actual sales still inside the window of `day`, plus the pace for the days after today
  auto projectedOver = [&](std::int64_t day, std::int64_t k) {
    // Both sides of the comparison are multiplied by paceDays, so no rounding can shift the
    // crossing day. With 2000000 still in the window, 900000 over 90 days and a threshold of
    // 2500000, day 50 only equals the threshold and day 51 is the first above it.
    return static_cast<Wide>(sums.total(trailingStartDay(day), today)) * w.paceDays +
           static_cast<Wide>(paceTotal) * k;
  };
  auto projected = [&](std::int64_t day, std::int64_t k) {
    return sums.total(trailingStartDay(day), today) + mulDivHalfAway(paceTotal, k, w.paceDays);
  };

  std::optional<std::int64_t> passedOn;
  if (w.taxable > w.threshold) {
    // Walks back to the first day of the present unbroken run above the threshold. An earlier run
    // that ended with a dip is not reported. A total exactly at the threshold has not passed it.
    std::int64_t d = today;
    while (d - 1 >= first && rolling(d - 1) > w.threshold) --d;
    passedOn = d;
  }
  std::optional<std::int64_t> crossesOn;
  // Without a positive pace there is nothing to project, so no crossing date is given.
  if (!passedOn && paceTotal > 0) {
    for (std::int64_t k = 1; k <= 366; ++k) {
      if (projectedOver(today + k, k) > static_cast<Wide>(w.threshold) * w.paceDays) {
        crossesOn = today + k;
        break;
      }
    }
  }
  if (passedOn) w.passedOn = vatText(*passedOn);
  if (crossesOn) w.crossesOn = vatText(*crossesOn);
  if (passedOn || crossesOn) w.applyBy = vatText(passedOn.value_or(crossesOn.value_or(0)) + VAT_APPLY_WITHIN_DAYS);

  w.share = w.threshold == 0 ? 0.0 : static_cast<double>(w.taxable) / static_cast<double>(w.threshold);
  w.toGo = std::max<std::int64_t>(0, w.threshold - w.taxable);
  // Asks whether a full year at the present pace alone would exceed the threshold, whatever the
  // window already holds. At 10000 a day the year makes 3650000, above 2500000.
  w.expectedToExceed =
      static_cast<Wide>(paceTotal) * 365 > static_cast<Wide>(w.threshold) * w.paceDays;

  // Four fifths of the threshold, tested in whole numbers: 2000000 of 2500000 is just near.
  const bool nearShare = w.threshold > 0 && static_cast<Wide>(w.taxable) * 10 >=
                                                static_cast<Wide>(w.threshold) * 8;
  if (passedOn) {
    w.level = VatWatchLevel::Passed;
  } else if (nearShare || (crossesOn && *crossesOn - today <= VAT_NEAR_DAYS)) {
    w.level = VatWatchLevel::Near;
  } else {
    w.level = VatWatchLevel::Clear;
  }

  const year_month_day t = dateOf(today);
  const year_month thisMonth{t.year(), t.month()};
  // Twelve past month ends, oldest first, each with the rolling total as it stood on that day;
  // today's point follows.
  for (int back = 12; back >= 1; --back) {
    const year_month m = thisMonth - months{back};
    const std::int64_t end = dayNumber(lastDayOf(m.year(), m.month()));
    w.points.push_back(VatWatchPoint{vatText(end), rolling(end), false});
  }
  w.points.push_back(VatWatchPoint{vatText(today), w.taxable, false});
  if (crossesOn) {
    // Starts with the current month, whose end may still lie ahead; on the last day of a month
    // that point is skipped, as today is already plotted. The line stops at the first month end on
    // or after the crossing.
    for (int ahead = 0; ahead <= 12; ++ahead) {
      const year_month m = thisMonth + months{ahead};
      const std::int64_t end = dayNumber(lastDayOf(m.year(), m.month()));
      if (end <= today) continue;
      w.points.push_back(VatWatchPoint{vatText(end), projected(end, end - today), true});
      if (end >= *crossesOn) break;
    }
  }

  w.standard = tally.standard;
  w.zero = tally.zero;
  w.exempt = tally.exempt;
  w.unconverted = tally.unconverted;
  return w;
}

}  // namespace kestro::fiscal
