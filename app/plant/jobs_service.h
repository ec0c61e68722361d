// Job costing's own records and vocabulary: the cost heads and the head a supplier invoice
// line's account counts under, the tag that charges such a line to a job, the contracts that
// costs can be charged to, and the data service `jobs` (`JobsService`) over stock issues, job
// expenses, site grades and registers, the month's labour move and estimates to complete.
//
// `JobsService` is plain SQL: it keeps only the handle it was built on (the database or a
// transaction's handle, which must outlive it), building it does no work, and it decides
// nothing beyond what each method states; the store actions check and refuse. A method that
// writes several rows runs them as one transaction (a savepoint inside the caller's).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/data/database.h"
#include "app/stock/expenses.h"
#include "app/stock/stock_scope.h"

namespace kestro::plant {

using data::OptText;

// {contractId, billNo or none}, set on a supplier invoice line.
using JobTag = stock::JobTag;

// `COST_HEADS`, in this order, with their labels.
inline constexpr std::array<std::string_view, 5> COST_HEADS = {"materials", "labour", "plant",
                                                               "subcontract", "other"};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> COST_HEAD_LABELS = {{
    {"materials", "Materials"},
    {"labour", "Labour"},
    {"plant", "Plant"},
    {"subcontract", "Subcontract"},
    {"other", "Other"},
}};
// The label of a head; "Other" for a text that is not one.
std::string_view costHeadLabel(std::string_view head);
// 5220 materials, 5230 labour, 5210 plant, 5200 subcontract, any other account other.
std::string_view headOfAccount(std::string_view accountCode);

struct JobBill {
  std::int64_t number = 0;
  std::string title;

  bool operator==(const JobBill&) const = default;
};

// A contract costs can be charged to: label "<number> <title>", its bills by number.
struct JobCostOption {
  std::string contractId;
  std::string label;
  std::vector<JobBill> bills;

  bool operator==(const JobCostOption&) const = default;
};

// A tagged supplier invoice line joined to its expense and account.
struct JobExpense {
  std::string expense_id;
  std::string contract_id;
  std::optional<std::int64_t> bill_no;
  std::string date;
  std::string account_code;
  OptText description;
  OptText supplier;
  std::int64_t net_minor = 0;
  std::int64_t vat_minor = 0;
  bool vat_claimable = false;
};

struct StockIssue {
  std::string id;
  std::string businessId;
  OptText branchId;
  std::string number;  // "IS-" and six digits
  std::string kind = "issue";  // issue or return
  std::string contractId;
  std::optional<std::int64_t> billNo;
  std::string issuedOn;
  OptText collectedBy;
  OptText notes;
  OptText returnOf;
  OptText entryId;
  OptText createdAt;
  OptText createdBy;
};

struct StockIssueLine {
  std::string id;
  std::string issueId;
  std::string productId;
  std::int64_t qtyMilli = 0;
  std::int64_t costMinor = 0;
  OptText returnOf;
};

struct SiteGrade {
  std::string id;
  std::string businessId;
  std::string name;
  std::int64_t minRateMinor = 0;  // cents an hour
  bool active = true;
  OptText createdAt;
};

struct SiteDay {
  std::string id;
  std::string businessId;
  std::string contractId;
  std::string day;  // "YYYY-MM-DD"
  OptText keptBy;
  OptText notes;
  OptText fromPhone;
  OptText createdAt;
  OptText createdBy;
};

struct SiteDayLine {
  std::string id;
  std::string dayId;
  OptText employeeId;
  OptText casualName;
  OptText casualIdNo;
  OptText gradeId;
  std::optional<std::int64_t> billNo;
  std::int64_t hoursTenths = 0;
  std::int64_t overtimeTenths = 0;
  std::int64_t rateMinor = 0;
  std::int64_t costMinor = 0;
};

// The month's site labour moved to Contract Labour.
struct LabourReclass {
  std::string id;
  std::string businessId;
  std::string period;  // "YYYY-MM"
  std::int64_t totalMinor = 0;
  OptText entryId;
  OptText createdAt;
  OptText createdBy;
};

class JobsService {
 public:
  explicit JobsService(data::DbHandle& db) : db_(db) {}
  JobsService(const JobsService&) = delete;
  JobsService& operator=(const JobsService&) = delete;

  // --- Stock issues ---

  // "IS-" and one more than the highest number of the business (its digits after "IS-"),
  // six digits at least: "IS-000001" for the first.
  std::string nextIssueNumber(const std::string& businessId);
  // The note (`created_at` now, `created_by` the staff id) and its lines.
  void insertIssue(const StockIssue& issue, const std::vector<StockIssueLine>& lines,
                   const std::optional<std::string>& staffId);
  // Issues and returns, newest day first, then number descending.
  std::vector<StockIssue> issues(const std::string& businessId);
  // The lines of every issue and return of the business.
  std::vector<StockIssueLine> issueLines(const std::string& businessId);

  // --- Supplier invoice lines charged to jobs ---

  void tagExpense(const std::string& expenseId, const std::string& businessId,
                  const std::string& contractId, std::optional<std::int64_t> billNo);
  // Tagged lines joined to their expense and account, reversed expenses left out, by date.
  std::vector<JobExpense> jobExpenses(const std::string& businessId);

  // --- Site registers ---

  std::vector<SiteGrade> grades(const std::string& businessId);  // by name
  // Inserts, or on an existing id sets name, minimum and active.
  void saveGrade(const SiteGrade& grade);
  std::vector<SiteDay> siteDays(const std::string& businessId);  // by day
  std::vector<SiteDayLine> siteDayLines(const std::string& businessId);
  std::vector<SiteDayLine> dayLines(const std::string& dayId);  // as they were typed
  // Inserts the day or sets its keeper, notes and phone; then replaces its lines.
  void saveSiteDay(const SiteDay& day, const std::vector<SiteDayLine>& lines,
                   const std::optional<std::string>& staffId);
  std::optional<LabourReclass> reclassFor(const std::string& businessId, const std::string& period);
  void insertReclass(const LabourReclass& move, const std::optional<std::string>& staffId);

  // --- Estimates to complete ---

  // Bill number → amount still needed, for the contract.
  std::map<std::int64_t, std::int64_t> estimates(const std::string& contractId);
  // None deletes the row; an amount inserts or updates it with the time and the staff member.
  void saveEstimate(const std::string& contractId, std::int64_t billNo,
                    std::optional<std::int64_t> amountMinor, const std::optional<std::string>& staffId);

 private:
  data::DbHandle& db_;
};

// Every contract of the open business that is not cancelled, by number, with its bills; none
// when no business is open.
std::optional<std::vector<JobCostOption>> jobCostOptions(data::DbHandle& db, const stock::StockScope& scope);

// The tagger supplier invoices are captured with: `JobsService::tagExpense` on the
// transaction's handle.
void tagExpenseWithJobs(data::DbHandle& tx, const std::string& expenseId, const std::string& businessId,
                        const JobTag& tag);

}  // namespace kestro::plant
