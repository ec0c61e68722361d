// The books of one business written as a plain-text journal that ledger and hledger read, and their
// balance reports read back, so that the benchmark of the trial balance can compare the program
// with them on the same entries and check that all three agree to the cent.
//
// The file holds every journal entry of the business, one transaction an entry dated as the entry,
// one posting a line: the account as "<code> <name>", the line's debit less its credit in the base
// currency. A line kept in another currency is written in that currency with its base amount as its
// total cost ("ZWG 1000.00 @@ USD 37.50"), so a report at cost ("-B", "--cost") gives the base
// figures while a plain report shows each currency. Nothing here writes to the database.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "app/books/statements.h"
#include "app/data/database.h"

namespace kestro::bench {

struct PlainTextLedgerExport {
  std::string baseCurrency;
  std::int64_t entries = 0;
  std::int64_t lines = 0;
  // Lines written in their own currency at their base cost.
  std::int64_t foreignLines = 0;
  // Lines that name another currency but whose foreign amount cannot carry the base amount as its
  // cost (none, zero, or of the other sign: a revaluation's line), written in the base.
  std::int64_t foreignLinesInBase = 0;
  std::set<std::string> currencies;  // every commodity in the file
  std::string firstDate;             // the earliest entry's date; empty when there is none
  std::string lastDate;
};

// Writes the journal of the business to out, entries by date, then posting time, then id.
PlainTextLedgerExport writePlainTextLedger(data::DbHandle& db, const std::string& businessId, std::ostream& out);

// The name an account has in the file: the code, a space, then the name with every character either
// tool could read as structure (":" the account tree, ";" a comment, runs of spaces or a tab the
// end of the name, brackets a virtual posting, "@" a price...) made a "-", and spaces run together.
// The code comes first, so the code is the name's first word.
std::string plainTextAccountName(const std::string& code, const std::string& name);

// A single line of text both tools read as a transaction's description.
std::string plainTextDescription(std::string_view text);

// An amount as the reports print it: an optional commodity before or after the number, a minus
// before either, "," between thousands, and at most two decimals ("USD -1,234.5", "-USD 3", "12.30
// ZWG"). Answers cents, or none when the text is not such an amount, when its commodity is not
// `currency` (an empty `currency` takes any, or none), or when it has more than two decimals.
std::optional<std::int64_t> parseReportAmount(std::string_view text, std::string_view currency = {});

// Each account's debit less credit in cents, by code; accounts whose figure is zero left out.
using NetByCode = std::map<std::string, std::int64_t>;

// From lines "<account>\t<amount>" (ledger's balance with --format
// "%(account)\t%(scrub(display_total))\n"). Throws std::runtime_error naming the first line it
// cannot read.
NetByCode netsFromLedgerReport(std::string_view report, std::string_view currency);
// From hledger's balance as CSV ("account","balance"; a "Total:" row is passed over).
NetByCode netsFromHledgerCsv(std::string_view report, std::string_view currency);
// From the trial balance program's report (trialBalanceReport).
NetByCode netsFromTrialBalanceReport(std::string_view report);
NetByCode netsOf(const books::TrialBalance& tb);

// The trial balance as the program prints it: a heading, then "Code\tAccount\tDebit\tCredit", one
// row per account with the grouped amounts (blank for zero), the totals row and "Balanced" or "Out
// of balance".
std::string trialBalanceReport(const books::TrialBalance& tb, const std::string& from, const std::string& to);

// Where two sets of figures differ, one line an account ("4000: 1,234.50 against 1,234.00"), at
// most `limit` lines; empty when they are the same.
std::string differences(const NetByCode& ours, const NetByCode& theirs, std::size_t limit = 10);

}  // namespace kestro::bench
