// The Tenders panel of a bill of quantities' editor, worked here whole: the standings best first
// and the item comparison, every figure, mark, hint and enabled state; the page lays it out and
// sends the tender actions back.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/contracting/boq_pricing.h"
#include "app/contracting/boq_tenders.h"
#include "app/contracting/ui/boq_action_support.h"
#include "app/contracting/ui/boq_tender_actions.h"
#include "app/data/dates.h"
#include "app/data/money.h"
#include "app/data/permissions.h"
#include "app/data/quantity.h"
#include "base/json_args.h"

namespace kestro::contracting {

using nlohmann::json;
namespace bs = boq_support;

namespace {

// Two stored spellings are turned into superscripts and another unit passes as it is, so "m2"
// shows as "m²" and "nr" stays "nr". No unit gives empty text, and the caller adds its own space
// before a unit.
std::string panelUnit(const OptText& unit) {
  if (!unit) return "";
  if (*unit == "m2") return "m²";
  if (*unit == "m3") return "m³";
  return *unit;
}

// A missing rate reads "not priced" when the item has a quantity above zero; a line with none, or
// with zero, is left blank, since there was nothing to price. The null marks are overwritten below
// when the comparison has flagged the cell.
json cellView(const TenderCell& c, const WorkedItem& it) {
  const bool hasQty = it.qtyMilli && *it.qtyMilli > 0;
  json out{{"rate", c.rateMinor ? json(data::formatAmount(*c.rateMinor)) : hasQty ? json("not priced") : json("")},
           {"notPriced", !c.rateMinor && hasQty},
           {"amount", c.amountMinor ? json(data::formatAmount(*c.amountMinor)) : json(nullptr)},
           {"wrote", nullptr},
           {"wroteHint", nullptr},
           {"outlier", nullptr},
           {"outlierHint", nullptr}};
  // The flag is taken as a promise that both the stated and the worked amount are there, as both
  // are dereferenced unchecked. With 10 at 12.50 and 130.00 written, the hint sets 130.00 against
  // 125.00.
  if (c.arithmetic) {
    const std::string wrote = data::formatAmount(*c.statedAmountMinor);
    out["wrote"] = "wrote " + wrote;
    out["wroteHint"] = "They wrote " + wrote + "; quantity times rate is " + data::formatAmount(*c.amountMinor) + ".";
  }
  if (c.outlier) {
    // Anything but "high" reads as far below, so a third kind of outlier would need its own branch
    // here.
    const bool high = *c.outlier == "high";
    out["outlier"] = high ? "far above" : "far below";
    out["outlierHint"] = high ? "Far above the others." : "Far below the others.";
  }
  return out;
}

// One flagged cell from one tenderer keeps the whole row. Unpriced is judged by the missing amount
// on an item with a quantity above zero, so a heading without a quantity does not count.
// `row.item` must be set.
bool worthALook(const TenderComparisonRow& row) {
  const WorkedItem& it = *row.item;
  return std::any_of(row.cells.begin(), row.cells.end(), [&](const TenderCell& c) {
    return c.arithmetic || c.outlier || (!c.amountMinor && it.qtyMilli && *it.qtyMilli > 0);
  });
}

}  // namespace

// Answers null when there is no scope or the bill is not this business's own. The comparison is
// worked over the whole bill before any filter, so choosing a bill or the "only looking" view
// narrows the item rows but leaves ranks and totals as they were.
json boqTendersPanelView(const state::StoreState& st, const json& args) {
  const auto scope = bs::scopeOf(st);
  if (!scope) return nullptr;
  auto& db = st.ctx->db();
  const auto header = bs::ownBoq(db, scope->businessId, args::textOr(args, "boq"));
  if (!header) return nullptr;
  // A person without the permission, or a bill at a locked stage, still gets the full comparison;
  // the add form and the use and take-off buttons go out as null instead.
  const bool mayChange = data::hasPermission(st.currentStaff, "estimates") && !isLockedStage(header->status);
  const std::string billId = args::textOr(args, "bill");
  const bool onlyLooking = args::flag(args, "onlyLooking").value_or(false);

  BoqTenderService tenders(db);
  const auto list = tenders.tenders(header->id);
  const WorkedBoq worked = workBoq(loadBoqData(db, *header));
  const TenderComparison cmp = compareTenders(worked, list, tenders.tenderRates(header->id));

  json standings = json::array();
  // Positions are sorted rather than the standings themselves, and equal ranks keep the order they
  // came in: ranks 2, 1, 2 are shown as positions 1, 0, 2.
  std::vector<std::size_t> order(cmp.standings.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cmp.standings[a].rank < cmp.standings[b].rank; });
  for (const std::size_t k : order) {
    const TenderStanding& s = cmp.standings[k];
    const std::string& name = s.tender.tenderer;
    // A count of zero is sent as null, not as "0".
    const auto count = [](std::int64_t n) { return n == 0 ? json(nullptr) : json(std::to_string(n)); };
    // A difference of zero is still sent as an amount but is not marked; null means there is no
    // difference to give. Both buttons carry their own question, built from the tenderer's name.
    standings.push_back(
        {{"id", s.tender.id},
         {"rank", s.rank},
         {"tenderer", name},
         {"received", "received " + data::formatDate(s.tender.receivedOn)},
         {"sourceFile", s.tender.sourceFile ? json(*s.tender.sourceFile) : json(nullptr)},
         {"theirTotal", s.statedMinor ? data::formatAmount(*s.statedMinor) : std::string("not stated")},
         {"corrected", data::formatAmount(s.correctedMinor)},
         {"difference", s.differenceMinor ? json(data::formatAmount(*s.differenceMinor)) : json(nullptr)},
         {"differenceMarked", s.differenceMinor && *s.differenceMinor != 0},
         {"arithmeticErrors", count(s.arithmeticErrors)},
         {"outliers", count(s.outliers)},
         {"notPriced", count(s.notPriced)},
         {"use", mayChange ? json({{"label", "Use their rates"},
                                   {"confirm", "Write " + name + "'s rates into this bill? Every rate they priced "
                                                         "replaces the bill's own, so the bill can become the contract."}})
                           : json(nullptr)},
         {"takeOff", mayChange ? json({{"label", "Take off"}, {"confirm", "Take " + name + "'s tender off the comparison?"}})
                               : json(nullptr)}});
  }

