#include "app/contracting/projects_service.h"

namespace kestro::contracting {

namespace {

constexpr const char* PROJECT_COLUMNS =
    "SELECT id, business_id, number, name, customer_id, estimate_id, sale_id, deposit_bp, due_on, status, "
    "created_at, version FROM project ";

Project projectOf(const data::Row& r) {
  Project p;
  p.id = r.text("id");
  p.businessId = r.optText("business_id").value_or("");
  p.number = r.text("number");
  p.name = r.text("name");
  p.customerId = r.optText("customer_id");
  p.estimateId = r.optText("estimate_id");
  p.saleId = r.optText("sale_id");
  p.depositBp = r.optInteger("deposit_bp").value_or(5000);
  p.dueOn = r.optText("due_on");
  p.status = r.optText("status").value_or("open");
  p.createdAt = r.optText("created_at");
  p.version = r.optInteger("version").value_or(1);
  return p;
}

}  // namespace

std::vector<Project> ProjectsService::list(const std::string& businessId) {
  std::vector<Project> out;
  for (const data::Row& r :
       db_.query(std::string(PROJECT_COLUMNS) + "WHERE business_id = ?1 ORDER BY created_at DESC, number DESC", {businessId})) {
    out.push_back(projectOf(r));
  }
  return out;
}

std::optional<Project> ProjectsService::forSale(const std::string& saleId) {
  const auto r = db_.queryOne(std::string(PROJECT_COLUMNS) + "WHERE sale_id = ?1 ORDER BY created_at LIMIT 1", {saleId});
  if (!r) return std::nullopt;
  return projectOf(*r);
}

std::optional<CustomerReceipt> ProjectsService::receipt(const std::string& id) {
  const auto r = db_.queryOne(
      "SELECT r.id, r.business_id, r.customer_id, c.name AS customer_name, r.date, r.currency, r.amount_minor, "
      "r.method, r.reference, r.memo, r.sale_id, r.receipt_no, r.corrects_id, r.corrected_by_id, r.created_by, "
      "s.name AS created_by_name FROM customer_receipt r LEFT JOIN customer c ON c.id = r.customer_id "
      "LEFT JOIN staff s ON s.id = r.created_by WHERE r.id = ?1",
      {id});
  if (!r) return std::nullopt;
  CustomerReceipt c;
  c.id = r->text("id");
  c.businessId = r->optText("business_id").value_or("");
  c.customerId = r->text("customer_id");
  c.customerName = r->optText("customer_name").value_or("");
  c.date = r->optText("date").value_or("");
  c.currency = r->optText("currency").value_or("");
  c.amountMinor = r->optInteger("amount_minor").value_or(0);
  c.method = r->optText("method").value_or("");
  c.reference = r->optText("reference");
  c.memo = r->optText("memo");
  c.saleId = r->optText("sale_id");
  c.receiptNo = r->optInteger("receipt_no");
  c.correctsId = r->optText("corrects_id");
  c.correctedById = r->optText("corrected_by_id");
  c.createdBy = r->optText("created_by");
  c.createdByName = r->optText("created_by_name");
  return c;
}

}  // namespace kestro::contracting
