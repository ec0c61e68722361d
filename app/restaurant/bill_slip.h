// The bill a table asks for before it pays: receipt-printer bytes and an HTML copy, both saying
// plainly that it is not a receipt. Pure and thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/documents/escpos.h"
#include "app/restaurant/orders.h"

namespace kestro::restaurant {

struct BillData {
  std::string businessName;  // trading name, else name
  TableOrder order;
  std::string where;  // "Table {name}" or "Takeaway, order {number}"
  std::optional<std::string> waiter;
  std::vector<OrderLine> lines;
  std::function<std::string(const std::string& productId)> productName;
  std::string currency;
  std::string printedAt;  // local date and time text
  bool vatRegistered = false;
};

// 42 columns on an 80 mm roll, 32 on 58 mm.
documents::Bytes billSlipBytes(const BillData& bill, int columns = 42);
std::string billSlipHtml(const BillData& bill);

}  // namespace kestro::restaurant
