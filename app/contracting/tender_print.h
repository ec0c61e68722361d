// The tender comparison on A4, landscape: the standings in rank order and every item with each
// tenderer's rate and its marks. A pure function from the worked bill and its comparison to a
// whole HTML page; every text taken from the records is escaped.
#pragma once

#include <string>

#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_tenders.h"

namespace kestro::contracting {

// "<number> <title> tender comparison".
std::string tenderComparisonTitle(const BoqHeader& header);
std::string tenderComparisonHtml(const WorkedBoq& worked, const TenderComparison& comparison,
                                 const std::string& issuer);

}  // namespace kestro::contracting
