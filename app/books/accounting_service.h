// The books over one database handle: the chart of accounts, the one path by which journals
// are written, and the queries every report reads the books through.
//
// Building the service does no work; it keeps a reference to the handle, which must outlive
// it. Built on a transaction's handle, every call joins that transaction. Calls are as
// thread-safe as the handle they use. A posted journal is never edited or deleted: a mistake is
// undone by posting its reversal.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/chart_of_accounts.h"
#include "app/books/journal_draft.h"
#include "app/data/database.h"

namespace kestro::books {

// One account's sums over a period (cents).
struct BalanceRow {
  std::string code;
  std::string name;
  std::string type;
  std::optional<std::string> subtype;
  std::int64_t debit = 0;
  std::int64_t credit = 0;

  bool operator==(const BalanceRow&) const = default;
};

struct PeriodLine {
  std::string entryId;
  std::string source;
  std::string code;
  std::string name;
  std::string type;
  std::optional<std::string> subtype;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
};

// A line of one account's ledger.
struct LedgerLine {
  std::string entry_id;
  std::string date;
  std::optional<std::string> memo;
  std::string source;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
};

// A line of the general ledger; a missing source, memo or line memo reads as empty text.
struct GeneralLedgerLine {
  std::string date;
  std::string entryId;
  std::string source;
  std::string memo;
  std::string code;
  std::string name;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  std::string lineMemo;
  std::optional<std::string> currency;
  std::optional<std::int64_t> fcAmount;
};

// A hand-posted journal as the Journal Entries screen lists it.
struct ListedJournalLine {
  std::string code;
  std::string name;
  std::int64_t debit = 0;
  std::int64_t credit = 0;
  std::optional<std::string> memo;
};
struct ListedManualJournal {
  std::string id;
  std::string date;
  std::string memo;  // empty text when none
  std::optional<std::string> staffName;
  std::string createdAt;
  std::optional<std::string> reversesId;
  bool reversed = false;  // some entry reverses it
  std::vector<ListedJournalLine> lines;  // largest debit first, then by code
};

// One product's sales over a period.
struct GrossProfitLine {
  std::string productId;
  std::string productName;  // "" when the product is missing
  std::optional<std::string> category;
  std::int64_t qtyMilli = 0;  // thousandths of a unit
  std::int64_t revenue = 0;   // cents, before VAT
  std::int64_t cogs = 0;      // cents
  bool operator==(const GrossProfitLine&) const = default;
};

// Who reversed an entry first, and when.
struct ReversalInfo {
  std::string createdAt;
  std::optional<std::string> staffName;
};

// The accounts a hand-posted journal is flagged for, with what each affects.
struct StatutoryAccount {
  std::string_view code;
  std::string_view affects;
};
inline constexpr std::array<StatutoryAccount, 8> STATUTORY_FIGURE_ACCOUNTS = {{
    {"2100", "the VAT return"},
    {"1300", "the VAT return"},
    {"1200", "the stock valuation, which is otherwise derived from the cost layers"},
    {"4000", "revenue, the VAT return and the gross profit report"},
    {"4100", "revenue and the VAT return"},
    {"5000", "cost of sales and the gross profit report"},
    {"1500", "the fixed asset register, which reconciles against this account"},
    {"1510", "the fixed asset register and the depreciation charged"},
}};

// Periods a correction may not change.
struct SettledPeriods {
  std::vector<std::string> lockedMonths;  // `period_lock.period`
  std::vector<std::string> filedVat;      // `period_label` of filed VAT returns
};

// Column → value of a `tax_provision` row. Only the columns of TAX_PROVISION_COLUMNS may appear.
using TaxProvisionFields = std::map<std::string, data::Value, std::less<>>;
extern const std::array<std::string_view, 22> TAX_PROVISION_COLUMNS;

class AccountingService {
 public:
  explicit AccountingService(data::DbHandle& db) : db_(db) {}
  AccountingService(const AccountingService&) = delete;
  AccountingService& operator=(const AccountingService&) = delete;

  data::DbHandle& db() { return db_; }

  // --- Chart of accounts ---

  // Adds the accounts of DEFAULT_ACCOUNTS whose codes the business lacks; an account it
  // already has is never changed, whatever its name or type. Safe to run at every start.
  void ensureChartOfAccounts(const std::string& businessId);
  // Every account of the business, retired ones included, ordered by code.
  std::vector<Account> listAccounts(const std::string& businessId);
  // Inserts the account (code and name trimmed, an ordinary active account) and answers its
  // id. The subtype is kept only for an asset or a liability. Check `newAccountProblem` first.
  std::string addAccount(const std::string& businessId, const NewAccount& account);
  // Changes only the fields the change gives on the account with `code` (`change.code` is not
  // read). Check `accountChangeProblem` first. A tax treatment also sets the add-back mark
  // ("not_deductible" and "capital" add back) unless the mark is given too; the mark given
  // alone sets the treatment to "not_deductible" (marked) or back to the default (cleared).
  void updateAccount(const std::string& businessId, const std::string& code,
                     const AccountChange& change);
  // All-time debits − credits of the account with that code; 0 when it has no lines.
  std::int64_t balanceOf(const std::string& businessId, const std::string& code);

