// The shop most tests stand in: one business ("biz"), its main branch ("branch") and one till
// ("till"). Fixtures change the records before inserting them where a test needs more.
#pragma once

#include <optional>

#include "app/data/core_repository.h"

namespace kestro::testing {

inline data::Business sampleBusiness() {
  data::Business b;
  b.id = "biz";
  b.name = "Chipo's Hardware";
  b.createdAt = "2026-01-01T00:00:00.000Z";
  return b;
}

inline data::Till sampleTill() {
  data::Till t;
  t.id = "till";
  t.branchId = "branch";
  t.deviceLabel = "Till 1";
  t.deviceFingerprint = "fp";
  return t;
}

// Inserts the business, its branch and, unless `till` is empty, the till.
inline void insertSampleShop(data::CoreRepository& repo, const data::Business& business = sampleBusiness(),
                             const std::optional<data::Till>& till = sampleTill()) {
  repo.insertBusiness(business);
  repo.insertBranch({"branch", business.id, "Main", "1 Samora Machel Ave", "Africa/Harare"});
  if (till) repo.insertTill(*till);
}

}  // namespace kestro::testing
