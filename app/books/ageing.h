// The ageing of a customer's or supplier's open items and the small functions of standing,
// deposits and statements that the ledgers, bad debts and projects share.
//
// Pure functions over values; nothing here reads the database or the clock. Amounts are cents
// (a charge above 0, a settlement below 0); dates are "YYYY-MM-DD".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::books {

// One open-item line of a party's account.
struct AccountItem {
  std::string id;
  std::string date;
  std::int64_t amountMinor = 0;  // a charge above 0, a settlement below 0
  std::string reference;
  std::string description;
  std::optional<std::string> appliesTo;  // the id of the charge it settles
  std::optional<std::int64_t> paidAtIssue;

  bool operator==(const AccountItem&) const = default;
};

inline constexpr std::array<std::string_view, 5> AGEING_BUCKETS = {
    "Current", "31 to 60 days", "61 to 90 days", "91 to 120 days", "Over 120 days"};
// The upper bounds in days of the first four buckets.
inline constexpr std::array<std::int64_t, 4> AGEING_BUCKET_DAYS = {30, 60, 90, 120};

using Buckets = std::array<std::int64_t, 5>;

struct OpenItem {
  AccountItem item;
  std::int64_t outstandingMinor = 0;
  std::int64_t ageDays = 0;
  std::string bucket;
};

struct AgedItems {
  Buckets bucketsMinor{};
  std::int64_t totalMinor = 0;
  std::vector<OpenItem> openItems;  // by date, then id
  std::int64_t unappliedCreditMinor = 0;
};

struct AgeingOptions {
  std::int64_t termDays = 0;
};

// Whole days from `from` to `to` at midnight UTC; 0 when either is not a calendar date.
std::int64_t daysBetween(std::string_view from, std::string_view to);
// The index in AGEING_BUCKETS of an age in days.
std::size_t bucketIndex(std::int64_t ageDays);

// Ages one party's items on `asAt`: items dated after it are not read; settlements reduce the
// charge they apply to, and what is left of them, with credit applied to nothing, settles the
// open charges oldest first.
AgedItems ageOpenItems(const std::vector<AccountItem>& items, std::string_view asAt,
                       AgeingOptions options = {});

struct AgeingParty {
  std::string id;
  std::string name;
  std::vector<AccountItem> items;
};

struct AgedParty {
  std::string partyId;
  std::string partyName;
  Buckets bucketsMinor{};
  std::int64_t totalMinor = 0;
  std::int64_t unappliedCreditMinor = 0;
  std::optional<std::string> oldestItemDate;

  bool operator==(const AgedParty&) const = default;
};

struct AgeingReport {
  std::string asAt;
  std::vector<AgedParty> parties;  // largest total first, then by name
  Buckets bucketsMinor{};
  std::int64_t totalMinor = 0;
  std::int64_t unappliedCreditMinor = 0;

  bool operator==(const AgeingReport&) const = default;
};

// Every party aged; a party with nothing open and no unapplied credit is left out.
AgeingReport ageingReport(const std::vector<AgeingParty>& parties, std::string_view asAt,
                          AgeingOptions options = {});

// The same report as ageingReport, built while a long ledger is read instead of from every
// party's items held at once. Most of a debtors' ledger is sales that nothing was received
// against: such a plain item is kept as its day and amount alone (16 bytes in place of a whole
// AccountItem), which changes no figure, since only its date and amount take part in the
// ageing. Items that settle another or are settled by one are held whole, as ageOpenItems needs.
//
// The caller decides what is plain: an item is plain only when it applies to nothing and no
// other item of the ledger applies to it. Parties keep the order they were added in until the
// report sorts them. One tally is meant for one read, on one thread.
class AgeingTally {
 public:
  explicit AgeingTally(std::string_view asAt, AgeingOptions options = {});

  // Answers the party's index for the calls below.
  std::size_t addParty(std::string id, std::string name);
  void addItem(std::size_t party, AccountItem item);
  void addPlainItem(std::size_t party, std::string_view id, std::string_view date,
                    std::int64_t amountMinor);

  AgeingReport report() const;

  // A plain charge's day as a number that sorts as its "YYYY-MM-DD" text does.
  struct PlainCharge {
    std::uint32_t day = 0;  // YYYYMMDD
    std::int64_t amountMinor = 0;
  };

 private:
  struct Party {
    std::string id;
    std::string name;
    std::vector<AccountItem> items;
    std::vector<PlainCharge> plain;
    std::int64_t plainCreditMinor = 0;
  };
  std::string asAt_;
  AgeingOptions options_;
  std::vector<Party> parties_;
};

struct ControlAgreement {
  bool agrees = false;
  std::int64_t differenceMinor = 0;
  std::string note;
};

// The ageing total less unapplied credit against the control account's balance.
ControlAgreement controlAgreement(const AgeingReport& ageing, std::int64_t controlBalanceMinor);

struct InvoiceStanding {
  std::int64_t totalMinor = 0;
  std::int64_t paidAtIssueMinor = 0;
  std::int64_t paidSinceMinor = 0;
  std::int64_t writtenOffMinor = 0;
  std::int64_t recoveredMinor = 0;
  std::int64_t balanceMinor = 0;
  std::string state;  // "owing", "written off" or "paid"

  bool operator==(const InvoiceStanding&) const = default;
};

struct StandingInput {
  std::int64_t totalMinor = 0;
  std::int64_t paidAtIssueMinor = 0;
  std::int64_t outstandingMinor = 0;
  std::int64_t writtenOffMinor = 0;
  std::int64_t recoveredMinor = 0;
};
InvoiceStanding invoiceStanding(const StandingInput& input);

// "RCT-000003", "PRJ-000012".
std::string receiptNumber(std::int64_t n);
std::string projectNumber(std::int64_t n);

// The deposit due on a job: min(total, ceiling(total × bp ÷ 10000)); 0 when either is not
// above 0.
std::int64_t depositDue(std::int64_t totalMinor, std::int64_t depositBp);
// A sentence unless the rate is a whole number of basis points from 100 to 10000.
std::optional<std::string> depositProblem(std::int64_t depositBp);
// round(part × amount ÷ whole), 0 when any is not above 0.
std::int64_t proportionalShare(std::int64_t part, std::int64_t whole, std::int64_t amount);

struct ReliefTiming {
  std::string invoicedOn;
  std::string claimOn;
  bool returnFurnished = false;
};
std::optional<std::string> reliefTimingProblem(const ReliefTiming& timing);

struct RecoveryInput {
  std::int64_t reliefMinor = 0;
  std::int64_t writtenOffMinor = 0;
  std::int64_t amountMinor = 0;
  std::int64_t recoveredBeforeMinor = 0;
  std::int64_t outputTaxBeforeMinor = 0;
};
// The output tax due on a recovery of a written-off debt.
std::int64_t recoveryOutputTax(const RecoveryInput& input);

// One row of a party's statement.
struct StatementRow {
  std::string id;
  std::string date;
  std::string kind;
  std::int64_t amountMinor = 0;
  std::int64_t effectMinor = 0;  // what it does to the balance
  std::int64_t balanceMinor = 0;  // set by statementPeriod
};

struct StatementPeriod {
  std::string from;
  std::string to;
  std::int64_t opening = 0;
  std::vector<StatementRow> rows;
  std::int64_t closing = 0;
  std::int64_t charged = 0;
  std::int64_t settled = 0;  // a positive sum
  std::int64_t dealt = 0;
};
// The rows within [from, to] with their running balance; earlier rows build the opening.
StatementPeriod statementPeriod(std::vector<StatementRow> rows, std::string_view from,
                                std::string_view to);

}  // namespace kestro::books