  // The empty value stands for the whole bill of quantities and matches the `billId.empty()` test
  // on the rows below.
  json bills = json::array({{{"value", ""}, {"label", "Every bill"}}});
  for (const WorkedBill& b : worked.bills) {
    bills.push_back({{"value", b.bill.id}, {"label", std::to_string(b.bill.number) + ". " + b.bill.title}});
  }
  // The headings follow `list`, not the ranking, because each row's cells are laid out in the
  // order the comparison gives them. Sorting one without the other would put rates under the wrong
  // name.
  json heads = json::array();
  for (const auto& t : list) heads.push_back(t.tenderer);
  json rows = json::array();
  for (const TenderComparisonRow& row : cmp.rows) {
    const WorkedItem& it = *row.item;
    if (!billId.empty() && it.line.billId != billId) continue;
    if (onlyLooking && !worthALook(row)) continue;
    json cells = json::array();
    for (const auto& c : row.cells) cells.push_back(cellView(c, it));
    const std::string qty = it.qtyMilli ? data::formatQty(*it.qtyMilli) : std::string();
    // The unit is added only behind a quantity, so an item without one shows an empty text rather
    // than a lone unit.
    rows.push_back({{"lineId", it.line.id},
                    {"ref", it.ref},
                    {"description", bs::firstChars(it.line.text, 60)},
                    {"qty", qty.empty() ? qty : qty + (it.line.unit ? " " + panelUnit(it.line.unit) : std::string())},
                    {"cells", std::move(cells)}});
  }
  const std::string today = data::localDate(db.clock().now());
  // What is typed in the add form so far: the view answers with it, whether it may be sent, and
  // the request without the workbook's bytes, which the page holds and adds on sending.
  const json& typed = args.contains("typed") && args.at("typed").is_object() ? args.at("typed") : json::object();
  const std::string typedName = args::textOr(typed, "tenderer");
  // Today's date by the store's clock fills in when the form has not sent a date yet.
  const std::string receivedOn = args::text(typed, "receivedOn").value_or(today);
  const std::string fileName = args::textOr(typed, "fileName");
  json add = nullptr;
  if (mayChange) {
    // A name of nothing but spaces does not enable sending, though the request carries the name
    // exactly as typed. The file counts by its name here, as its bytes are not part of `typed`.
    add = {{"tendererLabel", "Tenderer"},
           {"tendererPlaceholder", "The contractor's name"},
           {"tenderer", typedName},
           {"receivedLabel", "Received on"},
           {"receivedOn", receivedOn},
           {"fileLabel", "Their priced workbook (.xlsx)"},
           {"fileName", fileName},
           {"accept", ".xlsx,.xls"},
           {"cancelLabel", "Cancel"},
           {"addLabel", "Add the tender"},
           {"busyLabel", "Reading"},
           {"noFile", "Choose the tenderer's priced workbook."},
           {"submitEnabled", !bs::trimmed(typedName).empty() && !fileName.empty()},
           {"request", {{"tenderer", typedName}, {"receivedOn", receivedOn}, {"fileName", fileName}}}};
  }
  // `rows` is copied into the answer while the other lists are moved, because the last entry still
  // asks whether it is empty. "Nothing to look at here" is kept for a filter that hid everything;
  // with no tenders at all the other empty text speaks.
  return {
      {"heading", "Tenders"},
      {"printLabel", list.empty() ? json(nullptr) : json("Print the comparison")},
      {"addLabel", mayChange ? json("Add a priced bill from Excel") : json(nullptr)},
      {"intro",
       "The unpriced bill goes out to tenderers; their priced workbooks come back and are compared here item by item. "
       "Each is checked: an amount that is not quantity times rate, a total that is not the sum of the items, a rate "
       "far from the others, and items left unpriced. Tenders are ranked on the corrected figures."},
      {"add", std::move(add)},
      {"standingColumns",
       {"Rank", "Tenderer", "Their total", "Corrected", "Difference", "Arithmetic errors", "Rates far out", "Not priced", ""}},
      {"standings", std::move(standings)},
      {"emptyText", list.empty() ? json("No tenders yet. Add each tenderer's priced workbook as it comes back.") : json(nullptr)},
      {"bills", std::move(bills)},
      {"bill", billId},
      {"onlyLookingLabel", "Only items with something to look at"},
      {"onlyLooking", onlyLooking},
      {"itemColumns", {"Item", "Description", "Qty"}},
      {"columns", std::move(heads)},
      {"rows", rows},
      {"noRowsText", rows.empty() && !list.empty() ? json("Nothing to look at here.") : json(nullptr)},
  };
}

// "<tenderer>: <matched> items matched." and the rows not placed, as the panel says it after adding.
std::string tenderAddedText(const std::string& tenderer, const json& result) {
  const std::int64_t matched = result.value("matched", 0);
  std::string text = tenderer + ": " + std::to_string(matched) + " items matched";
  // A missing list becomes a null value here, which the next line treats the same as an empty one.
  const json& unmatched = result.contains("unmatched") ? result.at("unmatched") : json();
  if (!unmatched.is_array() || unmatched.empty()) return text + ".";
  text += "; " + std::to_string(unmatched.size()) + " could not be placed: ";
  // At most five are named: seven unplaced rows read "7 could not be placed: a, b, c, d, e and
  // more." The entries must be strings, as `get` throws on another type.
  for (std::size_t i = 0; i < unmatched.size() && i < 5; ++i) {
    text += (i ? ", " : "") + unmatched[i].get<std::string>();
  }
  if (unmatched.size() > 5) text += " and more";
  return text + ".";
}

}  // namespace kestro::contracting
