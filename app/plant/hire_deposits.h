// Deposits taken as security on a hire to a customer. A deposit is owed to the customer, with no
// VAT and no fiscal invoice, until it is set against the final invoice or paid back; what is still
// held is its amount less what was applied and what was paid back. Taking and paying back are
// domain writes over a transaction's handle: each posts its journal and writes the deposit
// together, and a refusal writes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "app/data/database.h"
#include "app/plant/equipment.h"
#include "app/plant/equipment_writes.h"

namespace kestro::plant {

struct HireDeposit {
  std::string id;
  std::string businessId;
  std::string dispatchId;
  std::string customerId;
  std::string receivedOn;
  std::int64_t amountMinor = 0;
  std::string paidFrom;  // cash, bank or mobile
  OptText entryId;
  std::int64_t appliedMinor = 0;
  OptText appliedSaleId;
  std::int64_t refundedMinor = 0;
  OptText refundedOn;
  OptText refundEntryId;
  std::string status = "held";  // held, applied or refunded
  OptText createdAt;
  OptText createdBy;

  std::int64_t stillHeldMinor() const { return amountMinor - appliedMinor - refundedMinor; }
};

struct DepositInput {
  std::string date;
  Typed amountMinor;
  std::string paidFrom;
};
// Checks the deposit and, in `tx`, posts its journal and inserts it as held; answers its id.
WriteResult takeHireDeposit(data::DbHandle& tx, const PlantScope& scope, const std::string& dispatchId,
                            const DepositInput& in);

struct DepositRefund {
  bool ok = false;
  std::int64_t refundedMinor = 0;
  std::string error;
};
// Pays back all that is still held of the deposit on `date`, from `paidFrom`, in `tx`.
DepositRefund refundHireDeposit(data::DbHandle& tx, const PlantScope& scope, const std::string& depositId,
                                const std::string& date, const std::string& paidFrom);

// The final invoice of a hire, as its sale came out of the checkout.
struct FinalHireSale {
  std::string dispatchId;
  std::string dnNumber;
  std::string customerId;
  std::string saleId;
  std::string saleDay;
  std::string invoiceMemo;  // "Hire invoice <n>, <DN>"
  std::string currency;     // the business's base currency
  std::int64_t totalMinor = 0;
};
// Sets the note's deposits still held against the sale's total, oldest first, in `tx` (the
// sale's own transaction): each gives the smaller of what it still holds and what is left, with
// its journal, a customer receipt on the customer's ledger and its applied amount. Answers what
// was applied; throws when anything cannot be written, so the sale falls with it.
std::int64_t applyHireDeposits(data::DbHandle& tx, const PlantScope& scope, const FinalHireSale& sale);

}  // namespace kestro::plant
