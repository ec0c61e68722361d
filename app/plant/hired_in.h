// Plant hired in from a hire company: what its dates say it should cost at the owner's rates,
// the owner's invoices checked against that, and its cost shared over the places it worked so
// that job costing can charge each job its part. The owner's invoice is entered as an ordinary
// supplier invoice to Plant Hire Costs, together with its `hire_in_invoice` row in one
// transaction, so a retry never enters it twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/plant/charges.h"
#include "app/plant/equipment.h"
#include "app/plant/equipment_writes.h"
#include "app/plant/hire_mix.h"

namespace kestro::plant {

struct HiredInPlace {
  std::string name;
  std::int64_t days = 0;
  OptInt costMinor;  // none without a cost basis
};

struct HiredInEntry {
  Equipment equipment;
  std::string supplierName;
  std::string from;  // the on-hire day
  std::string to;    // the day its days on hire end
  bool stillOnHire = false;
  std::int64_t days = 1;
  std::optional<HireMix> expected;  // none when the owner's rates are not set
  std::vector<HireInInvoiceRow> invoices;
  std::int64_t invoicedNetMinor = 0;
  OptInt differenceMinor;  // invoiced net − expected, with invoices and an expected cost
  std::vector<HiredInPlace> where;
};

// One entry per item not owned that has an on-hire day, in the register's order, worked to
// `today` (the shop's day).
std::vector<HiredInEntry> hiredInEntries(data::DbHandle& db, const std::string& businessId, const std::string& today);

// Each place's share of `basis` by its days. The shares are worked on the larger of the places'
// days and `daysOnHire`; when the places fill fewer days, "In our yard" is added with the rest of
// the days, and whichever comes last takes the rest of the basis, so the shares add up to it.
std::vector<HiredInPlace> shareHiredInCost(std::vector<HiredInPlace> places, std::int64_t daysOnHire,
                                           const OptInt& basis);

// The owner's invoice as typed. Amounts are cents; anything not a whole number of cents is bad.
struct HireInInvoiceInput {
  std::string date;
  std::string reference;
  Typed netMinor;
  Typed vatMinor;  // not given is 0
  std::string supplierVatNumber;
};

struct HireInMatch {
  bool ok = false;
  std::string id;
  OptInt differenceMinor;  // everything invoiced so far − expected, or none without an expected cost
  std::string error;
};

// Checks the invoice, enters it as a supplier invoice owed to the item's supplier and writes its
// `hire_in_invoice` row, all in one transaction on `db`; a refusal writes nothing.
HireInMatch matchHireInInvoice(data::DbHandle& db, const PlantScope& scope, const std::string& equipmentId,
                               const HireInInvoiceInput& in);

}  // namespace kestro::plant
