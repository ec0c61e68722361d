// The contract business as a whole, as the owner and the accountant read it:
// where every live contract stands, the retention held on both sides, the
// withholding tax suffered and deducted, and a contract's final account.
// Several reports end in ties: each total set beside the balance of the ledger
// account that should hold it, so a difference shows at once.
//
// Amounts are integer cents, shares basis points, dates "YYYY-MM-DD". Every
// report only reads.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kestro::contracting {

// One line of "ties to the books"; difference = report − ledger.
struct Tie {
  std::string account; // the account's code
  std::string name;
  std::int64_t reportMinor = 0;
  std::int64_t ledgerMinor = 0;
  std::int64_t differenceMinor = 0;

  bool operator==(const Tie &) const = default;
};

struct OverBill {
  std::int64_t billNo = 0;
  std::string title;
  std::int64_t overMinor = 0;
  std::int64_t forecastMinor = 0;
  std::int64_t budgetMinor = 0;

  bool operator==(const OverBill &) const = default;
};

struct UnpaidInvoice {
  std::string label; // "IPC <number>", "Advance" or "Release <number>"
  std::string dueOn;
  std::int64_t leftMinor = 0;

  bool operator==(const UnpaidInvoice &) const = default;
};

struct InterimCertified {
  std::string certifiedOn;
  std::int64_t grossToDateMinor = 0;

  bool operator==(const InterimCertified &) const = default;
};

struct ScheduleRow {
  std::string id;
  std::string number;
  std::string title;
  std::string status;
  std::optional<std::string> customer; // the employer's name
  std::string basis;                   // "certificate" or "completion"
  std::int64_t adjustedMinor = 0;
  std::int64_t certifiedGrossMinor = 0;
  std::optional<std::string>
      certifiedLabel; // "IPC <number>" of the last certified interim
  std::int64_t invoicedMinor = 0;
  std::int64_t paidMinor = 0;
  std::int64_t owedMinor = 0;
  std::optional<std::string> owedDueOn;
  std::int64_t retentionHeldMinor = 0;
  std::int64_t advanceLeftMinor = 0;
  std::int64_t valuedNotCertifiedMinor = 0;
  std::int64_t costToDateMinor = 0;
  std::int64_t forecastCostMinor = 0;
  std::optional<std::int64_t> marginToDateBp;
  std::int64_t forecastMarginMinor = 0;
  std::optional<std::int64_t> forecastMarginBp;
  std::int64_t wipMinor = 0; // positive is under-claimed; shown, never posted
  std::int64_t stageBp = 0;
  std::vector<OverBill> overBills;
  std::vector<UnpaidInvoice> unpaid;
  std::vector<InterimCertified> interims; // newest first

  bool operator==(const ScheduleRow &) const = default;
};

struct ContractsSchedule {
  std::string asAt;
  std::vector<ScheduleRow> rows; // newest number first
  std::vector<Tie> ties;
};

struct RetentionRow {
  std::string contract; // the contract's number
  std::string title;
  std::string party;
  std::int64_t heldMinor = 0;
  std::int64_t releasedMinor = 0;
  std::int64_t stillMinor = 0;
  std::string next;

  bool operator==(const RetentionRow &) const = default;
};

struct RetentionReport {
  std::string asAt;
  std::vector<RetentionRow> clients;
  std::vector<RetentionRow> subcontractors;
  std::vector<Tie> ties;
};

struct WhtSufferedRow {
  std::string date;
  std::string contract;
  std::optional<std::string> client;
  std::int64_t amountMinor = 0;
  std::optional<std::string>
      certificateNo; // the employer's certificate, when given

  bool operator==(const WhtSufferedRow &) const = default;
};

struct WhtDeductedRow {
  std::string date;
  std::string contract;
  std::string subcontractor;
  std::int64_t grossMinor = 0;
  std::int64_t whtMinor = 0;

  bool operator==(const WhtDeductedRow &) const = default;
};

struct WhtReport {
  std::string from;
  std::string to;
  std::vector<WhtSufferedRow> suffered; // earliest first
  std::vector<WhtDeductedRow> deducted; // earliest first
  std::vector<Tie> ties;
};

struct FinalAccountVariation {
  std::string number;
  std::string title;
  std::int64_t wholeMinor = 0;
  bool valued = false;
  std::int64_t valuedMinor = 0;

  bool operator==(const FinalAccountVariation &) const = default;
};

struct FinalAccountLine {
  std::string label;
  std::int64_t amountMinor = 0;
  std::optional<std::string> detail;

  bool operator==(const FinalAccountLine &) const = default;
};

struct FinalAccount {
  std::int64_t contractSumMinor = 0;
  std::int64_t provisionalOmittedMinor = 0;
  std::int64_t provisionalSpentMinor = 0;
  std::int64_t primeCostAdjustMinor = 0;
  std::vector<FinalAccountVariation> variations; // approved, in number order
  std::int64_t variationsMinor = 0;
  std::int64_t remeasureMinor = 0;
  std::int64_t finalMinor = 0;
  std::int64_t certifiedGrossMinor = 0;
  std::int64_t balanceMinor = 0;
  std::vector<std::string> notMeasured; // item references
  std::vector<FinalAccountLine> lines;
};

struct FinalAccountContract {
  std::string number;
  std::string title;
  std::optional<std::string> customer;
};

struct FinalAccountView {
  FinalAccountContract contract;
  std::optional<std::string> valuationLabel; // "IPC <number>, valued to <date>"
  FinalAccount account;
  std::int64_t retentionHeldMinor = 0;
  std::optional<std::string> defectsEnd;
};

// Each as the reports answer it: a member per field under the same name, none
// as null.
nlohmann::json toJson(const Tie &t);
nlohmann::json toJson(const ContractsSchedule &s);
nlohmann::json toJson(const RetentionReport &r);
nlohmann::json toJson(const WhtReport &w);
nlohmann::json toJson(const FinalAccountView &v);

} // namespace kestro::contracting
