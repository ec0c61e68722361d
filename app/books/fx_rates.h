// Entering exchange rates: one rate per currency pair and day, held as an exact fraction.
//
// Works on the handle given, in one transaction (a savepoint inside the caller's). Rates are read
// for conversion through the data layer's `rateFor`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/data/rates.h"

namespace kestro::books {

// Reads the text with `parseRate` (its sentences reach the caller), closes the pair's current
// rate that began before the date on that date, replaces a rate of the same pair and day unless
// a payment has used it, and inserts the new rate; all of it or none.
void setFxRate(data::DbHandle& db, const std::string& businessId, const std::string& date,
               const std::string& from, const std::string& to, const std::string& rateText,
               const std::optional<std::string>& staffId);

struct ListedFxRate {
  data::FxRate rate;
  bool locked = false;
};
// The newest rates: by `effective_from`, then `created_at`, newest first.
std::vector<ListedFxRate> listFxRates(data::DbHandle& db, const std::string& businessId,
                                      std::int64_t limit = 60);

}  // namespace kestro::books
