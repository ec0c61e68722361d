// Each month's PAYE and NSSA returns, built from the payslips of the runs posted in the month and
// checked against the books, and the filing record the business keeps of each: when it went in,
// under which reference, what TaRMS worked out, and the journal entries that belong to it.
//
// `ReturnsService` (the data service `returns`) keeps only the handle it was built on; the
// functions below it are pure and thread-safe. Amounts are cents of the base currency.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/journal_draft.h"
#include "app/data/database.h"
#include "app/payroll/payroll_service.h"

namespace kestro::payroll {

struct TaxFiling {
  std::string id;
  std::string taxHead;
  std::string periodLabel;
  std::optional<std::string> filedOn;
  std::optional<std::string> reference;
  std::optional<std::string> paidOn;
  std::int64_t paidMinor = 0;
  std::string currency;
  std::optional<std::int64_t> tarmsMinor;
  std::optional<std::string> preparedAt;
};

struct FilingEntry {
  std::string id;
  std::string entryId;
  std::string kind;  // "payment", "penalty" or "difference"
  std::int64_t amountMinor = 0;
  std::string linkedAt;
  std::string date;
  std::string memo;
};

// A payslip of a posted run as the returns read it.
struct ReturnSlip {
  std::string runId;
  std::string entryDate;
  std::string employeeId;
  std::string employeeName;
  std::int64_t basicMinor = 0;
  std::int64_t overtimeMinor = 0;
  std::int64_t allowancesMinor = 0;
  std::int64_t bonusMinor = 0;
  std::int64_t benefitsMinor = 0;
  std::int64_t grossMinor = 0;
  std::int64_t pensionMinor = 0;
  std::int64_t medicalAidMinor = 0;
  std::int64_t taxableMinor = 0;
  std::int64_t creditsMinor = 0;
  std::int64_t aidsLevyMinor = 0;
  std::int64_t payeMinor = 0;
  std::int64_t nssaEmployeeMinor = 0;
  std::int64_t nssaEmployerMinor = 0;
  std::int64_t zimdefMinor = 0;
  std::optional<std::int64_t> daysWorked;
  std::optional<std::int64_t> nssaCeilingMinor;  // one period's, under the run's own rates
};

struct UnlinkedPayment {
  std::string entryId;
  std::string date;
  std::string memo;
  std::int64_t amountMinor = 0;
};

class ReturnsService {
 public:
  explicit ReturnsService(data::DbHandle& db) : db_(db) {}
  ReturnsService(const ReturnsService&) = delete;
  ReturnsService& operator=(const ReturnsService&) = delete;

  std::vector<ReturnSlip> slipsFor(const std::string& businessId, const std::string& from, const std::string& to);
  std::int64_t draftRunsIn(const std::string& businessId, const std::string& from, const std::string& to);
  // Credits less debits on the account from entries of the source dated from..to.
  std::int64_t creditsBy(const std::string& businessId, const std::string& code, const std::string& source,
                         const std::string& from, const std::string& to);
  // Credits less debits on the account over all time.
  std::int64_t creditBalance(const std::string& businessId, const std::string& code);
  // ("YYYY-MM", payroll's credits less debits on the account that month), latest month first.
  std::vector<std::pair<std::string, std::int64_t>> monthlyCredits(const std::string& businessId,
                                                                   const std::string& code);
  std::optional<TaxFiling> filing(const std::string& businessId, const std::string& head, const std::string& label);
  std::vector<TaxFiling> filings(const std::string& businessId, const std::vector<std::string>& heads);
  TaxFiling ensureFiling(const std::string& businessId, const std::string& head, const std::string& label,
                         const std::string& currency);
  void setTarms(const std::string& filingId, const std::optional<std::int64_t>& amountMinor);
  void markPrepared(const std::string& filingId);
  void markFiled(const std::string& filingId, const std::optional<std::string>& date,
                 const std::optional<std::string>& reference);
  void link(const std::string& filingId, const std::string& entryId, const std::string& kind,
            std::int64_t amountMinor, const std::string& date, const std::optional<std::string>& staffId);
  std::vector<FilingEntry> entriesFor(const std::string& filingId);
  // The 20 latest payments that debit the account and that no return holds.
  std::vector<UnlinkedPayment> unlinkedPayments(const std::string& businessId, const std::string& code);

