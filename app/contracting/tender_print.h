// The tender comparison on A4, landscape: the standings in rank order and every item with each
// tenderer's rate and its marks. A pure function from the worked bill and its comparison to a
// whole HTML page; every text taken from the records is escaped.
#pragma once

#include <string>

#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_tenders.h"
#include "app/contracting/tender_pack.h"

namespace kestro::contracting {

// "<number> <title> tender comparison".
std::string tenderComparisonTitle(const BoqHeader& header);
std::string tenderComparisonHtml(const WorkedBoq& worked, const TenderComparison& comparison,
                                 const std::string& issuer);

// One line of a bid's printed index: the item and, when it points to a document of the register,
// that document's number and expiry.
struct TenderIndexLine {
  std::string label;
  bool fromDocument = false;
  OptText number;
  OptText expiresOn;
  std::string state;
};
// "<number> index", the page's title and its print job's name.
std::string tenderIndexTitle(const TenderBid& bid);
// The index of a bid on A4, portrait: its heading, entity, closing time and bill, one row per
// item, and the business's name. Every text is escaped.
std::string tenderIndexHtml(const TenderBid& bid, const std::vector<TenderIndexLine>& lines, const OptText& boqLabel,
                            const std::string& issuer);

}  // namespace kestro::contracting
