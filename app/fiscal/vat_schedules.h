// The sales documents of the VAT schedules in US dollars, and the till's periodic check of the
// registration threshold built on them.
//
// Each document converts at the exchange rate from its currency to USD in force on its own
// date; one without such a rate keeps no US-dollar values and counts nowhere. Reads go through
// the `tax` service only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/data/rates.h"
#include "app/fiscal/tax_service.h"
#include "app/fiscal/vat.h"

namespace kestro::fiscal {

// The business's sales from `from` to `to` (local dates, inclusive) as documents of the watch.
std::vector<VatDoc> loadVatSalesDocs(TaxService& tax, std::string_view businessId,
                                     const std::vector<data::FxRate>& fxRates, std::string_view from,
                                     std::string_view to);

// The same date 24 months earlier (29 February becomes the 28th).
std::string twoYearsBefore(std::string_view date);

struct ThresholdCheck {
  std::string businessId;
  std::int64_t threshold = 2500000;
  std::string thresholdChecked = "2026-10-07";
  std::string today;
};
// The watch over 24 months of history to today.
VatWatch thresholdWatch(TaxService& tax, const std::vector<data::FxRate>& fxRates, const ThresholdCheck& check);

}  // namespace kestro::fiscal
