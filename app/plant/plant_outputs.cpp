/*
 * Works out two reports for one business without writing anything. The first measures how long
 * each item was out, in repair or available in a period, with what it earned and cost: times
 * become whole minutes, each dispatch line is split into parts that came back, were lost or are
 * still out, and those parts are cut to the period item by item. Money comes from separate sums
 * looked up by item or asset. The second lists overdue items, losses and services that need
 * attention, using the service's movements.
 */
#include "app/plant/plant_outputs.h"

#include <algorithm>
#include <unordered_map>

#include "app/data/dates.h"
#include "base/civil_time.h"

namespace kestro::plant {

namespace {

constexpr std::int64_t USE_MINUTES_A_DAY = 24 * 60;

// Does no checking of its own: the characters must already be known to be digits and inside the
// text, which is why useMinuteOf tests the shape first.
int useDigitsAt(std::string_view t, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
  return v;
}

// Minutes on the shop's wall-clock scale: a date at its midnight, a "YYYY-MM-DDTHH:MM" stamp (or
// a longer one) at its minute. None for anything else.
std::optional<std::int64_t> useMinuteOf(std::string_view t) {
  // Length comes first so that substr always has ten characters to test.
  if (t.size() < 10 || !data::isCalendarDate(t.substr(0, 10))) return std::nullopt;
  const base::civil::Date d{useDigitsAt(t, 0, 4), useDigitsAt(t, 5, 2), useDigitsAt(t, 8, 2)};
  std::int64_t minutes = base::civil::daysFromCivil(d) * USE_MINUTES_A_DAY;
  if (t.size() == 10) return minutes;
  if (t.size() < 16 || !isIsoMinute(t.substr(0, 16))) return std::nullopt;
  const int hour = useDigitsAt(t, 11, 2);
  const int minute = useDigitsAt(t, 14, 2);
  if (hour > 23 || minute > 59) return std::nullopt;
  // "2026-03-05T09:30" gives that day's midnight plus 9 * 60 + 30 = 570 minutes.
  return minutes + hour * 60 + minute;
}

// Whole minutes to tenths of an hour, the nearest tenth.
std::int64_t useTenthsOf(std::int64_t minutes) { return (minutes + 3) / 6; }

// The overlap of two spans: 100 to 500 within a window of 200 to 400 gives 200. Spans that do not
// meet, or a window that ends before it starts, give 0.
std::int64_t useSpanWithin(std::int64_t from, std::int64_t to, std::int64_t windowStart, std::int64_t windowEnd) {
  return std::max<std::int64_t>(0, std::min(to, windowEnd) - std::max(from, windowStart));
}

// Expects the key in the first column and the amount in the second. Rows without a key are
// skipped, such as hire-in invoices tied to no equipment, and a key that comes twice is added up.
std::unordered_map<std::string, std::int64_t> useSums(data::DbHandle& db, std::string_view sql,
                                                      const data::Params& params) {
  std::unordered_map<std::string, std::int64_t> out;
  db.queryEach(sql, params, [&](const data::RowCursor& c) {
    if (c.optText(0)) out[std::string(*c.optText(0))] += c.optInteger(1).value_or(0);
  });
  return out;
}

// One part of a dispatch line: where it went and when, how many, and when that many came back or
// stopped counting (none while still out).
struct UsePart {
  std::string destKind;
  std::int64_t outMinute = 0;
  std::int64_t qty = 0;
  std::optional<std::int64_t> endMinute;
};

}  // namespace

// Gives nothing unless `from` and `to` are both bare calendar dates. Both days are included. A
// `nowMinute` that cannot be read simply sets no limit at the present.
std::optional<PlantUtilisation> plantUtilisation(data::DbHandle& db, const std::string& businessId,
                                                 const std::string& from, const std::string& to,
                                                 const std::string& nowMinute) {
  const auto start = useMinuteOf(from);
  const auto last = useMinuteOf(to);
  if (from.size() != 10 || to.size() != 10 || !start || !last) return std::nullopt;
  // The end is the midnight after the last day, so a period of one day has 1440 minutes. It is
  // pulled back to the present so that time still to come is not counted, and then held at the
  // start, so a period wholly in the future has length zero.
  std::int64_t end = *last + USE_MINUTES_A_DAY;
  if (const auto now = useMinuteOf(nowMinute)) end = std::min(end, *now);
  end = std::max(end, *start);

  // Only the parts that can fall in the period are read: out by its last day, and back or lost
  // on or after its first, or still out.
  std::unordered_map<std::string, std::vector<UsePart>> partsOf;
  // Reads parts that have an end. Both queries must return item, destination, time out, quantity
  // and end in that order. A part whose times cannot be read is dropped, because treating it as
  // still out would count it up to the end of the period.
  auto readParts = [&](std::string_view sql, bool losses) {
    db.queryEach(sql, {businessId, from, to}, [&](const data::RowCursor& c) {
      const auto outAt = useMinuteOf(c.text(2));
      if (!outAt) return;
      UsePart part{std::string(c.text(1)), *outAt, c.optInteger(3).value_or(0), std::nullopt};
      if (c.optText(4)) {
        const auto at = useMinuteOf(*c.optText(4));
        if (!at) return;
        // A loss counts to the start of the day after it.
        part.endMinute = losses ? *at + USE_MINUTES_A_DAY : *at;
      }
      if (part.qty > 0) partsOf[std::string(c.text(0))].push_back(std::move(part));
    });
  };
  readParts(
      "SELECT l.equipment_id, n.dest_kind, n.out_at, r.qty, rn.back_at FROM return_line r "
      "JOIN return_note rn ON rn.id = r.return_id JOIN dispatch_line l ON l.id = r.dispatch_line_id "
      "JOIN dispatch_note n ON n.id = l.dispatch_id WHERE n.business_id = ?1 AND r.qty > 0 "
      "AND substr(rn.back_at, 1, 10) >= ?2 AND substr(n.out_at, 1, 10) <= ?3",
      false);
  readParts(
      "SELECT l.equipment_id, n.dest_kind, n.out_at, x.qty, substr(x.on_date, 1, 10) FROM equipment_loss x "
      "JOIN dispatch_line l ON l.id = x.dispatch_line_id JOIN dispatch_note n ON n.id = l.dispatch_id "
      "WHERE n.business_id = ?1 AND x.qty > 0 AND substr(x.on_date, 1, 10) >= ?2 AND substr(n.out_at, 1, 10) <= ?3",
      true);
  // What is still out: the line less what came back (by the return lines' index) and what was lost.
  const std::unordered_map<std::string, std::int64_t> lostOf =
      useSums(db,
           "SELECT dispatch_line_id, SUM(qty) FROM equipment_loss WHERE business_id = ?1 AND qty > 0 "
           "GROUP BY dispatch_line_id",
           {businessId});
  // A line of 10 with 4 returned and 1 lost gives parts of 4, 1 and 5, so each unit is counted
  // once. The returns and losses subtracted here have no date limit: units back before the period
  // must not appear as still out, and those back after it already have a part of their own.
  db.queryEach(
      "SELECT l.id, l.equipment_id, n.dest_kind, n.out_at, l.qty - COALESCE((SELECT SUM(r.qty) FROM return_line r "
      "WHERE r.dispatch_line_id = l.id AND r.qty > 0), 0) FROM dispatch_line l "
      "JOIN dispatch_note n ON n.id = l.dispatch_id WHERE n.business_id = ?1 AND substr(n.out_at, 1, 10) <= ?2 "
      "AND l.qty > COALESCE((SELECT SUM(r.qty) FROM return_line r WHERE r.dispatch_line_id = l.id AND r.qty > 0), 0)",
      {businessId, to}, [&](const data::RowCursor& c) {
        const auto outAt = useMinuteOf(c.text(3));
        if (!outAt) return;
        std::int64_t left = c.optInteger(4).value_or(0);
        if (const auto lost = lostOf.find(std::string(c.text(0))); lost != lostOf.end()) left -= lost->second;
        if (left > 0) partsOf[std::string(c.text(1))].push_back({std::string(c.text(2)), *outAt, left, std::nullopt});
      });

  // An invoice line counts in full in the period that holds the invoice's end date; it is not
  // shared out over the days it covers.
  const std::unordered_map<std::string, std::int64_t> hireEarned =
      useSums(db,
           "SELECT d.equipment_id, SUM(l.amount_minor) FROM hire_invoice_line l "
           "JOIN hire_invoice i ON i.id = l.invoice_id "
           "JOIN dispatch_line d ON d.id = l.source_id WHERE i.business_id = ?1 AND l.kind = 'hire' "
           "AND substr(i.to_at, 1, 10) BETWEEN ?2 AND ?3 GROUP BY d.equipment_id",
           {businessId, from, to});
  // Charges are kept by month, so the dates are cut to "YYYY-MM". A period from 10 March to 5
  // April takes the whole charge of both months. The keys are fixed asset ids here, not equipment
  // ids.
  const std::unordered_map<std::string, std::int64_t> depreciation =
      useSums(db,
           "SELECT fixed_asset_id, SUM(charge_minor) FROM depreciation_charge WHERE fixed_asset_id IN "
           "(SELECT id FROM fixed_asset WHERE business_id = ?1) AND period BETWEEN ?2 AND ?3 GROUP BY fixed_asset_id",
           {businessId, from.substr(0, 7), to.substr(0, 7)});
  const std::unordered_map<std::string, std::int64_t> hiredIn =
      useSums(db,
           "SELECT equipment_id, SUM(net_minor) FROM hire_in_invoice WHERE business_id = ?1 "
           "AND substr(invoice_date, 1, 10) BETWEEN ?2 AND ?3 GROUP BY equipment_id",
           {businessId, from, to});

  PlantUtilisation out{from, to, {}};
  for (const Equipment& e : EquipmentService(db).list(businessId)) {
    // Leaves out only items that are no longer active and whose off-hire date lies before the
    // period.
    if (!(e.status == "active" || !e.offHiredOn || *e.offHiredOn >= from)) continue;
    std::int64_t itemStart = *start;
    std::int64_t itemEnd = end;
    // An item hired in is measured only over the days it was held, with the off-hire day counted
    // in full. An owned item keeps the whole period.
    if (!e.owned) {
      if (e.onHireOn) {
        if (const auto on = useMinuteOf(*e.onHireOn)) itemStart = std::max(itemStart, *on);
      }
      if (e.offHiredOn) {
        if (const auto off = useMinuteOf(*e.offHiredOn)) itemEnd = std::min(itemEnd, *off + USE_MINUTES_A_DAY);
      }
    }
    std::int64_t outMinutes = 0, hireMinutes = 0, siteMinutes = 0, repairMinutes = 0;
    PlantUseRow row;
    if (const auto parts = partsOf.find(e.id); parts != partsOf.end()) {
      // Time is counted per unit, so 3 units out for 2 days make 3 * 2 * 1440 = 8640 minutes. A
      // part still out has no end and runs to the end of the item's window.
      for (const UsePart& part : parts->second) {
        const std::int64_t unitMinutes =
            part.qty * useSpanWithin(part.outMinute, part.endMinute.value_or(itemEnd), itemStart, itemEnd);
        // Time in repair is not use. It is kept apart here and taken off the available time below.
        if (part.destKind == "repair") {
          repairMinutes += unitMinutes;
          continue;
        }
        outMinutes += unitMinutes;
        if (part.destKind == "customer") hireMinutes += unitMinutes;
        if (part.destKind == "contract") {
          siteMinutes += unitMinutes;
          if (e.internalDayRateMinor && *e.internalDayRateMinor > 0) {
            // The day rate is charged by the minute and rounded to the nearest whole unit for each
            // part: half a day at a rate of 5000 gives (720 * 5000 + 720) / 1440 = 2500.
            row.internalMinor += (unitMinutes * *e.internalDayRateMinor + USE_MINUTES_A_DAY / 2) / USE_MINUTES_A_DAY;
          }
        }
      }
    }
    // The floors at zero cover a window that ends before it starts and a negative quantity, either
    // of which would otherwise turn the capacity negative.
    const std::int64_t capacity =
        std::max<std::int64_t>(0, itemEnd - itemStart) * std::max<std::int64_t>(0, e.qtyOwned);
    const std::int64_t available = std::max<std::int64_t>(0, capacity - repairMinutes);
    row.outTenths = useTenthsOf(outMinutes);
    row.hireTenths = useTenthsOf(hireMinutes);
    row.siteTenths = useTenthsOf(siteMinutes);
    row.repairTenths = useTenthsOf(repairMinutes);
    row.availableTenths = useTenthsOf(available);
    // The share of available time spent out, in ten-thousandths, rounded to the nearest and capped
    // at 10000. With 1440 minutes out of 4320 it is 28804320 / 8640, which gives 3333. The test
    // guards the division when nothing was available.
    if (available > 0) row.usedBp = std::min<std::int64_t>(10000, (outMinutes * 20000 + available) / (2 * available));
    if (const auto h = hireEarned.find(e.id); h != hireEarned.end()) row.hireEarnedMinor = h->second;
    // An owned item costs its depreciation, found through its fixed asset, and a hired-in one
    // costs the invoices for it.
    if (e.owned && e.fixedAssetId) {
      if (const auto d = depreciation.find(*e.fixedAssetId); d != depreciation.end()) row.costMinor = d->second;
    } else if (!e.owned) {
      if (const auto h = hiredIn.find(e.id); h != hiredIn.end()) row.costMinor = h->second;
    }
    row.equipment = e;
    out.rows.push_back(std::move(row));
  }
  return out;
}

PlantExceptions plantExceptions(data::DbHandle& db, const std::string& businessId, const std::string& today) {
  EquipmentService svc(db);
  const Movements m = svc.movements(businessId);
  const std::vector<Equipment> items = svc.list(businessId);
  // The pointers lead into `items`, which must stay alive and unchanged for as long as this map is
  // used.
  std::unordered_map<std::string, const Equipment*> byId;
  for (const Equipment& e : items) byId.emplace(e.id, &e);
  std::unordered_map<std::string, std::string> customers, contracts;
  for (const data::Row& r : db.query("SELECT id, name FROM customer WHERE business_id = ?1", {businessId})) {
    customers.emplace(r.text("id"), r.text("name"));
  }
  for (const data::Row& r :
       db.query("SELECT id, number || ' ' || title AS name FROM contract WHERE business_id = ?1", {businessId})) {
    contracts.emplace(r.text("id"), r.text("name"));
  }
  // Picks the most exact description the note has: customer, contract, repairer, site, and last
  // the label of the destination kind. An id whose record is not found still gets general words,
  // so the row is never without a destination.
  auto destination = [&](const DispatchNote& n) -> std::string {
    if (n.customerId) {
      const auto c = customers.find(*n.customerId);
      return c == customers.end() ? "a customer" : c->second;
    }
    if (n.contractId) {
      const auto c = contracts.find(*n.contractId);
      return c == contracts.end() ? "our site" : c->second;
    }
    if (n.repairer && !n.repairer->empty()) return *n.repairer;
    if (n.site && !n.site->empty()) return *n.site;
    return std::string(destinationLabel(n.destKind));
  };
  auto itemOf = [&](const std::string& id) -> std::pair<std::string, std::string> {
    const auto e = byId.find(id);
    if (e == byId.end()) return {"", ""};
    return {e->second->fleetNo, e->second->name};
  };

  PlantExceptions out;
  for (const OutstandingLine& o : outstandingLines(m)) {
    // ISO dates sort correctly as text, so they are compared directly. An item due back today is
    // not yet late, and a note with no due date cannot be overdue.
    if (!o.note->dueBackOn || *o.note->dueBackOn >= today) continue;
    auto [fleetNo, name] = itemOf(o.line->equipmentId);
    out.overdue.push_back({std::move(fleetNo), std::move(name), o.note->number, destination(*o.note),
                           *o.note->dueBackOn, data::calendarDaysBetween(*o.note->dueBackOn, today), o.outstanding});
  }
  // The longest overdue come first; equal days are ordered by note number and then by fleet
  // number.
  std::stable_sort(out.overdue.begin(), out.overdue.end(), [](const OverdueBack& a, const OverdueBack& b) {
    if (a.daysLate != b.daysLate) return a.daysLate > b.daysLate;
    if (a.number != b.number) return a.number < b.number;
    return a.fleetNo < b.fleetNo;
  });

  // A loss names only its dispatch line, so the note's number is reached in two steps, from line
  // to note and from note to number.
  std::unordered_map<std::string, std::string> noteOfLine;
  std::unordered_map<std::string, std::string> numberOfNote;
  for (const DispatchNote& n : m.notes) numberOfNote.emplace(n.id, n.number);
  for (const DispatchLine& l : m.lines) {
    if (const auto n = numberOfNote.find(l.dispatchId); n != numberOfNote.end()) noteOfLine.emplace(l.id, n->second);
  }
  // Lists every loss of the business, newest first, with no limit of period. A loss whose item or
  // note is not found is still listed, with those fields left unfilled.
  db.queryEach(
      "SELECT equipment_id, dispatch_line_id, qty, on_date, reason FROM equipment_loss WHERE business_id = ?1 "
      "ORDER BY on_date DESC, created_at DESC, id DESC",
      {businessId}, [&](const data::RowCursor& c) {
        LostItem lost;
        std::tie(lost.fleetNo, lost.name) = itemOf(c.optText(0) ? std::string(*c.optText(0)) : std::string());
        if (c.optText(1)) {
          const auto n = noteOfLine.find(std::string(*c.optText(1)));
          if (n != noteOfLine.end()) lost.number = n->second;
        }
        lost.qty = c.optInteger(2).value_or(0);
        lost.date = c.optText(3) ? std::string(*c.optText(3)) : std::string();
        if (c.optText(4) && !c.optText(4)->empty()) lost.reason = std::string(*c.optText(4));
        out.lost.push_back(std::move(lost));
      });

  for (const Equipment& e : items) {
    if (e.status != "active") continue;
    const auto state = serviceDue(e);
    // An item with no service state, or one whose state is "ok", needs no attention and is left
    // out.
    if (!state || state->tone == "ok") continue;
    out.maintenance.push_back({e.fleetNo, e.name, state->tone, state->text, e.lastServiceOn});
  }
  return out;
}

}  // namespace kestro::plant
