// The till's own products: hidden service products that carry what the till invoices on behalf of
// other work (a contract's certificate, a hire), under a code beginning "KESTRO-" that no saved or
// imported product may take.
#pragma once

#include <string>

#include "app/data/core_repository_records.h"
#include "app/data/database.h"

namespace kestro::stock {

// The business's product of that code, made on first use: a standard-rated service at no cost or
// price, HS code 99001000, no barcode, not tracked for expiry, and never offered at the till.
data::Product ensureTillProduct(data::DbHandle& db, const std::string& businessId, const std::string& sku,
                                const std::string& name, const std::string& category);

}  // namespace kestro::stock
