// Restating foreign-currency balances at a closing rate: the balances held in each currency,
// the preview of what a revaluation would post, its journal lines and the sentence shown before
// it is posted, and the record of each revaluation posted.
//
// The pure functions read nothing; the others work on the handle given. A revaluation's lines
// on the monetary accounts carry the currency with a foreign amount of 0, so the next
// revaluation counts them in the carrying amount and never posts the same difference twice.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/books/journal_draft.h"
#include "app/data/database.h"

namespace kestro::books {

// One unit of the from-currency is numerator ÷ denominator units of the to-currency.
struct RateFraction {
  std::int64_t numerator = 1;
  std::int64_t denominator = 1;
  bool operator==(const RateFraction&) const = default;
};

// The accounts restated; gains go to 4400, losses to 6140.
inline constexpr std::array<std::string_view, 9> MONETARY_ACCOUNTS = {
    "1000", "1010", "1020", "1030", "1040", "1100", "2000", "2200", "2500"};
inline constexpr std::string_view EXCHANGE_GAIN_ACCOUNT = "4400";
inline constexpr std::string_view EXCHANGE_LOSS_ACCOUNT = "6140";

struct ForeignBalance {
  std::string accountCode;
  std::string accountName;
  std::string currency;
  std::int64_t fcBalanceMinor = 0;  // sum of the foreign amounts
  std::int64_t carryingMinor = 0;   // sum of debit − credit of the same lines
  bool operator==(const ForeignBalance&) const = default;
};

struct RevaluationLine {
  ForeignBalance balance;
  std::int64_t revaluedMinor = 0;
  std::int64_t differenceMinor = 0;
};

struct RevaluationPreview {
  std::string asAt;
  std::string currency;
  RateFraction rate;
  std::vector<RevaluationLine> lines;  // largest difference first, then by code
  std::int64_t differenceMinor = 0;    // the net gain (above 0) or loss
};

struct PostedRevaluation {
  std::string currency;
  std::string asAt;
  std::int64_t differenceMinor = 0;
};

struct NewRevaluation {
  std::string businessId;
  std::string asAt;
  std::string currency;
  std::int64_t numerator = 1;
  std::int64_t denominator = 1;
  std::int64_t differenceMinor = 0;
  std::string entryId;
  std::optional<std::string> staffId;
};

// Over the business's lines dated on or before `asAt` that carry a currency and a foreign
// amount, by account and currency (ordered by code, then currency).
std::vector<ForeignBalance> foreignBalances(data::DbHandle& db, const std::string& businessId,
                                            const std::string& asAt);
// The revaluations posted at exactly that date.
std::vector<PostedRevaluation> revaluationsAt(data::DbHandle& db, const std::string& businessId,
                                              const std::string& asAt);
void recordRevaluation(data::DbHandle& db, const NewRevaluation& revaluation);

// fc × numerator ÷ denominator in 128 bits, rounded half away from zero. Fails with "An
// exchange rate cannot have a zero denominator." and on a result beyond 64 bits.
std::int64_t convertAtRate(std::int64_t fcMinor, RateFraction rate);
RevaluationPreview revaluationPreview(const std::vector<ForeignBalance>& balances, std::string_view currency,
                                      RateFraction rate, std::string_view asAt);
// The manual-journal lines of the preview; none when it has no lines or nets to 0.
std::vector<JournalDraftLine> revaluationLines(const RevaluationPreview& preview);
std::string revaluationSummary(const RevaluationPreview& preview,
                               const std::function<std::string(std::int64_t)>& format);

}  // namespace kestro::books
