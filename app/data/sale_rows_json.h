// The stored rows of a sale (the sale, its lines, its payments, the product a line sells) as the
// pages, the cart and the audit trail read them: JSON objects under the tables' column names.
// Pure functions, thread-safe.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "app/data/core_repository_records.h"

namespace kestro::data {

nlohmann::json saleRowJson(const SaleRow& sale);
nlohmann::json lineRowJson(const SaleLineRow& line);
nlohmann::json paymentRowJson(const PaymentRow& payment);
nlohmann::json productRowJson(const Product& product);

}  // namespace kestro::data