 private:
  data::DbHandle& db_;
};

// --- Pure functions -------------------------------------------------------------------------

struct TarmsReadiness {
  std::string level;  // "blocks" or "warns"
  std::string ret;    // "paye" or "nssa"
  std::string text;
};

struct ReturnCheck {
  std::string id;
  bool ok = false;
  bool blocks = false;
  std::string text;
};

struct ReturnDue {
  std::string returnBy;
  std::string payBy;
};

struct PayeSums {
  std::int64_t grossMinor = 0, basicMinor = 0, overtimeMinor = 0, allowancesMinor = 0, bonusMinor = 0,
               benefitsMinor = 0, pensionMinor = 0, nssaEmployeeMinor = 0, medicalAidMinor = 0,
               taxableMinor = 0, creditsMinor = 0, taxMinor = 0, aidsLevyMinor = 0, payeMinor = 0;
};

struct PayeLine {
  std::string employeeId;
  std::string name;
  std::optional<std::string> tin;
  std::optional<std::string> nationalId;
  bool fds = true;
  std::int64_t slips = 0;
  PayeSums sums;
  std::vector<TarmsReadiness> problems;
};

struct TarmsComparison {
  std::int64_t minor = 0;
  std::int64_t differenceMinor = 0;  // TaRMS's figure less the payslips' PAYE
};

struct PayeReturn {
  std::string month;
  std::string label;
  ReturnDue due;
  std::vector<PayeLine> lines;
  std::int64_t employees = 0;
  PayeSums totals;
  std::int64_t ledgerMinor = 0;
  std::vector<ReturnCheck> checks;
  bool ready = false;
  std::optional<TarmsComparison> tarms;
};

struct NssaLine {
  std::string employeeId;
  std::string name;
  std::optional<std::string> nssaNumber;
  std::optional<std::string> nationalId;
  bool exempt = false;
  std::int64_t insurableMinor = 0;
  std::int64_t employeeMinor = 0;
  std::int64_t employerMinor = 0;
  std::vector<TarmsReadiness> problems;
};

struct NssaReturn {
  std::string month;
  std::string label;
  std::string due;
  std::vector<NssaLine> lines;
  std::int64_t insurableMinor = 0;
  std::int64_t employeeMinor = 0;
  std::int64_t employerMinor = 0;
  std::int64_t toPayMinor = 0;
  std::int64_t ledgerMinor = 0;
  std::vector<ReturnCheck> checks;
  bool ready = false;
};

struct MonthlyReturnInput {
  std::string month;
  std::vector<ReturnSlip> slips;
  std::vector<Employee> employees;  // inactive ones too
  std::int64_t ledgerMinor = 0;
  std::int64_t draftRuns = 0;
  std::optional<std::int64_t> tarmsMinor;  // PAYE only
};

std::vector<TarmsReadiness> employeeReadiness(const Employee& e);
bool looksLikeTin(std::string_view tin);
// "2026-03" → "March 2026"; none for a text that is no month.
std::optional<std::string> monthLabel(std::string_view month);
std::optional<std::pair<std::string, std::string>> monthRange(std::string_view month);
// The PAYE return by the 5th of the next month, its payment and NSSA's by the 10th.
ReturnDue returnDueDates(std::string_view month);
// The month before: "2026-01" → "2025-12".
std::string previousMonth(std::string_view month);

PayeReturn payeReturn(const MonthlyReturnInput& in);
NssaReturn nssaReturn(const MonthlyReturnInput& in);
std::int64_t insurableOf(const ReturnSlip& slip);

// "nothing", "attention", "ready", "filed" or "paid".
std::string filingState(bool hasLines, bool filed, std::int64_t leftMinor, bool ready);
std::string_view filingStateText(std::string_view state);

struct ReturnLines {
  std::vector<books::JournalDraftLine> lines;
  std::optional<std::string> error;
};
// Bringing PAYE Payable to TaRMS's figure; `postedBefore` says a difference was linked already.
ReturnLines payeDifferenceLines(std::int64_t amountMinor, std::string_view how, std::string_view label,
                                bool postedBefore);
// A penalty or interest from `from` ("cash", "bank", "mobile", or "owing").
ReturnLines penaltyLines(std::int64_t amountMinor, std::string_view from, std::string_view memo);

struct PayableMonth {
  std::string month;
  std::string label;
  std::int64_t leftMinor = 0;
};
struct MonthFacts {
  std::string month;
  std::int64_t creditsMinor = 0;      // payroll's credits on the account that month
  std::int64_t differencesMinor = 0;  // the month's filing's difference entries
  std::int64_t paymentsMinor = 0;     // the month's filing's payment entries
};
std::vector<PayableMonth> payableByMonth(const std::vector<MonthFacts>& months);

}  // namespace kestro::payroll
