// The projects' persistence: the project rows, the customer receipts against a project's
// invoice, and the bad debts written off with their recoveries. The store actions over them
// (starting, invoicing, payments, write-offs, relief and recoveries) run these calls inside their
// own transaction by building the service on the transaction's handle.
//
// Building the service does no work; it keeps a reference to the handle (the database or a
// transaction's), which must outlive it. It checks no rule: the actions decide, this stores.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"

namespace kestro::contracting {

using OptText = std::optional<std::string>;

struct ProjectStatusLabel {
  std::string_view status;
  std::string_view label;
};
// The stages as people read them; whether the job is paid is the invoice's standing, not this.
inline constexpr std::array<ProjectStatusLabel, 4> PROJECT_STATUS_LABELS = {{
    {"open", "Waiting for the deposit"},
    {"invoiced", "In progress"},
    {"completed", "Completed"},
    {"cancelled", "Cancelled"},
}};

struct Project {
  std::string id;
  std::string businessId;
  std::string number;
  std::string name;
  OptText customerId;
  OptText estimateId;
  OptText saleId;
  std::int64_t depositBp = 5000;
  OptText leadTime;
  OptText dueOn;
  std::string status = "open";  // "open", "invoiced", "completed" or "cancelled"
  OptText notes;
  OptText completedOn;
  OptText cancelledReason;
  OptText createdAt;
  OptText createdBy;
  OptText updatedAt;
  OptText updatedBy;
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

struct BadDebt {
  std::string id;
  std::string businessId;
  std::string saleId;
  OptText customerId;
  std::string writtenOffOn;
  std::string currency;
  std::int64_t amountMinor = 0;
  std::int64_t vatReliefMinor = 0;
  OptText reliefClaimedOn;
  OptText reliefEntryId;
  std::string reason;
  OptText entryId;
  OptText approvedBy;
  OptText approvedByName;
  OptText undoneOn;
  OptText undoReason;
  OptText undoEntryId;
};

struct NewBadDebt {
  std::string id;  // empty: a new one
  std::string businessId;
  std::string saleId;
  OptText customerId;
  std::string writtenOffOn;
  std::string currency;
  std::int64_t amountMinor = 0;
  std::int64_t vatReliefMinor = 0;
  std::string reason;
  std::string entryId;
  OptText approvedBy;
  OptText createdBy;
};

struct BadDebtRecovery {
  std::string id;
  std::string badDebtId;
  std::string saleId;
  OptText customerId;
  std::string receivedOn;
  std::string currency;
  std::int64_t amountMinor = 0;
  std::int64_t outputTaxMinor = 0;
  std::string method;
  OptText reference;
  OptText entryId;
};

struct NewRecovery {
  std::string id;  // empty: a new one
  std::string businessId;
  std::string badDebtId;
  std::string saleId;
  OptText customerId;
  std::string receivedOn;
  std::string currency;
  std::int64_t amountMinor = 0;
  std::int64_t outputTaxMinor = 0;
  std::string method;
  OptText reference;
  std::string entryId;
  OptText createdBy;
};

class ProjectsService {
 public:
  explicit ProjectsService(data::DbHandle& db) : db_(db) {}
  ProjectsService(const ProjectsService&) = delete;
  ProjectsService& operator=(const ProjectsService&) = delete;

  // The business's projects, newest first.
  std::vector<Project> list(const std::string& businessId);
  std::optional<Project> get(const std::string& id);
  // The project started from that estimate that is not cancelled, or none.
  std::optional<Project> forEstimate(const std::string& estimateId);
  // The project that sale invoiced, or none.
  std::optional<Project> forSale(const std::string& saleId);
  // "PRJ-" and one more than the highest number among the business's projects.
  std::string nextNumber(const std::string& businessId);
  // Stored at version 1, updated as created.
  void insert(const Project& project);
  // Writes the project's changeable fields, stamps the update and raises the version.
  void update(const Project& project, const OptText& staffId);

  // The receipts against that invoice with their recorders' names, by date then number.
  std::vector<CustomerReceipt> paymentsFor(const std::string& saleId);
  // The receipt, or none.
  std::optional<CustomerReceipt> receipt(const std::string& id);

  // The invoice's write-offs with their approvers' names, by date then creation.
  std::vector<BadDebt> badDebtsFor(const std::string& saleId);
  std::optional<BadDebt> badDebt(const std::string& id);
  // Relief given with the write-off is claimed on the write-off's day in its journal.
  std::string insertBadDebt(const NewBadDebt& debt);
  // Records relief claimed later; false (nothing written) when relief was already claimed.
  bool setRelief(const std::string& id, std::int64_t reliefMinor, const std::string& claimedOn,
                 const std::string& entryId);
  std::string insertRecovery(const NewRecovery& recovery);
  std::vector<BadDebtRecovery> recoveriesFor(const std::string& saleId);
  // Received between the two dates inclusive, in that currency, by date.
  std::vector<BadDebtRecovery> recoveriesInPeriod(const std::string& businessId, const std::string& from,
                                                  const std::string& to, const std::string& currency);
  // False (nothing written) when it was already undone.
  bool markUndone(const std::string& id, const std::string& date, const OptText& staffId,
                  const std::string& reason, const std::string& undoEntryId);

 private:
  data::DbHandle& db_;
};

}  // namespace kestro::contracting
