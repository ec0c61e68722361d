// Kitchen stations and the slips that tell them what to make: which station an item goes to,
// the slip as receipt-printer bytes and as an HTML copy, the print jobs of one send, and the
// sentence that reports how the printing went.
//
// Nothing here prints: a page sends each job's bytes to the host's receipt printer and falls back
// to the print dialog with its HTML, then hands the results back for `kitchenSlipOutcome`, so an
// unreachable printer never holds the till. `KitchenService` is built over one database handle
// (which must outlive it) and does no work when built; the rest is pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/database.h"
#include "app/documents/escpos.h"

namespace kestro::restaurant {

struct KitchenStation {
  std::string id;
  std::string businessId;
  std::string name;
  std::optional<std::string> printer;  // none: the receipt printer
  std::int64_t paperMm = 80;
  std::vector<std::string> categories;
  bool catchAll = false;
  std::int64_t sort = 0;
  bool active = true;
};

struct SlipItem {
  std::int64_t qtyMilli = 0;
  std::string name;
  std::optional<std::string> note;
  std::optional<std::string> category;
};

struct KitchenSlip {
  std::string kind = "order";  // "order" or "takeoff"
  std::string stationName;
  std::string where;
  std::int64_t orderNumber = 0;
  std::int64_t round = 1;
  std::string time;  // "HH:MM"
  std::optional<std::string> waiter;
  std::optional<std::string> reason;
  std::vector<SlipItem> items;
};

struct SlipGroup {
  std::optional<KitchenStation> station;
  std::vector<SlipItem> items;
};

// One slip to print: the page sends `bytes` to `target` (empty: the receipt printer), and the HTML
// to the print dialog under `jobName` when that fails.
struct SlipJob {
  std::string station;
  std::optional<std::string> target;
  documents::Bytes bytes;
  std::string html;
  std::string jobName;
};

struct SlipResult {
  std::string station;
  bool printed = false;
  bool dialogFailed = false;  // not printed, and the print dialog failed too
  std::string error;
};

// The stations themselves are kept by the kitchen's data service, `KitchenService`
// (app/restaurant/kitchen_use.h).

// The active station that makes the category, else the catch-all, else the first; none without one.
std::optional<KitchenStation> chooseStation(const std::optional<std::string>& category,
                                            const std::vector<KitchenStation>& stations);
std::vector<SlipGroup> groupSlipItems(const std::vector<SlipItem>& items, const std::vector<KitchenStation>& stations);

// Lines of at most `width` characters; unlike a receipt's, a word longer than the width is cut
// into pieces, since a slip prints its plates at double size.
std::vector<std::string> wrapWords(std::string_view text, int width);
documents::Bytes kitchenSlipBytes(const KitchenSlip& slip, int columns = 42);
std::string kitchenSlipHtml(const KitchenSlip& slip);

// One job per station the items go to; the receipt printer and width stand in for a station's own.
std::vector<SlipJob> kitchenSlipJobs(const std::vector<SlipItem>& items, const std::vector<KitchenStation>& stations,
                                     const KitchenSlip& slip, const std::optional<std::string>& defaultPrinter,
                                     std::int64_t defaultPaperMm);
std::string kitchenSlipOutcome(const std::vector<SlipResult>& results);

// An IPv4 address, with or without a port or a "tcp://" in front.
bool isNetworkPrinter(std::string_view printer);
// A printer this till can reach: an IPv4 address with a port from 1 to 65535 (or none), a path
// under "/dev/", or a printer's name (letters, digits and " ._-@()"). The normalised text, or none.
std::optional<std::string> reachablePrinter(std::string_view printer);

}  // namespace kestro::restaurant
