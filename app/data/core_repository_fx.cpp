// Exchange rates: the read the store's context loads. Rates are written by the books.
#include "app/data/core_repository.h"

namespace kestro::data {

std::vector<FxRate> CoreRepository::listFxRates(const std::string& businessId, std::int64_t limit) {
  std::vector<FxRate> out;
  for (const auto& r : db_.query(
           "SELECT id, from_currency, to_currency, numerator, denominator, effective_from, effective_to "
           "FROM fx_rate WHERE business_id = ?1 ORDER BY effective_from DESC, created_at DESC, rowid DESC "
           "LIMIT ?2",
           {businessId, limit})) {
    out.push_back(fxRateFromRow(r));
  }
  return out;
}

}  // namespace kestro::data
