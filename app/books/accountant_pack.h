// The accountant pack: a period's books as the files an accountant is handed (a notes file
// generated from the business's own data, every statement and working paper as CSV, and a
// manifest), in the order they are zipped.
//
// Pure functions over gathered figures; nothing here reads the database or the clock (the
// preparing moment is given in the notes). Amounts are cents of the base currency.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/accounting_service.h"
#include "app/books/ageing.h"
#include "app/books/cash_flows.h"

namespace kestro::books {

struct PackFile {
  std::string name;
  std::string content;
  bool operator==(const PackFile&) const = default;
};

struct BankSignoff {
  std::string asAt;
  std::int64_t differenceMinor = 0;
};

struct PackNotes {
  std::string businessName;
  std::string from;
  std::string to;
  std::string currency;
  bool vatRegistered = false;
  std::int64_t trialBalanceDebit = 0;
  std::int64_t trialBalanceCredit = 0;
  std::optional<BankSignoff> lastBankReconciliation;  // of 1010
  std::int64_t debtorsDifferenceMinor = 0;
  std::int64_t creditorsDifferenceMinor = 0;
  std::vector<std::string> unrevaluedCurrencies;
  bool taxChargePosted = false;
  bool registerHoldsAssets = false;
  std::optional<std::string> depreciationRunTo;  // "YYYY-MM"
  std::int64_t unsentFiscalReceipts = 0;
  std::int64_t unconfirmedFiscalDays = 0;
  std::vector<ListedManualJournal> manualJournals;  // dated in the period
  std::int64_t manualJournalsTouchingReturns = 0;
  std::int64_t productsWithoutHsCode = 0;
  bool openingBalancesEntered = false;
  std::int64_t purchasesRecorded = 0;
  std::string preparedAt;  // UTC "YYYY-MM-DD HH:MM"
};

struct PackNoteItem {
  std::string severity;  // "action", "limitation" or "confirmation"
  std::string heading;
  std::string detail;
  bool operator==(const PackNoteItem&) const = default;
};

// A row of the fixed asset register as handed to the pack.
struct PackAsset {
  std::string description;
  std::string className;  // empty when none
  std::string acquired;
  std::int64_t cost = 0;
  std::int64_t accumulated = 0;
  std::optional<std::string> disposed;
};

// The general ledger file ("02-general-ledger.csv") written a line at a time as the lines are
// read, so that a year's lines are never all held at once. The notes give its heading.
class GeneralLedgerFile {
 public:
  explicit GeneralLedgerFile(const PackNotes& notes);
  void add(const GeneralLedgerLine& line);
  // The file's text, moved out.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

struct AccountantPackInput {
  PackNotes notes;
  std::vector<BalanceRow> periodBalances;
  std::vector<BalanceRow> cumulativeBalances;
  std::vector<GeneralLedgerLine> ledgerLines;
  // The general ledger file as GeneralLedgerFile wrote it from the lines, in place of
  // ledgerLines; when none, the file is written from ledgerLines.
  std::optional<std::string> generalLedgerFile;
  AgeingReport debtors;
  AgeingReport creditors;
  std::vector<PackAsset> assets;
  std::vector<ListedManualJournal> journals;  // those dated in the period
  std::optional<CashFlowStatement> cashFlow;  // none when it could not be built
};

// The accounts whose hand-posted lines move a statutory return.
bool touchesReturns(const ListedManualJournal& journal);

std::vector<PackNoteItem> packNoteItems(const PackNotes& notes);
std::string packNotesText(const PackNotes& notes, const std::vector<PackNoteItem>& items);
// Taken by value: the general ledger file moves from the input into the files.
std::vector<PackFile> accountantPack(AccountantPackInput input);
std::string accountantPackFileName(std::string_view from, std::string_view to);
// The files zipped in their order (stored, dated `modified`, "YYYY-MM-DD HH:MM") as base64
// text, ready to be saved; the files are moved into the archive, not copied.
std::string accountantPackArchiveBase64(std::vector<PackFile> files, const std::string& modified);

// Greedy wrapping at white space; a word longer than the width stands on a line of its own.
std::vector<std::string> wrapText(std::string_view text, std::size_t width);

}  // namespace kestro::books
