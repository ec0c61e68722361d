// A journal before it is posted, and the one balance check every posting passes through.
//
// A `JournalDraft` is plain data: the posting rules build one from a document's figures, and
// only `AccountingService::post` (or `postReversal`) writes it to the books. Amounts are integer
// cents in the business's base currency; a leg transacted in another currency also carries that
// currency and its amount in the currency's own minor units, signed like the line (positive on
// a debit, negative on a credit).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro::books {

// A refusal or failure of the books, carrying one sentence for the user.
class AccountingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The kinds of entry, as stored in `journal_entry.source`.
inline constexpr std::array<std::string_view, 17> JOURNAL_SOURCES = {
    "sale",    "refund",  "void",     "expense",  "purchase",     "adjustment",
    "manual",  "receipt", "payment",  "bad_debt", "payroll",      "disposal",
    "depreciation", "opening", "income_tax", "bankrec", "contract",
};

inline bool isJournalSource(std::string_view source) {
  for (std::string_view s : JOURNAL_SOURCES) {
    if (s == source) return true;
  }
  return false;
}

struct JournalDraftLine {
  std::string account_code;  // four-digit text
  std::int64_t debit = 0;    // cents
  std::int64_t credit = 0;   // cents
  std::optional<std::string> memo;
  std::optional<std::string> currency;    // set only for a leg in another currency
  std::optional<std::int64_t> fc_amount;  // that currency's minor units, signed like the line

  bool operator==(const JournalDraftLine&) const = default;
};

struct JournalDraft {
  std::string date;  // accounting date, "YYYY-MM-DD"
  std::string memo;
  std::string source;  // one of JOURNAL_SOURCES
  std::optional<std::string> source_id;
  std::optional<std::string> branch_id;
  std::vector<JournalDraftLine> lines;

  bool operator==(const JournalDraft&) const = default;
};

inline JournalDraftLine debitLine(std::string code, std::int64_t amount,
                                  std::optional<std::string> memo = std::nullopt) {
  return JournalDraftLine{std::move(code), amount, 0, std::move(memo), std::nullopt, std::nullopt};
}

inline JournalDraftLine creditLine(std::string code, std::int64_t amount,
                                   std::optional<std::string> memo = std::nullopt) {
  return JournalDraftLine{std::move(code), 0, amount, std::move(memo), std::nullopt, std::nullopt};
}

// Debits must equal credits exactly: integer cents, no tolerance.
inline void assertBalanced(const JournalDraft& draft) {
  std::int64_t debits = 0;
  std::int64_t credits = 0;
  for (const JournalDraftLine& line : draft.lines) {
    debits += line.debit;
    credits += line.credit;
  }
  if (debits != credits) {
    throw AccountingError("Unbalanced journal (" + draft.source + "): debits " +
                          std::to_string(debits) + " != credits " + std::to_string(credits));
  }
}

}  // namespace kestro::books
