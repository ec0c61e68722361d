// The bills of quantities' persistence: headers, bills, lines, the business's price list, rate
// build-up parts, measuring sheets and revisions. The store actions run these calls inside their
// own transaction by building the service on the transaction's handle.
//
// Building the service does no work; it keeps a reference to the handle (the database or a
// transaction's), which must outlive it. It checks neither whose bill it is nor the lock: the
// actions decide, this stores. A missing row reads as none; database errors reach the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/contracting/boq_records.h"
#include "app/data/database.h"

namespace kestro::contracting {

struct RateSetting {
  std::string id;
  OptInt rateMinor;
};

class BoqService {
 public:
  explicit BoqService(data::DbHandle& db) : db_(db) {}
  BoqService(const BoqService&) = delete;
  BoqService& operator=(const BoqService&) = delete;

  // The business's bills of quantities, by number descending.
  std::vector<BoqHeader> list(const std::string& businessId);
  std::optional<BoqHeader> get(const std::string& id);
  // By sort, then number.
  std::vector<BoqBill> bills(const std::string& boqId);
  std::optional<BoqBill> bill(const std::string& billId);
  // By bill, then sort.
  std::vector<BoqLine> lines(const std::string& boqId);
  std::optional<BoqLine> line(const std::string& lineId);
  // "BOQ-" and six digits of one more than the largest number the business holds.
  std::string nextNumber(const std::string& businessId);
  // Stored at version 1, never updated.
  void insert(const BoqHeader& header);
  // False when the row is gone or its version is not the header's; else writes the header's
  // changeable fields, stamps the update and raises the version.
  bool update(const BoqHeader& header, const OptText& staffId);
  // Stamps the update and raises the version: every change inside the bill ends with it.
  void touch(const std::string& boqId, const OptText& staffId);

  void insertBill(const BoqBill& bill);
  void updateBill(const BoqBill& bill);
  // The bill's lines with their parts, sheets and tenderers' rates, then the bill.
  void deleteBill(const std::string& billId);

  void insertLines(const std::vector<BoqLine>& lines);
  // Every column but id, boq_id, bill_id and sort.
  void updateLine(const BoqLine& line);
  // Moves the bill's lines at or after `sort` one down.
  void openGap(const std::string& billId, std::int64_t sort);
  void deleteLine(const std::string& lineId);
  void setRates(const std::vector<RateSetting>& rates);
  // False unless the bill exists at draft; else removes it with everything in it.
  bool deleteDraft(const std::string& boqId);

  // The active price list, by kind, then code.
  std::vector<BoqResource> resources(const std::string& businessId);
  // Active or not.
  std::optional<BoqResource> resource(const std::string& id);
  // The business's price under that code, active or not.
  std::optional<BoqResource> resourceByCode(const std::string& businessId, const std::string& code);
  // Inserts, or on the same id writes its fields; either way it is active.
  void saveResource(const BoqResource& resource);
  void retireResource(const std::string& id);
  // For each price used, the number of distinct items whose build-ups use it.
  std::vector<std::pair<std::string, std::int64_t>> resourceUse(const std::string& businessId);

  // By line, then sort.
  std::vector<BoqRatePart> parts(const std::string& boqId);
  void replaceParts(const std::string& lineId, const std::vector<BoqRatePart>& parts);
  std::vector<BoqDimension> dims(const std::string& boqId);
  void replaceDims(const std::string& lineId, const std::vector<BoqDimension>& dims);

  // Without their content, by number descending.
  std::vector<BoqRevision> revisions(const std::string& boqId);
  // With its content.
  std::optional<BoqRevision> revision(const std::string& revisionId);
  // The next revision number of the bill: one above the largest.
  std::int64_t nextRevisionNumber(const std::string& boqId);
  void insertRevision(const BoqRevision& revision);

 private:
  data::DbHandle& db_;
};

}  // namespace kestro::contracting
