#pragma once

// A contract made from a priced bill of quantities, as the job-costing tests start from one: the
// bill of quantities "q" of business "biz", one item a bill priced at its amount, and the
// contract on site over it.

#include <cstdint>
#include <string>
#include <vector>

#include "app/contracting/boq_service.h"
#include "app/data/database.h"

namespace kestro::contracting::testing {

struct PricedBill {
  std::string id;  // its item is "l" followed by its number
  std::int64_t number = 1;
  std::string title;
  std::int64_t amountMinor = 0;
};

inline void pricedContract(data::DbHandle& db, const std::string& contractId, const std::vector<PricedBill>& bills,
                           std::int64_t contractSumMinor) {
  BoqService boq(db);
  BoqHeader h;
  h.id = "q";
  h.businessId = "biz";
  h.number = "BOQ-000001";
  h.title = "Clinic";
  h.status = "contract";
  h.createdAt = "2026-01-01T00:00:00.000Z";
  boq.insert(h);
  std::vector<BoqLine> lines;
  for (const PricedBill& b : bills) {
    boq.insertBill({b.id, "q", b.number, b.title, false, b.number});
    BoqLine l;
    l.id = "l" + std::to_string(b.number);
    l.boqId = "q";
    l.billId = b.id;
    l.text = "Work on " + b.title;
    l.unit = "item";
    l.qtyMilli = 1000;
    l.rateMinor = b.amountMinor;
    lines.push_back(std::move(l));
  }
  boq.insertLines(lines);
  db.run(
      "INSERT INTO contract (id, business_id, number, title, boq_id, revision_id, contract_sum_minor, status, "
      "created_at) VALUES (?1, 'biz', 'C-001', 'Clinic block', 'q', 'rev', ?2, 'on_site', '2026-01-02')",
      {contractId, contractSumMinor});
}

// The bill of two bills the Job Costs tests read: Foundations at 115,000.00 and Walls at 34,500.00.
inline const std::vector<PricedBill>& foundationsAndWalls() {
  static const std::vector<PricedBill> bills = {{"b1", 1, "Foundations", 11500000}, {"b2", 2, "Walls", 3450000}};
  return bills;
}

}  // namespace kestro::contracting::testing
