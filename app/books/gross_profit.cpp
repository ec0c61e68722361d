// Gross profit by product, read straight from the till's sale lines.
#include "app/books/gross_profit.h"

#include "app/books/accounting_service.h"
#include "app/data/dates.h"

namespace kestro::books {

std::vector<GrossProfitLine> AccountingService::grossProfitLines(const std::string& businessId,
                                                                 const std::string& from, const std::string& to) {
  const data::DayRange span = data::dayRange(from, to);
  std::vector<GrossProfitLine> out;
  for (const data::Row& r : db_.query(
           "SELECT li.product_id AS product_id, COALESCE(p.name, '') AS name, p.category AS category, "
           "SUM(COALESCE(li.quantity_milli, CAST(ROUND(li.quantity * 1000) AS INTEGER))) AS qty, "
           "SUM(li.line_total - li.vat_amount) AS revenue, SUM(li.cogs) AS cogs "
           "FROM sale_line_item li JOIN sale s ON s.id = li.sale_id LEFT JOIN product p ON p.id = li.product_id "
           "WHERE s.business_id = ?1 AND s.status IN ('completed', 'refunded') AND s.timestamp >= ?2 "
           "AND s.timestamp < ?3 GROUP BY li.product_id ORDER BY name, li.product_id",
           {businessId, span.start, span.end})) {
    GrossProfitLine line;
    line.productId = r.text("product_id");
    line.productName = r.text("name");
    line.category = r.optText("category");
    line.qtyMilli = r.integer("qty");
    line.revenue = r.integer("revenue");
    line.cogs = r.integer("cogs");
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<GrossProfitInputLine> grossProfitLinesFor(data::DbHandle& db, const std::string& businessId,
                                                      const std::string& from, const std::string& to) {
  std::vector<GrossProfitInputLine> out;
  for (GrossProfitLine& l : AccountingService(db).grossProfitLines(businessId, from, to)) {
    out.push_back({std::move(l.productId), std::move(l.productName), std::move(l.category), l.qtyMilli, l.revenue,
                   l.cogs});
  }
  return out;
}

}  // namespace kestro::books
