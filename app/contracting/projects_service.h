// The projects' persistence as the accounts and receipts read it: the business's projects, the
// customer receipt a printed receipt is made from (with its customer and recorder), and the
// project a sale invoiced. Estimates and project screens build on the same service.
//
// Building the service does no work; it keeps a reference to the handle (the database or a
// transaction's), which must outlive it. Read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"

namespace kestro::contracting {

using OptText = std::optional<std::string>;

struct Project {
  std::string id;
  std::string businessId;
  std::string number;
  std::string name;
  OptText customerId;
  OptText estimateId;
  OptText saleId;
  std::int64_t depositBp = 5000;
  OptText dueOn;
  std::string status = "open";
  OptText createdAt;
  std::int64_t version = 1;
};

// A `customer_receipt` row with the names a printed receipt shows.
struct CustomerReceipt {
  std::string id;
  std::string businessId;
  std::string customerId;
  std::string customerName;  // "" when the customer is gone
  std::string date;
  std::string currency;
  std::int64_t amountMinor = 0;
  std::string method;
  OptText reference;
  OptText memo;
  OptText saleId;
  std::optional<std::int64_t> receiptNo;
  OptText correctsId;
  OptText correctedById;
  OptText createdBy;
  OptText createdByName;
};

class ProjectsService {
 public:
  explicit ProjectsService(data::DbHandle& db) : db_(db) {}
  ProjectsService(const ProjectsService&) = delete;
  ProjectsService& operator=(const ProjectsService&) = delete;

  // The business's projects, newest first.
  std::vector<Project> list(const std::string& businessId);
  // The receipt, or none.
  std::optional<CustomerReceipt> receipt(const std::string& id);
  // The project that sale invoiced, or none.
  std::optional<Project> forSale(const std::string& saleId);

 private:
  data::DbHandle& db_;
};

}  // namespace kestro::contracting
