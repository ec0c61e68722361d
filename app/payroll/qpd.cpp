/*
 * Compares what the four payment dates of a year ask for with what was paid by each of them.
 * qpdSchedule sorts a copy of the payments and runs one helper over them: on the estimate as of
 * today, then again on the final tax if that is above 0. Dates stay text throughout, so comparing
 * them relies on zero-padded YYYY-MM-DD. The remaining functions build the journal lines of a
 * payment, the period label and the split of tax and levy into debts.
 */
#include "app/payroll/qpd.h"

#include <algorithm>
#include <cstdio>

#include "app/data/wide_int.h"

namespace kestro::payroll {

namespace {

// Multiplies in 128 bits before dividing, so a large amount cannot overflow on the way.
// share(12345, 3500, 10000) is 4320.75, rounded to 4321.
std::int64_t share(std::int64_t amount, std::int64_t times, std::int64_t over) {
  return static_cast<std::int64_t>(data::wide::divRoundHalfUp(static_cast<data::wide::i128>(amount) * times, over));
}

std::vector<QpdInstalment> instalmentsOn(int year, std::int64_t tax, const std::vector<QpdPaymentOn>& sorted,
                                         const std::string& today, const std::optional<std::string>& began,
                                         std::int64_t& shortfallToDate) {
  const auto dates = qpdDueDates(year);
  std::vector<QpdInstalment> out;
  std::int64_t previousDue = 0;
  shortfallToDate = 0;
  for (std::size_t i = 0; i < QPD_INSTALMENTS.size(); ++i) {
    const auto& rule = QPD_INSTALMENTS[i];
    QpdInstalment q;
    q.quarter = rule.quarter;
    q.dueOn = dates[i];
    q.sharePct = rule.sharePct;
    q.cumulativePct = static_cast<int>(rule.cumulativeBp / 100);
    q.cumulativeDueMinor = share(tax, rule.cumulativeBp, 10000);
    // Taking differences of rounded running totals makes the four parts add up to the tax exactly.
    // A tax of 101 gives totals 10, 35, 66 and 101, hence parts 10, 25, 31 and 35.
    q.dueMinor = q.cumulativeDueMinor - previousDue;
    previousDue = q.cumulativeDueMinor;
    for (const auto& p : sorted) {
      if (p.paidOn <= q.dueOn) q.cumulativePaidMinor += p.amountMinor;
    }
    const bool notYetDue = today < q.dueOn;
    const bool beforeTrading = began && q.dueOn < *began;
    // A date counts as passed on the day itself. One before trading began shows no shortfall, yet
    // its share stays in the running total that the next date asks for.
    if (notYetDue) {
      q.status = "not_yet_due";
    } else if (beforeTrading) {
      q.status = "before_trading";
    } else {
      q.shortfallMinor = std::max<std::int64_t>(0, q.cumulativeDueMinor - q.cumulativePaidMinor);
      q.status = q.shortfallMinor > 0 ? "short" : "paid";
      // Replaced, not added, since a later shortfall already contains the earlier ones. With a tax
      // of 1000 and nothing paid, March lacks 100 and June 350, so after June the result is 350.
      shortfallToDate = q.shortfallMinor;
    }
    out.push_back(std::move(q));
  }
  return out;
}

}  // namespace

std::array<std::string, 4> qpdDueDates(int year) {
  std::array<std::string, 4> out;
  for (std::size_t i = 0; i < QPD_INSTALMENTS.size(); ++i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", year, QPD_INSTALMENTS[i].month, QPD_INSTALMENTS[i].day);
    out[i] = buf;
  }
  return out;
}

QpdSchedule qpdSchedule(const QpdScheduleInput& in) {
  std::vector<QpdPaymentOn> sorted = in.payments;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const QpdPaymentOn& a, const QpdPaymentOn& b) { return a.paidOn < b.paidOn; });
  std::optional<std::string> began;
  if (in.tradingBegan && in.tradingBegan->size() >= 4 && in.tradingBegan->substr(0, 4) == std::to_string(in.year)) {
    began = in.tradingBegan;
  }
  QpdSchedule s;
  s.year = in.year;
  s.currency = in.currency;
  s.estimatedTaxMinor = in.estimatedTaxMinor;
  s.tradingBegan = in.tradingBegan;
  s.instalments = instalmentsOn(in.year, in.estimatedTaxMinor, sorted, in.today, began, s.shortfallToDateMinor);
  for (const auto& p : sorted) s.totalPaidMinor += p.amountMinor;
  if (in.finalTaxMinor && *in.finalTaxMinor > 0) {
    QpdScheduleOnFinal f;
    f.finalTaxMinor = *in.finalTaxMinor;
    // Judged at year end, after the last due date of 20 December, so no instalment comes out as
    // not yet due.
    f.instalments = instalmentsOn(in.year, *in.finalTaxMinor, sorted, std::to_string(in.year) + "-12-31", began,
                                  f.shortfallToDateMinor);
    s.onFinalLiability = std::move(f);
  }
  return s;
}

std::vector<books::JournalDraftLine> qpdPaymentLines(std::int64_t amountMinor, std::string_view paidFrom, int year) {
  std::string code;
  if (paidFrom == "cash") code = "1000";
  else if (paidFrom == "bank") code = "1010";
  else if (paidFrom == "mobile") code = "1020";
  else return {};
  const std::string y = std::to_string(year);
  return {books::debitLine("2410", amountMinor, "Provisional tax for " + y + " paid in advance"),
          books::creditLine(code, amountMinor, "QPD for " + y + " paid to ZIMRA")};
}

std::string qpdLabel(int year, int quarter, int sharePct) {
  return "QPD " + std::to_string(quarter) + " (" + std::to_string(sharePct) + "%) " + std::to_string(year);
}

std::array<QpdDebt, 4> qpdSplit(std::int64_t incomeTaxMinor, std::int64_t aidsLevyMinor) {
  std::array<QpdDebt, 4> out;
  std::int64_t taxSoFar = 0, levySoFar = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    out[i].label = "QPD" + std::to_string(i + 1);
    // Each share is rounded by itself here, so a part can differ by a cent from the schedule's:
    // 101 splits into 10, 25, 30 and 36.
    if (i < 3) {
      out[i].incomeTaxMinor = share(incomeTaxMinor, QPD_INSTALMENTS[i].sharePct, 100);
      out[i].aidsLevyMinor = share(aidsLevyMinor, QPD_INSTALMENTS[i].sharePct, 100);
      taxSoFar += out[i].incomeTaxMinor;
      levySoFar += out[i].aidsLevyMinor;
    } else {
      out[i].incomeTaxMinor = incomeTaxMinor - taxSoFar;
      out[i].aidsLevyMinor = aidsLevyMinor - levySoFar;
    }
  }
  return out;
}

}  // namespace kestro::payroll
