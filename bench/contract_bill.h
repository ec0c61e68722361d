// The bill the contract benchmarks stand on: one bill of quantities of ten bills, moved to
// "contract", with its items and the "Contract" revision a contract is made from.
#pragma once

#include <string>
#include <vector>

#include "app/contracting/boq_service.h"
#include "app/contracting/contracts.h"
#include "app/data/database.h"
#include "bench/bare_sqlite.h"

namespace kestro::bench {

inline void insertContractBill(data::DbHandle& tx, int items) {
  contracting::BoqService boq(tx);
  contracting::BoqHeader h;
  h.id = "bench-boq";
  h.businessId = "biz";
  h.number = "BOQ-000001";
  h.title = "Clinic";
  h.status = "contract";
  h.createdAt = "2025-01-01T00:00:00.000Z";
  boq.insert(h);
  for (int b = 0; b < 10; ++b) boq.insertBill({benchId(b, 'b'), h.id, b + 1, "BILL", false, b + 1});
  std::vector<contracting::BoqLine> lines;
  for (int i = 0; i < items; ++i) {
    contracting::BoqLine l;
    l.id = benchId(i, 'l');
    l.boqId = h.id;
    l.billId = benchId(i / (items / 10), 'b');
    l.sort = i + 1;
    l.text = "Item " + std::to_string(i) + " of the works, as described in the preambles";
    l.unit = "m2";
    l.qtyMilli = 1000 + (i * 7919) % 90000;
    l.rateMinor = 500 + (i * 31) % 20000;
    lines.push_back(l);
  }
  boq.insertLines(lines);
  tx.run(
      "INSERT INTO boq_revision (id, boq_id, number, label, taken_at, total_minor, content_json) VALUES "
      "('bench-rev', 'bench-boq', 1, 'Contract', '2025-01-02T00:00:00.000Z', 1000000000, '{}')");
}

// The contract made from that bill and its revision.
inline contracting::Contract contractOnBill(const std::string& id) {
  contracting::Contract c;
  c.id = id;
  c.businessId = "biz";
  c.number = "CON-000001";
  c.title = "Clinic";
  c.boqId = "bench-boq";
  c.revisionId = "bench-rev";
  c.contractSumMinor = 1000000000;
  c.createdAt = "2025-01-02T00:00:00.000Z";
  return c;
}

}  // namespace kestro::bench
