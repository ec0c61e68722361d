// Quarterly provisional tax payments (QPDs): the four dates of a year, the schedule of what each
// date asks for against an estimate and what was paid by then, and the journal of a payment.
// What matters is whether each date was covered when it passed, so a payment counts only from
// the day it was actually made.
//
// Pure functions; thread-safe. Amounts are cents of one currency, shares basis points.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/journal_draft.h"

namespace kestro::payroll {

struct QpdInstalmentRule {
  int quarter = 0;
  unsigned month = 0;
  unsigned day = 0;
  int sharePct = 0;          // the quarter's own share of the year's tax
  std::int64_t cumulativeBp = 0;  // what should have been paid by this date
};
inline constexpr std::array<QpdInstalmentRule, 4> QPD_INSTALMENTS = {{
    {1, 3, 25, 10, 1000},
    {2, 6, 25, 25, 3500},
    {3, 9, 25, 30, 6500},
    {4, 12, 20, 35, 10000},
}};

// The four due dates of the year, "YYYY-MM-DD".
std::array<std::string, 4> qpdDueDates(int year);

struct QpdPaymentOn {
  std::string paidOn;
  std::int64_t amountMinor = 0;
};

struct QpdInstalment {
  int quarter = 0;
  std::string dueOn;
  int sharePct = 0;
  int cumulativePct = 0;
  std::int64_t dueMinor = 0;
  std::int64_t cumulativeDueMinor = 0;
  std::int64_t cumulativePaidMinor = 0;
  std::int64_t shortfallMinor = 0;
  std::string status;  // "not_yet_due", "before_trading", "short" or "paid"
};

struct QpdScheduleOnFinal {
  std::int64_t finalTaxMinor = 0;
  std::vector<QpdInstalment> instalments;
  std::int64_t shortfallToDateMinor = 0;
};

struct QpdSchedule {
  int year = 0;
  std::string currency;
  std::int64_t estimatedTaxMinor = 0;
  std::vector<QpdInstalment> instalments;
  std::int64_t totalPaidMinor = 0;
  std::int64_t shortfallToDateMinor = 0;
  std::optional<QpdScheduleOnFinal> onFinalLiability;  // measured against the year's final tax
  std::optional<std::string> tradingBegan;
};

struct QpdScheduleInput {
  int year = 0;
  std::string currency;
  std::int64_t estimatedTaxMinor = 0;
  std::optional<std::int64_t> finalTaxMinor;  // counted only above 0
  std::vector<QpdPaymentOn> payments;
  std::string today;
  std::optional<std::string> tradingBegan;  // counted only within the year
};
QpdSchedule qpdSchedule(const QpdScheduleInput& in);

// The two lines of a payment: debit 2410, credit cash 1000, bank 1010 or mobile money 1020.
// Empty for any other `paidFrom`.
std::vector<books::JournalDraftLine> qpdPaymentLines(std::int64_t amountMinor, std::string_view paidFrom, int year);

// "QPD 2 (25%) 2026": the period label of a quarter's return.
std::string qpdLabel(int year, int quarter, int sharePct);

struct QpdDebt {
  std::string label;  // "QPD1" .. "QPD4"
  std::int64_t incomeTaxMinor = 0;
  std::int64_t aidsLevyMinor = 0;
};
// The year's tax and levy split over the four dates: 10, 25 and 30 % rounded, the rest last.
std::array<QpdDebt, 4> qpdSplit(std::int64_t incomeTaxMinor, std::int64_t aidsLevyMinor);

}  // namespace kestro::payroll
