// The detail texts the audit trail writes for the stock module's actions whose row tells more than
// its label. Each reads the action's positional arguments (a JSON list), its result and the
// pictures of the record before and after, in the shapes the action takes and answers:
//   saveCustomer   [customer {id, name, active, ...}]; switched off/on from the pictures
//   adjustStock    [product id, counted thousandths or the count typed in units] → {appliedQtyMilli,
//                  movedSinceCountMilli}
//   receiveGoods   [product id, thousandths (or typed units), unit cost or null, {buyingUnitId, supplierName,
//                  invoiceNo, paidFrom}] → null, or {stockQtyMilli, boughtAs} by a buying unit
// A missing or mistyped field throws; the pipeline then writes the label with the reason.
#pragma once

#include <optional>
#include <string>

#include "app/state/audit.h"

namespace kestro::stock {

std::optional<std::string> describeSaveCustomer(const state::DescribeInput& in);
std::optional<std::string> describeAdjustStock(const state::DescribeInput& in);
std::optional<std::string> describeReceiveGoods(const state::DescribeInput& in);

}  // namespace kestro::stock
