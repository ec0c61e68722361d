// Working a bill of quantities from its lines: each item's letter and reference, quantity, rate
// and amount, the totals of pages, bills and the whole, what is still unpriced, and the problems
// to look at. Nothing of it is stored; a bill is worked in full each time it is read, each item's
// quantity and rate at most once. Working never fails: a failure becomes the item's problem.
//
// Everything here is pure but `loadBoqData` and `keepRevision`, which read (and the latter
// writes, in one transaction) through the handle given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/contracting/boq_formula.h"
#include "app/contracting/boq_records.h"
#include "app/data/database.h"

namespace kestro::contracting {

struct WorkedItem {
  BoqLine line;
  std::string letter;
  bool letterGiven = false;  // the system gave the letter; it is not stored
  std::string ref;           // 4/1/1 B
  std::string pageRef;       // 4/1/1
  OptInt qtyMilli;
  OptInt rateMinor;
  OptInt amountMinor;
  OptText problem;
};

// A line as it stands on its page: an item (its index in WorkedBoq::items) or another line.
struct WorkedEntry {
  std::string kind;
  std::size_t item = 0;  // for an item
  BoqLine line;          // for any other line
};

struct WorkedPage {
  std::string ref;
  std::int64_t number = 1;
  std::vector<WorkedEntry> lines;
  std::int64_t totalMinor = 0;
};

struct WorkedBill {
  BoqBill bill;
  std::vector<WorkedPage> pages;
  std::int64_t totalMinor = 0;
  std::int64_t items = 0;
  std::int64_t unpriced = 0;
  std::string collectionRef;  // the page after the last: 4/1/4 for a bill of 3 pages
};

struct WorkedBoq {
  BoqHeader boq;
  std::vector<WorkedBill> bills;
  std::int64_t totalMinor = 0;
  std::int64_t items = 0;
  std::int64_t unpriced = 0;
  std::vector<WorkedItem> itemList;  // in bill and line order
  // Line id to its place in itemList; the keys are the items' own ids, so a worked bill moves but
  // is never copied.
  std::unordered_map<std::string_view, std::size_t> byLine;
  std::vector<std::string> problems;

  WorkedBoq() = default;
  WorkedBoq(const WorkedBoq&) = delete;
  WorkedBoq& operator=(const WorkedBoq&) = delete;
  WorkedBoq(WorkedBoq&&) = default;
  WorkedBoq& operator=(WorkedBoq&&) = default;

  const WorkedItem* item(std::string_view lineId) const;
};

struct CostedPart {
  BoqRatePart part;
  std::optional<BoqResource> resource;
  OptInt costMinor;
  double exact = 0;  // its share of the rate in cents, unrounded
};

struct BuildUp {
  std::vector<CostedPart> parts;
  OptInt rateMinor;
  OptText problem;
};

struct WorkOptions {
  std::unordered_map<std::string, BuildUp> buildUps;
  std::unordered_map<std::string, MeasuredSheet> measured;
};

// The lines are taken by value: each ends up in its worked item or page, so a caller that has
// no further use for them moves them in.
WorkedBoq calculateBoq(const BoqHeader& header, const std::vector<BoqBill>& bills, std::vector<BoqLine> lines,
                       const WorkOptions& options = {});

// The parts are taken in order of sort; a price not in the list counts as gone.
BuildUp costBuildUp(std::vector<BoqRatePart> parts, const std::unordered_map<std::string, BoqResource>& prices);
std::unordered_map<std::string, BuildUp> costBuildUps(const std::vector<BoqRatePart>& parts,
                                                      const std::vector<BoqResource>& prices);

WorkedBoq workBoq(const BoqData& data);
WorkedBoq workBoq(BoqData&& data);

// What the bill is worked from: its rows with the price list given, else the business's active
// one; a locked bill with a contract takes the prices of the contract's revision instead.
BoqData loadBoqData(data::DbHandle& db, const BoqHeader& header,
                    const std::optional<std::vector<BoqResource>>& prices = std::nullopt);

struct KeptRevision {
  std::string id;
  std::int64_t number = 0;
};
// Works the bill and keeps it whole under the next number, in one transaction.
KeptRevision keepRevision(data::DbHandle& db, const BoqHeader& header, const std::string& label,
                          const OptText& staffId);

struct RevisionChange {
  std::string kind;  // changed, added or removed
  std::string lineId;
  std::string ref;
  std::string description;
  OptText unit;
  OptInt qtyBefore, qtyAfter, rateBefore, rateAfter, amountBefore, amountAfter;
};
struct RevisionBillTotals {
  std::int64_t number = 0;
  std::string title;
  std::int64_t before = 0;
  std::int64_t after = 0;
};
struct RevisionComparison {
  std::vector<RevisionChange> changes;
  std::vector<RevisionBillTotals> bills;
  std::int64_t totalBefore = 0;
  std::int64_t totalAfter = 0;
};
RevisionComparison compareRevisions(const WorkedBoq& before, const WorkedBoq& after);

// A prime cost or provisional sum item: "Provide the prime cost sum of …", "Include a sum …".
bool isSumItem(std::string_view text);

// The line id of the item a typed label names: "4/1/1 C" as it stands, "C" on the page given.
std::optional<std::string> findItemByRef(const WorkedBoq& worked, std::string_view label, std::string_view pageRef);

// The letters of a page in order: A … Z, AA … AZ, BA …; 0 gives A.
std::string itemLetter(std::size_t index);

}  // namespace kestro::contracting
