// Gross profit by product, from the till's sale lines or the hours `speed_product_hour` keeps of them.
#include "app/books/gross_profit.h"

#include "app/books/accounting_service.h"
#include "app/data/dates.h"
#include "app/data/speed_structures.h"

namespace kestro::books {

// Sums quantity, revenue and cost of goods per product. The kept hours are read when `saleHoursOf`
// answers a range for the span, else the sale lines; both queries name their columns alike, so one
// reader serves either.
std::vector<GrossProfitLine> AccountingService::grossProfitLines(const std::string& businessId,
                                                                 const std::string& from, const std::string& to) {
  // Used half open: a sale stamped exactly `end` is outside the span.
  const data::DayRange span = data::dayRange(from, to);
  std::vector<GrossProfitLine> out;
  const auto read = [&](const data::Row& r) {
    GrossProfitLine line;
    line.productId = r.text("product_id");
    line.productName = r.text("name");
    line.category = r.optText("category");
    line.qtyMilli = r.integer("qty");
    line.revenue = r.integer("revenue");
    line.cogs = r.integer("cogs");
    out.push_back(std::move(line));
  };
  // Hours run from `first` up to but not including `second`. A product whose kept hours hold no
  // lines in total is dropped, as the sale lines would give no group for it.
  if (const auto hours = data::saleHoursOf(db_, "speed_product_hour", businessId, span.start, span.end)) {
    // The products' hours summed, in the order and with the names the lines' own read gives.
    for (const data::Row& r : db_.query(
             "SELECT h.product_id AS product_id, COALESCE(p.name, '') AS name, p.category AS category, h.qty AS qty, "
             "h.revenue AS revenue, h.cogs AS cogs FROM (SELECT product_id, SUM(qty) AS qty, SUM(revenue) AS revenue, "
             "SUM(cogs) AS cogs FROM speed_product_hour WHERE business_id = ?1 AND hour >= ?2 AND hour < ?3 "
             "GROUP BY product_id HAVING SUM(lines) <> 0) h LEFT JOIN product p ON p.id = h.product_id "
             "ORDER BY name, h.product_id",
             {businessId, hours->first, hours->second})) {
      read(r);
    }
    return out;
  }
  // A line without `quantity_milli` has its quantity turned into thousandths, so 1.25 counts as
  // 1250. Revenue leaves out VAT: a line total of 11500 with 1500 of VAT gives 10000. A product
  // whose row is gone keeps its figures under an empty name.
  for (const data::Row& r : db_.query(
           "SELECT li.product_id AS product_id, COALESCE(p.name, '') AS name, p.category AS category, "
           "SUM(COALESCE(li.quantity_milli, CAST(ROUND(li.quantity * 1000) AS INTEGER))) AS qty, "
           "SUM(li.line_total - li.vat_amount) AS revenue, SUM(li.cogs) AS cogs "
           "FROM sale_line_item li JOIN sale s ON s.id = li.sale_id LEFT JOIN product p ON p.id = li.product_id "
           "WHERE s.business_id = ?1 AND s.status IN ('completed', 'refunded') AND s.timestamp >= ?2 "
           "AND s.timestamp < ?3 GROUP BY li.product_id ORDER BY name, li.product_id",
           {businessId, span.start, span.end})) {
    read(r);
  }
  return out;
}

std::vector<GrossProfitInputLine> grossProfitLinesFor(data::DbHandle& db, const std::string& businessId,
                                                      const std::string& from, const std::string& to) {
  std::vector<GrossProfitInputLine> out;
  // The service is needed only for this call. The lines it returns belong to the loop, so their
  // strings can be moved out.
  for (GrossProfitLine& l : AccountingService(db).grossProfitLines(businessId, from, to)) {
    out.push_back({std::move(l.productId), std::move(l.productName), std::move(l.category), l.qtyMilli, l.revenue,
                   l.cogs});
  }
  return out;
}

}  // namespace kestro::books
