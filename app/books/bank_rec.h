// Bank reconciliation: imported statements with their lines, the links between statement lines
// and journal entries, and the sign-offs, over one database handle (`BankRecService`); and the
// pure working over figures just read: the matcher, the summary and its advice, the account a
// bank line most likely belongs to, and the journal lines of booking one.
//
// Building the service does no work; the handle must outlive it, and built on a transaction's
// handle every call joins that transaction. The service never posts a journal: a booked bank
// line goes through the accounting service like every other entry. Methods throw
// `BankRecError` with a sentence for the user.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/bank_statement.h"
#include "app/books/journal_draft.h"
#include "app/data/database.h"

namespace kestro::books {

class BankRecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The accounts a statement can be reconciled against: cash, bank, mobile money, card clearing,
// other receipts.
inline constexpr std::array<std::string_view, 5> CASH_ACCOUNT_CODES = {"1000", "1010", "1020", "1030", "1040"};
bool isCashAccountCode(std::string_view code);

struct CashAccount {
  std::string code;
  std::string name;
};

struct BankStatementView {
  std::string id;
  std::string businessId;
  std::string accountCode;
  std::string currency;
  std::string periodFrom;
  std::string periodTo;
  std::int64_t closingMinor = 0;
  std::optional<std::int64_t> openingMinor;
  std::optional<std::string> filename;
  std::string importedAt;
  std::optional<std::string> completedAt;
  std::optional<std::int64_t> differenceMinor;
};

struct BankStatementLine {
  std::string id;
  std::string date;
  std::string description;
  std::string reference;
  std::int64_t amountMinor = 0;
  std::optional<std::int64_t> balanceMinor;
  int sourceRow = 0;
};

// One journal entry's effect on the cash account (positive is money in).
struct BookLine {
  std::string entryId;
  std::string date;
  std::string memo;
  std::string source;
  std::int64_t amountMinor = 0;
};

struct BankMatch {
  std::string id;
  std::string statementLineId;
  std::string entryId;
  std::string matchedBy;  // "auto" or "manual"
  std::string matchedAt;
};

struct MatchPair {
  std::string statementLineId;
  std::string entryId;
};

struct NewStatement {
  std::string businessId;
  std::string accountCode;
  std::string currency;
  const ParsedStatement* parsed = nullptr;
  std::int64_t closingMinor = 0;
  std::optional<std::string> filename;
  std::optional<std::string> staffId;
};

struct SignOff {
  std::string businessId;
  std::string statementId;
  std::string accountCode;
  std::string asAt;
  std::int64_t statementClosingMinor = 0;
  std::int64_t ledgerBalanceMinor = 0;
  std::int64_t adjustedMinor = 0;
  std::int64_t differenceMinor = 0;
  std::optional<std::string> note;
  std::optional<std::string> staffId;
};

struct LastSignOff {
  std::string asAt;
  std::int64_t differenceMinor = 0;
};

class BankRecService {
 public:
  explicit BankRecService(data::DbHandle& db) : db_(db) {}
  BankRecService(const BankRecService&) = delete;
  BankRecService& operator=(const BankRecService&) = delete;

  // The active accounts among the cash account codes, by code.
  std::vector<CashAccount> listCashAccounts(const std::string& businessId);
  // Saves the statement and its lines in one transaction; answers the new statement's id.
  std::string saveStatement(const NewStatement& statement);
  // Latest `period_to` first, then latest import first.
  std::vector<BankStatementView> listStatements(const std::string& businessId, const std::string& accountCode);
  std::optional<BankStatementView> getStatement(const std::string& id);
  std::vector<BankStatementLine> linesFor(const std::string& statementId);
  void setClosingBalance(const std::string& statementId, std::int64_t cents);
  // Refused for a signed-off statement, decided inside the same transaction as the deletion.
  void deleteStatement(const std::string& statementId);
  // One line per entry dated on or before `asAt` whose net effect on the account is not zero.
  std::vector<BookLine> bookLines(const std::string& businessId, const std::string& accountCode,
                                  const std::string& asAt);
  std::int64_t ledgerBalance(const std::string& businessId, const std::string& accountCode, const std::string& asAt);
  std::vector<BankMatch> matchesFor(const std::string& statementId);
  std::set<std::string> matchedEntryIds(const std::string& businessId, const std::string& accountCode);
  // The earliest date of any statement of the account: book lines before it are in the opening
  // balance the bank carried forward.
  std::optional<std::string> firstStatementDate(const std::string& businessId, const std::string& accountCode);
  void addMatch(const std::string& statementLineId, const std::string& entryId, const std::string& matchedBy,
                const std::optional<std::string>& staffId);
  void addMatches(const std::vector<MatchPair>& pairs, const std::string& matchedBy,
                  const std::optional<std::string>& staffId);
  void removeMatch(const std::string& statementLineId, const std::string& entryId);
  void clearAutoMatches(const std::string& statementId);
  // Refuses a statement already signed off, decided inside the same transaction as the insert.
  void complete(const SignOff& signOff);
  void reopen(const std::string& statementId);
  std::optional<LastSignOff> lastCompleted(const std::string& businessId, const std::string& accountCode);

