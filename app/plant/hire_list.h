// The customers' hires as the Hire screen and the Glance's hire alerts read them: one entry per
// customer dispatch note, newest first, with what it would be invoiced now, what has been
// invoiced and the deposits taken against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/database.h"
#include "app/plant/charges.h"
#include "app/plant/hire_deposits.h"

namespace kestro::plant {

struct HireEntry {
  DispatchNote note;
  std::string customerName;  // "a customer" when it can no longer be found
  bool sundaysFree = false;
  bool settled = false;  // everything back or written off
  // To the final invoice's end when there is one, else to when everything was back, else to the
  // present minute; final once everything is back.
  HireInvoiceBuild now;
  std::vector<HireInvoiceRow> invoices;
  std::vector<HireInvoiceLineRow> invoiceLines;
  std::int64_t invoicedNetMinor = 0;
  std::vector<HireDeposit> deposits;
  std::int64_t depositHeldMinor = 0;
};

std::vector<HireEntry> hireEntries(data::DbHandle& db, const std::string& businessId, const std::string& nowMinute);
// The entry of one customer's note; none when it is not the business's or not to a customer.
std::optional<HireEntry> hireEntry(data::DbHandle& db, const std::string& businessId, const std::string& dispatchId,
                                   const std::string& nowMinute);

}  // namespace kestro::plant