  // --- Posting ---

  // Writes the draft as one entry and its lines, in one transaction (a savepoint inside the
  // caller's), and answers the entry id. Refuses an unbalanced draft, and a line whose code
  // names no account of this business ("Unknown account code <code>"); retired accounts are
  // posted to like any other. Nothing of a refused post is written.
  std::string post(const JournalDraft& draft, const std::string& businessId,
                   const std::optional<std::string>& staffId);
  // As `post`, with the new entry recorded as the reversal of `reversedEntryId`.
  std::string postReversal(const JournalDraft& draft, const std::string& businessId,
                           const std::optional<std::string>& staffId,
                           const std::string& reversedEntryId);

  // --- Reading the books ---

  // Every account of the business, ordered by code, with the sums of its lines whose entry is
  // dated within the bounds given (each bound inclusive, and only when given); unused
  // accounts have 0 and 0. Branches are not separated.
  std::vector<BalanceRow> balances(const std::string& businessId,
                                   const std::optional<std::string>& from = std::nullopt,
                                   const std::optional<std::string>& to = std::nullopt);
  // Every line dated within [from, to], in posting order.
  std::vector<PeriodLine> periodLines(const std::string& businessId, const std::string& from,
                                      const std::string& to);
  // The lines of one account by entry date, then posting time, then entry id.
  std::vector<LedgerLine> ledgerFor(const std::string& businessId, const std::string& code,
                                    const std::optional<std::string>& from = std::nullopt,
                                    const std::optional<std::string>& to = std::nullopt);
  // Every line in the dates, by entry date, posting time, entry id, then account code.
  std::vector<GeneralLedgerLine> allLedgerLines(const std::string& businessId,
                                                const std::string& from, const std::string& to);
  // The same lines in the same order, each handed to fn as it is read instead of kept: a
  // year's ledger is hundreds of thousands of lines. The line handed on is reused for the next
  // one. fn runs while the database is held, so it must not use it.
  void eachLedgerLine(const std::string& businessId, const std::string& from, const std::string& to,
                      const std::function<void(const GeneralLedgerLine&)>& fn);

  // The id of an entry posted for that document (the earliest when there are several), or
  // none. Source ids such as a depreciation month repeat across businesses; pass the business
  // wherever the database may hold more than one.
  std::optional<std::string> entryForSource(const std::string& source, const std::string& sourceId);
  std::optional<std::string> entryForSource(const std::string& source, const std::string& sourceId,
                                            const std::string& businessId);
  // The posted entry as a draft: its lines in posting order, each with its memo, and with its
  // currency and foreign amount when the leg was in another currency; none when no such entry.
  std::optional<JournalDraft> draftForEntry(const std::string& entryId);
  // The same draft; an entry without a memo has empty text for it.
  std::optional<JournalDraft> journalAsDraft(const std::string& entryId);

  // What each product sold in the local days from..to, over the lines of completed and
  // refunded sales: quantity, revenue (line totals less VAT, since unit prices are rounded per
  // unit and do not rebuild the net exactly) and cost of goods; by product name.
  std::vector<GrossProfitLine> grossProfitLines(const std::string& businessId, const std::string& from,
                                                const std::string& to);

  // --- Manual journals ---

  // Entries with source "manual", newest date first, then newest posting first, at most `limit`.
  std::vector<ListedManualJournal> listManualJournals(const std::string& businessId, std::int64_t limit = 50);
  // The earliest entry reversing `entryId`, or none.
  std::optional<ReversalInfo> reversalOf(const std::string& entryId);
  // Links a corrected entry and the version that replaced it, both ways.
  void linkJournalCorrection(const std::string& correctedId, const std::string& replacementId);
  // The entry's source and business, or none when there is no such entry.
  struct EntryHead {
    std::string businessId;
    std::string source;
    std::optional<std::string> reversesId;
  };
  std::optional<EntryHead> entryHead(const std::string& entryId);

  // The latest month ("YYYY-MM") depreciation was charged for, or none.
  std::optional<std::string> lastDepreciationRun(const std::string& businessId);
  SettledPeriods settledPeriods(const std::string& businessId);

  // --- Income-tax provisions (worked out elsewhere; stored here) ---

  // The business's rows, filtered by year and currency when given, newest `posted_at` first.
  data::Rows taxProvisions(const std::string& businessId, std::optional<std::int64_t> year = {},
                           const std::optional<std::string>& currency = std::nullopt);
  // Inserts a row with exactly the columns the record has.
  void insertTaxProvision(const TaxProvisionFields& row);
  // Sets exactly the given columns on that row (not its id).
  void updateTaxProvision(const std::string& id, const TaxProvisionFields& fields);

 private:
  std::string writeEntry(const JournalDraft& draft, const std::string& businessId,
                         const std::optional<std::string>& staffId,
                         const std::optional<std::string>& reversesId);

  data::DbHandle& db_;
};

}  // namespace kestro::books