 private:
  data::DbHandle& db_;
};

// --- Pure working ---

struct MatchSuggestion {
  std::string statementLineId;
  std::string entryId;
  std::string confidence;  // "certain" or "likely"
  std::string reason;
  std::int64_t dayGap = 0;

  bool operator==(const MatchSuggestion&) const = default;
};

struct MatchOptions {
  int windowDays = 7;
  std::set<std::string> matchedStatementIds;
  std::set<std::string> matchedEntryIds;
};

std::vector<MatchSuggestion> suggestBankMatches(const std::vector<BankStatementLine>& statementLines,
                                                const std::vector<BookLine>& bookLines, const MatchOptions& options);

// The wording score of a statement line against an entry's memo, from 0 to 1, as a fraction.
struct WordScore {
  std::int64_t shared = 0;
  std::int64_t of = 0;  // the smaller word set; 0 when either is empty
};
WordScore wordingScore(const BankStatementLine& line, const std::string& memo);

// Whole days between two "YYYY-MM-DD" dates.
std::int64_t dayGap(std::string_view a, std::string_view b);

struct SummaryInput {
  std::int64_t statementClosingMinor = 0;
  std::int64_t ledgerBalanceMinor = 0;
  std::vector<BankStatementLine> statementLines;
  std::vector<BookLine> bookLines;
  std::set<std::string> matchedStatementIds;
  std::set<std::string> matchedEntryIds;
  // Book lines dated before this are in the opening balance: never outstanding.
  std::optional<std::string> openingBefore;
};

struct ReconciliationSummary {
  std::int64_t statementClosingMinor = 0;
  std::vector<BookLine> outstandingDeposits;
  std::vector<BookLine> unpresentedPayments;
  std::int64_t adjustedBankMinor = 0;
  std::int64_t ledgerBalanceMinor = 0;
  std::vector<BankStatementLine> unbookedReceipts;
  std::vector<BankStatementLine> unbookedCharges;
  std::int64_t adjustedBookMinor = 0;
  std::int64_t differenceMinor = 0;
  bool balanced = false;
};

ReconciliationSummary reconciliationSummary(const SummaryInput& input);
std::optional<std::string> reconciliationAdvice(const ReconciliationSummary& summary);

struct BankLineRule {
  std::string_view label;
  std::vector<std::string_view> words;
  std::optional<std::string_view> moneyIn;
  std::optional<std::string_view> moneyOut;
};
const std::vector<BankLineRule>& bankLineRules();

struct AccountProposal {
  std::string accountCode;
  std::string label;

  bool operator==(const AccountProposal&) const = default;
};
// `owedByAccount`: what the business owes on each liability account (cents), as the amounts
// owed read it; an account missing counts as nothing owed.
std::optional<AccountProposal> suggestBankLineAccount(const BankStatementLine& line,
                                                      const std::map<std::string, std::int64_t>& owedByAccount);

// Money out debits the chosen account and credits the statement's; money in the other way.
std::vector<JournalDraftLine> bankLineJournalLines(const BankStatementLine& line, const std::string& statementAccount,
                                                   const std::string& chosenAccount);

}  // namespace kestro::books
