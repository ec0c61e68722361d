/*
 * Reads and updates rows of the `estimate` table for projects. The two reads share one column list
 * and one row mapping, so a column added to the mapping must be added to the list too. The two
 * writes each stamp `updated_at` and return nothing to show whether the id was found.
 */
#include "app/contracting/project_estimate.h"

#include "app/data/instants.h"

namespace kestro::contracting {

namespace {

constexpr const char* ESTIMATE_COLUMNS =
    "SELECT id, business_id, number, customer_id, customer_name, currency, subtotal_minor, vat_minor, total_minor, "
    "lead_time, status, converted_sale_id FROM estimate ";

// `r` is dereferenced at once and must not be null. Null amounts read as 0 and a null status as
// "open".
QuotedEstimate estimateOf(const data::Row* r) {
  QuotedEstimate e;
  e.id = r->text("id");
  e.businessId = r->text("business_id");
  e.number = r->text("number");
  e.customerId = r->optText("customer_id");
  e.customerName = r->optText("customer_name");
  e.currency = r->text("currency");
  e.subtotalMinor = r->optInteger("subtotal_minor").value_or(0);
  e.vatMinor = r->optInteger("vat_minor").value_or(0);
  e.totalMinor = r->optInteger("total_minor").value_or(0);
  e.leadTime = r->optText("lead_time");
  e.status = r->optText("status").value_or("open");
  e.convertedSaleId = r->optText("converted_sale_id");
  return e;
}

}  // namespace

std::optional<QuotedEstimate> quotedEstimate(data::DbHandle& db, const std::string& id) {
  const auto r = db.queryOne(std::string(ESTIMATE_COLUMNS) + "WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return estimateOf(&*r);
}

// A null status has to be turned into 'open' before the comparison: in SQL, null <> 'declined' is
// not true and the row would drop out. Accepted estimates without a sale are included.
std::vector<QuotedEstimate> estimatesWaiting(data::DbHandle& db, const std::string& businessId) {
  std::vector<QuotedEstimate> out;
  for (const data::Row& r : db.query(std::string(ESTIMATE_COLUMNS) +
                                         "WHERE business_id = ?1 AND COALESCE(status, 'open') <> 'declined' "
                                         "AND converted_sale_id IS NULL ORDER BY created_at DESC, number DESC",
                                     {businessId})) {
    out.push_back(estimateOf(&r));
  }
  return out;
}

// A stored link wins: with S1 linked, passing S2 changes the status and keeps S1.
void setEstimateStatus(data::DbHandle& db, const std::string& id, const std::string& status,
                       const std::optional<std::string>& convertedSaleId) {
  db.run("UPDATE estimate SET status = ?2, updated_at = ?3, "
         "converted_sale_id = COALESCE(converted_sale_id, ?4) WHERE id = ?1",
         {id, status, data::nowIso(), data::optionalValue(convertedSaleId)});
}

void setEstimateCustomer(data::DbHandle& db, const std::string& id, const std::string& customerId) {
  db.run("UPDATE estimate SET customer_id = ?2, updated_at = ?3 WHERE id = ?1", {id, customerId, data::nowIso()});
}

}  // namespace kestro::contracting
