// Where a monthly return stands, as the Returns screen and the dashboard need it: the return
// built from the books, its filing record and entries, the payments not yet tied to any return,
// the liability explained month by month, and what is left to pay. Read through the services
// given (the database's or a transaction's); nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/payroll/returns.h"

namespace kestro::payroll {

struct LiabilityView {
  std::string code;
  std::int64_t balanceMinor = 0;
  std::vector<PayableMonth> rows;
  std::int64_t unexplainedMinor = 0;
};

struct ReturnPosition {
  std::string head;  // "paye" or "nssa"
  std::string month;
  std::string label;
  std::optional<PayeReturn> paye;
  std::optional<NssaReturn> nssa;
  std::optional<TaxFiling> filing;
  std::vector<FilingEntry> entries;
  std::vector<UnlinkedPayment> unlinked;
  LiabilityView liability;
  std::int64_t amountMinor = 0;  // the payslips' PAYE, or both NSSA shares
  std::int64_t leftMinor = 0;
  bool ready = false;
  bool hasLines = false;
  std::string state;  // `filingState`
};

// The liability account of a head: 2300 for "paye", 2310 for "nssa"; none for another head.
std::optional<std::string> returnAccountFor(std::string_view head);

// None for a head other than "paye" or "nssa" or a month that is not "YYYY-MM".
std::optional<ReturnPosition> returnPosition(ReturnsService& returns, PayrollService& payroll,
                                             const std::string& businessId, const std::string& head,
                                             const std::string& month);

struct OverviewRow {
  std::string head;
  std::string month;
  std::string label;
  std::string due;
  std::string state;
  std::string note;
  std::optional<std::int64_t> amountMinor;  // none for nothing to file
};

// This month's and last month's returns, and those of every month payroll posted PAYE in
// (twelve months at most), latest first, PAYE before NSSA.
// Amounts in the notes are shown in `currency`.
std::vector<OverviewRow> returnsOverview(ReturnsService& returns, PayrollService& payroll,
                                         const std::string& businessId, const std::string& today,
                                         const std::string& currency);

struct DueReturn {
  std::string head;
  std::string label;
  std::string fileBy;
  std::string state;
};

// Last month's PAYE and NSSA returns, for the dashboard.
std::vector<DueReturn> returnsDue(ReturnsService& returns, PayrollService& payroll, const std::string& businessId,
                                  const std::string& today);

}  // namespace kestro::payroll
