// A bill of quantities as an A4 document for the print dialog: every page of every bill with its
// page total, each bill's collection, and the summary with VAT when a rate is given. An unpriced
// print leaves every rate, amount and total blank. Every text is escaped. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/contracting/boq_pricing.h"

namespace kestro::contracting {

struct BoqPrintOptions {
  bool priced = true;
  std::string issuer;           // the business's trading name, else its name
  std::optional<int> vatBp;     // the standard VAT rate on the shop's date, when registered
};

std::string boqPrintHtml(const WorkedBoq& worked, const BoqPrintOptions& options);

// "1,234.5": grouped, up to three places, none when whole.
std::string boqQuantityText(std::int64_t milli);

}  // namespace kestro::contracting
