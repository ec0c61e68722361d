/*
 * Checks and writes changes to the plant register, then reads it back as one view and as a single
 * item's history. Each write loads what it needs through an EquipmentService on the caller's
 * handle, runs its checks in turn and changes rows after them, answering with a WriteResult.
 * Writes to an existing item end in svc.update, whose false answer is treated as someone else
 * having changed the row. What is still out comes from outstandingLines in both halves, so what
 * blocks a retirement is what the register shows as out. equipmentDetail needs a view from
 * equipmentRegister first, because its history points into that view.
 */
#include "app/plant/equipment_writes.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "app/data/dates.h"
#include "app/data/ids.h"
#include "base/text.h"

namespace kestro::plant {

namespace {

constexpr const char* EQUIPMENT_GONE = "That equipment could no longer be found.";
// Serves as a refusal where nothing has been written yet, and as the text of an exception in
// recordEquipmentService, where a row already has been.
constexpr const char* VERSION_CLASH = "Someone else changed it since it was opened. Open it again.";
constexpr const char* BOOKING_GONE = "That booking is no longer open.";
constexpr int SQLITE_CONSTRAINT_CODE = 19;

// Blank text and no text come out the same, so a field of spaces is stored as none and later tests
// need only ask whether a value is there.
OptText cleaned(const OptText& t) {
  if (!t) return std::nullopt;
  std::string s = base::trimmed(*t);
  if (s.empty()) return std::nullopt;
  return s;
}

// Expects the number already trimmed. The first character must be a letter or digit; the rest may
// also be spaces, dots, slashes or dashes, so "EX-01" passes and "-EX01" does not. The limit of 24
// counts bytes.
bool validFleetNo(const std::string& f) {
  if (f.empty() || f.size() > 24) return false;
  // isalnum is undefined for negative values other than EOF, and a plain char can be negative, so
  // the cast has to come first.
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  if (!alnum(f[0])) return false;
  return std::all_of(f.begin() + 1, f.end(),
                     [&](char c) { return alnum(c) || c == ' ' || c == '.' || c == '/' || c == '-'; });
}

// Given and not a whole number at or above `least`.
bool badNumber(const Typed& t, std::int64_t least = 0) { return t.given && (!t.whole || t.value < least); }

// An item of another business gets the same answer as an unknown id, so callers refuse both with
// one sentence and never go on to change another business's row.
std::optional<Equipment> ownItem(EquipmentService& svc, const PlantScope& scope, const std::string& id) {
  if (id.empty()) return std::nullopt;
  auto e = svc.get(id);
  if (!e || e->businessId != scope.businessId) return std::nullopt;
  return e;
}

bool uniqueClash(const data::SqlError& e) { return e.primaryCode() == SQLITE_CONSTRAINT_CODE; }

// Adds up what is still out over the item's lines: 8 left on one note and 4 on another give 12.
// saveEquipment uses the sum as a floor for the quantity owned, and retireEquipment needs it to be
// 0.
std::int64_t outOnNotes(const Movements& m, const std::string& equipmentId) {
  std::int64_t n = 0;
  for (const OutstandingLine& o : outstandingLines(m)) {
    if (o.line->equipmentId == equipmentId) n += o.outstanding;
  }
  return n;
}

// Returns the first refusal, or none when the input may be stored. It expects the fleet number as
// saveEquipment prepares it, and asks the database only after the form itself holds up.
// saveEquipment relies on a pass here when it reads hoursTenths.value and a counted item's
// qtyOwned.value directly.
OptText checkItem(EquipmentService& svc, const PlantScope& scope, const EquipmentInput& in, const std::string& fleet,
                  const std::string& kind) {
  if (fleet.empty()) return "Give it a fleet number, such as EX-01.";
  if (!validFleetNo(fleet)) return "A fleet number is letters, numbers and dashes, up to 24 of them: EX-01, SC-TUBE.";
  if (base::trim(in.name).empty()) return "Say what it is: Excavator, 20 t.";
  if (kind != "serial" && kind != "counted") return "Choose one machine, or a counted item.";
  // badNumber lets a number that was not given pass, so a missing quantity needs its own test. The
  // least is 1, so a counted item of 0 is refused as well.
  if (kind == "counted" && (!in.qtyOwned.given || badNumber(in.qtyOwned, 1))) return "Say how many there are.";
  if (in.year.given && (!in.year.whole || in.year.value < 1950 || in.year.value > 2100)) {
    return "The year it was made, such as 2018.";
  }
  for (const Typed* t : {&in.hourRateMinor, &in.dayRateMinor, &in.weekRateMinor, &in.monthRateMinor, &in.depositMinor,
                         &in.internalDayRateMinor}) {
    if (badNumber(*t)) return "A rate is an amount such as 620.00, or left empty.";
  }
  if (badNumber(in.minHireDays)) return "The minimum hire is a whole number of days.";
  for (const Typed* t : {&in.replacementMinor, &in.theirDayRateMinor, &in.theirWeekRateMinor, &in.theirMonthRateMinor}) {
    if (badNumber(*t)) return "An amount such as 25.00, or left empty.";
  }
  if (badNumber(in.minHoursPerDay)) return "The minimum hours a day is a whole number.";
  // An hour rate that was not a whole number has been refused above, so opt() is empty here only
  // when the rate was left out. A rate of 0 counts as having one.
  if (in.chargeByHours && (kind != "serial" || !in.hourRateMinor.opt())) {
    return "Only a machine with an hour rate is charged by the hour meter.";
  }
  if (badNumber(in.serviceEveryHours, 1)) return "Service every so many hours, such as 250.";
  if (badNumber(in.hoursTenths)) return "The hour meter reading, such as 6,412.";
  if (kind == "counted" && (in.hoursTenths.given || in.serviceEveryHours.given)) {
    return "Counted items have no hour meter.";
  }
  const OptText asset = cleaned(in.fixedAssetId);
  if (!in.owned) {
    if (!cleaned(in.supplierId)) return "Hired in: say who it is hired from. Add them under Suppliers first.";
    const OptText on = cleaned(in.onHireOn);
    if (!on || !data::isCalendarDate(*on)) return "Hired in: give the date it came on hire.";
    const OptText due = cleaned(in.offHireDueOn);
    // The dates compare as text, so both must have passed isCalendarDate first. Going off hire on
    // the day it came is allowed.
    if (due && (!data::isCalendarDate(*due) || *due < *on)) return "It goes off hire after it came on hire.";
    if (asset) return "A hired-in machine is not ours, so it is not in the fixed asset register.";
  }
  // A new item has an empty id here, so whoever holds the number is a clash. An edited item may
  // keep its number, because the holder found is the item itself.
  const std::string id = in.id.value_or("");
  if (const auto other = svc.byFleetNo(scope.businessId, fleet); other && other->id != id) {
    return fleet + " is already the fleet number of " + other->name + ".";
  }
  if (asset) {
    if (!svc.assetOpen(scope.businessId, *asset)) return "That fixed asset could no longer be found.";
    for (const Equipment& e : svc.list(scope.businessId)) {
      // asset has a value at this point, so an item without a fixed asset cannot match it. The id
      // test lets an edited item keep the asset it already has.
      if (e.fixedAssetId == asset && e.id != id) return "That fixed asset is already " + e.fleetNo + ".";
    }
  }
  return std::nullopt;
}

}  // namespace

// New and edited items share one path: stored stays empty for a new item and holds the current row
// for an edit. A full Equipment is built from the input, with what the form does not decide
// carried over from stored, and is then inserted or updated.
WriteResult saveEquipment(data::DbHandle& tx, const PlantScope& scope, const EquipmentInput& in) {
  EquipmentService svc(tx);
  std::string upperFleet = base::trimmed(in.fleetNo);
  // Done before the checks, so "ex-01" and "EX-01" are one number both in the lookup and in what
  // is stored.
  for (char& c : upperFleet) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string kind = in.kind;
  if (auto refusal = checkItem(svc, scope, in, upperFleet, kind)) return WriteResult::refused(*refusal);

  std::optional<Equipment> stored;
  if (in.id && !in.id->empty()) {
    stored = ownItem(svc, scope, *in.id);
    if (!stored) return WriteResult::refused(EQUIPMENT_GONE);
    if (stored->kind != kind && svc.everDispatched(stored->id)) {
      return WriteResult::refused("It has been out on a note, so it stays the kind it was.");
    }
    // With 64120 stored, 64000 is refused and 64120 itself passes. An item with no stored reading
    // takes whatever is given.
    if (in.hoursTenths.given && stored->hoursTenths && in.hoursTenths.value < *stored->hoursTenths) {
      return WriteResult::refused(
          "An hour meter only goes forward. A new meter is a note on the item, with the old reading kept.");
    }
    if (kind == "counted") {
      const std::int64_t out = outOnNotes(svc.movements(scope.businessId), stored->id);
      // With 12 out, an edit down to 10 is refused and one to 12 passes. Without this the notes
      // could hold more than the business owns.
      if (in.qtyOwned.value < out) {
        const std::string n = std::to_string(out);
        return WriteResult::refused(n + " are out on notes, so there cannot be fewer than " + n +
                                    ". Record their return or write them off first.");
      }
    }
  }

  Equipment e;
  e.id = stored ? stored->id : data::newId();
  e.businessId = scope.businessId;
  e.fleetNo = upperFleet;
  e.name = base::trimmed(in.name);
  e.kind = kind;
  e.make = cleaned(in.make);
  e.model = cleaned(in.model);
  e.year = in.year.opt();
  e.serialNo = cleaned(in.serialNo);
  e.owned = in.owned;
  e.fixedAssetId = in.owned ? cleaned(in.fixedAssetId) : std::nullopt;
  // An empty home branch falls back to the scope's branch, on an edit as well as on a new item.
  e.homeBranchId = cleaned(in.homeBranchId) ? cleaned(in.homeBranchId) : scope.branchId;
  // A serial item is one machine whatever quantity was typed, and checkItem does not look at the
  // quantity for that kind.
  e.qtyOwned = kind == "serial" ? 1 : in.qtyOwned.value;
  // A reading left out keeps the stored one, so saving a change of name does not wipe the meter.
  e.hoursTenths = in.hoursTenths.given ? in.hoursTenths.opt() : (stored ? stored->hoursTenths : std::nullopt);
  e.serviceEveryHours = in.serviceEveryHours.opt();
  if (stored) {
    // The last service is set by recordEquipmentService, so an edit carries it over instead of
    // taking the meter typed on the form.
    e.lastServiceTenths = stored->lastServiceTenths;
  } else if (kind == "serial") {
    // The first service counts from the meter the machine came in with.
    e.lastServiceTenths = in.hoursTenths.opt();
  }
  e.lastServiceOn = stored ? stored->lastServiceOn : std::nullopt;
  e.hourRateMinor = in.hourRateMinor.opt();
  e.dayRateMinor = in.dayRateMinor.opt();
  e.weekRateMinor = in.weekRateMinor.opt();
  e.monthRateMinor = in.monthRateMinor.opt();
  e.minHireDays = in.minHireDays.opt();
  e.depositMinor = in.depositMinor.opt();
  e.internalDayRateMinor = in.internalDayRateMinor.opt();
  // Not given means leave it as it was, so a caller that does not send one of these fields cannot
  // erase it. The rates set straight from opt() above differ: leaving one of those out clears it.
  // The member pointer says which field of stored to fall back on.
  auto keep = [&](const Typed& t, OptInt Equipment::*field) {
    return t.given ? t.opt() : (stored ? (*stored).*field : std::nullopt);
  };
  e.replacementMinor = keep(in.replacementMinor, &Equipment::replacementMinor);
  e.minHoursPerDay = keep(in.minHoursPerDay, &Equipment::minHoursPerDay);
  e.chargeByHours = kind == "serial" && in.chargeByHours;
  // An owned item skips this block, so an edit from hired in to owned drops the supplier, the hire
  // dates and the supplier's rates.
  if (!in.owned) {
    e.theirDayRateMinor = keep(in.theirDayRateMinor, &Equipment::theirDayRateMinor);
    e.theirWeekRateMinor = keep(in.theirWeekRateMinor, &Equipment::theirWeekRateMinor);
    e.theirMonthRateMinor = keep(in.theirMonthRateMinor, &Equipment::theirMonthRateMinor);
    e.supplierId = cleaned(in.supplierId);
    e.supplierRef = cleaned(in.supplierRef);
    e.onHireOn = cleaned(in.onHireOn);
    e.offHireDueOn = cleaned(in.offHireDueOn);
  }
  e.notes = cleaned(in.notes);
  if (stored) {
    // The form has no say over status or the off-hire date, so editing a retired item leaves it
    // retired.
    e.offHiredOn = stored->offHiredOn;
    e.status = stored->status;
    e.createdAt = stored->createdAt;
    e.createdBy = stored->createdBy;
    // This is the version the form was opened with. stored was read a moment ago, so its version
    // would match the row and hide a change made while the form was open.
    e.version = in.version;
  } else {
    e.status = "active";
    e.createdAt = data::nowIso(tx);
    e.createdBy = scope.staffId;
  }
  try {
    if (!stored) {
      svc.insert(e);
    } else if (!svc.update(e)) {
      return WriteResult::refused(VERSION_CLASH);
    }
  } catch (const data::SqlError& err) {
    // checkItem has already looked for the number, so this is for a clash that only the database
    // finds on writing. The holder is looked up again for the sentence, with general words when
    // none is found. Errors with another code go on to the caller.
    if (!uniqueClash(err)) throw;
    const auto other = svc.byFleetNo(scope.businessId, e.fleetNo);
    return WriteResult::refused(e.fleetNo + " is already the fleet number of " + (other ? other->name : "another item") +
                                ".");
  }
  return WriteResult::done(e.id);
}

// Makes two writes that belong together: a row for the service, and the item's own meter and last
// service, which is what the register passes to serviceDue.
WriteResult recordEquipmentService(data::DbHandle& tx, const PlantScope& scope, const std::string& equipmentId,
                                   const std::string& date, const Typed& hoursTenths, const OptText& notes) {
  EquipmentService svc(tx);
  auto e = ownItem(svc, scope, equipmentId);
  if (!e) return WriteResult::refused(EQUIPMENT_GONE);
  if (!data::isCalendarDate(date)) return WriteResult::refused("Give the date of the service.");
  if (badNumber(hoursTenths)) return WriteResult::refused("The hour meter at the service, such as 6,600.");
  if (hoursTenths.given && e->hoursTenths && hoursTenths.value < *e->hoursTenths) {
    return WriteResult::refused("The meter read " + formatTenths(e->hoursTenths) +
                                " h already; a service reading cannot be below it.");
  }
  // Without a typed reading the service takes the item's last known one, which may itself be none.
  // The same value goes to the service row, the item's meter and its last service.
  const OptInt meter = hoursTenths.given ? hoursTenths.opt() : e->hoursTenths;
  EquipmentServiceRow s;
  s.id = data::newId();
  s.equipmentId = e->id;
  s.onDate = date;
  s.hoursTenths = meter;
  s.notes = cleaned(notes);
  svc.insertService(s, scope.staffId);
  e->hoursTenths = meter;
  e->lastServiceTenths = meter;
  e->lastServiceOn = date;
  // The service row is already in by now, so a refusal would break the promise that it leaves
  // nothing written. Throwing tells the caller to give up the transaction.
  if (!svc.update(*e)) throw std::runtime_error(VERSION_CLASH);
  return WriteResult::done(s.id);
}

// The row is kept and only its status turns, so notes and services that refer to the item still
// find it. It must be back from every note and have no open booking running to the given date or
// beyond.
WriteResult retireEquipment(data::DbHandle& tx, const PlantScope& scope, const std::string& equipmentId,
                            const std::string& date, const OptText& reason) {
  EquipmentService svc(tx);
  auto e = ownItem(svc, scope, equipmentId);
  if (!e) return WriteResult::refused(EQUIPMENT_GONE);
  if (e->retired()) return WriteResult::refused("It is already out of the register.");
  if (!data::isCalendarDate(date)) return WriteResult::refused("Give the date.");
  if (outOnNotes(svc.movements(scope.businessId), e->id) > 0) {
    return WriteResult::refused("Some of it is still out on a note. Record its return first.");
  }
  for (const Booking& b : svc.bookings(scope.businessId)) {
    // A booking whose last day is the given date still blocks; one that ended the day before does
    // not, nor does one that is no longer open.
    if (b.equipmentId == e->id && b.open() && b.toOn >= date) {
      return WriteResult::refused("It is booked ahead. Cancel the bookings first.");
    }
  }
  e->status = "retired";
  // Only a hired-in machine goes back to someone, so an owned one gets no off-hire date.
  e->offHiredOn = e->owned ? std::nullopt : OptText(date);
  // The reason goes on a line of its own below the notes already there, headed by the date, so
  // earlier notes are not lost.
  if (const OptText why = cleaned(reason)) {
    const std::string line = date + ": " + *why;
    e->notes = e->notes && !e->notes->empty() ? *e->notes + "\n" + line : line;
  }
  // This update is the function's one write, so refusing here leaves nothing behind.
  if (!svc.update(*e)) return WriteResult::refused(VERSION_CLASH);
  return WriteResult::done(e->id);
}

// Serves a new booking and a change to an open one. The item, dates and destination are settled
// first; the clash check comes last because it needs the movements and bookings of the whole
// business.
WriteResult saveBooking(data::DbHandle& tx, const PlantScope& scope, const BookingInput& in) {
  EquipmentService svc(tx);
  const auto e = ownItem(svc, scope, in.equipmentId);
  if (!e) return WriteResult::refused("Choose what is to be booked.");
  if (!data::isCalendarDate(in.from) || !data::isCalendarDate(in.to) || in.to < in.from) {
    return WriteResult::refused("Give the dates it is wanted, the last on or after the first.");
  }
  // Only the last day is tested, so a booking that has already begun can still be saved while it
  // ends today or later.
  if (in.to < scope.today) return WriteResult::refused("A booking is for dates ahead.");
  if (auto bad = checkDestination(in.destKind, in.customerId, in.contractId, std::nullopt, in.site)) {
    return WriteResult::refused(*bad);
  }
  std::optional<Booking> stored;
  if (in.id && !in.id->empty()) {
    stored = svc.booking(*in.id);
    if (!stored || stored->businessId != scope.businessId || !stored->open()) return WriteResult::refused(BOOKING_GONE);
  }
  // An item that is not counted is booked as 1 whatever was typed. For a counted one, a missing or
  // fractional quantity goes on to bookingConflict as 0.
  const std::int64_t qty = !e->counted() ? 1 : (in.qty.given && in.qty.whole ? in.qty.value : 0);
  const Movements m = svc.movements(scope.businessId);
  // A change passes its own id along, so the stored form of the same booking can be told from the
  // others.
  if (auto clash = bookingConflict(*e, qty, in.from, in.to, scope.today, outstandingLines(m),
                                   svc.bookings(scope.businessId), stored ? OptText(stored->id) : std::nullopt)) {
    return WriteResult::refused(*clash);
  }
  Booking b;
  b.id = stored ? stored->id : data::newId();
  b.businessId = scope.businessId;
  b.equipmentId = e->id;
  b.qty = qty;
  b.fromOn = in.from;
  b.toOn = in.to;
  b.destKind = in.destKind;
  // Only the id that fits destKind is kept, so turning a customer booking into a contract one
  // leaves no old customer on it.
  b.customerId = in.destKind == "customer" ? cleaned(in.customerId) : std::nullopt;
  b.contractId = in.destKind == "contract" ? cleaned(in.contractId) : std::nullopt;
  b.site = cleaned(in.site);
  b.notes = cleaned(in.notes);
  b.status = "booked";
  b.createdAt = stored ? stored->createdAt : std::nullopt;
  svc.saveBooking(b, scope.staffId);
  return WriteResult::done(b.id);
}

// The booking stays in the table with its status changed, written by the same svc.saveBooking call
// as an edit. An empty id is refused without a lookup.
WriteResult cancelBooking(data::DbHandle& tx, const PlantScope& scope, const std::string& bookingId) {
  EquipmentService svc(tx);
  auto b = bookingId.empty() ? std::nullopt : svc.booking(bookingId);
  if (!b || b->businessId != scope.businessId || !b->open()) return WriteResult::refused(BOOKING_GONE);
  b->status = "cancelled";
  svc.saveBooking(*b, scope.staffId);
  return WriteResult::done(b->id);
}

// --- Reads ---

namespace {

// The query must take the business id as ?1 and give columns called id and name; the contract
// query joins number and title under that name.
std::unordered_map<std::string, std::string> namesOf(data::DbHandle& db, std::string_view sql,
                                                     const std::string& businessId) {
  std::unordered_map<std::string, std::string> out;
  for (const data::Row& r : db.query(sql, {businessId})) out.emplace(r.text("id"), r.text("name"));
  return out;
}

// A missing id and an id that is not in the map both end in general words such as "a customer". A
// kind other than customer, contract or repair is named by its site.
std::string whereTo(const DispatchNote& n, const std::unordered_map<std::string, std::string>& customers,
                    const std::unordered_map<std::string, std::string>& contracts) {
  auto find = [](const std::unordered_map<std::string, std::string>& names, const OptText& id) -> OptText {
    if (!id) return std::nullopt;
    const auto f = names.find(*id);
    return f == names.end() ? std::nullopt : OptText(f->second);
  };
  if (n.destKind == "customer") return find(customers, n.customerId).value_or("a customer");
  if (n.destKind == "contract") return find(contracts, n.contractId).value_or("our own site");
  if (n.destKind == "repair") return n.repairer.value_or("repair");
  return n.site.value_or("elsewhere");
}

}  // namespace

// Builds both maps on each call, which suits a single note. equipmentRegister has many notes to
// name, so it builds its maps once and calls whereTo directly.
std::string destinationName(const DispatchNote& n, const std::vector<NamedRow>& customers,
                            const std::vector<NamedRow>& contracts) {
  std::unordered_map<std::string, std::string> a, b;
  for (const NamedRow& r : customers) a.emplace(r.id, r.name);
  for (const NamedRow& r : contracts) b.emplace(r.id, r.name);
  return whereTo(n, a, b);
}

EquipmentRegisterView equipmentRegister(data::DbHandle& db, const PlantScope& scope) {
  EquipmentService svc(db);
  EquipmentRegisterView v;
  v.movements = svc.movements(scope.businessId);
  // The outstanding lines point into the movements they are given, so the movements must be in the
  // view before this runs and stay unchanged after it.
  v.outstanding = outstandingLines(v.movements);
  const auto customerNames = namesOf(db, "SELECT id, name FROM customer WHERE business_id = ?1", scope.businessId);
  const auto contractNames =
      namesOf(db, "SELECT id, number || ' ' || title AS name FROM contract WHERE business_id = ?1", scope.businessId);
  v.destinations.reserve(v.movements.notes.size());
  for (const DispatchNote& n : v.movements.notes) v.destinations.emplace_back(n.id, whereTo(n, customerNames, contractNames));

  // Grouping by item first saves going through all the outstanding lines again for each item
  // below.
  std::unordered_map<std::string, std::vector<OutstandingLine>> outByItem;
  for (const OutstandingLine& o : v.outstanding) outByItem[o.line->equipmentId].push_back(o);
  std::vector<Equipment> items = svc.list(scope.businessId);
  for (Equipment& item : items) {
    EquipmentRow row;
    const auto found = outByItem.find(item.id);
    row.where = equipmentWhere(item, found == outByItem.end() ? std::vector<OutstandingLine>{} : found->second);
    if (!item.retired()) row.service = serviceDue(item);
    // The nearest due day wins: with lines due in 3 and in 10 days, the row shows the one in 3. A
    // line due today is not yet overdue, and a line with no due day affects neither.
    for (const OutstandingLine& o : row.where.out) {
      if (!o.note->dueBackOn) continue;
      if (!row.dueBack || *o.note->dueBackOn < *row.dueBack) row.dueBack = o.note->dueBackOn;
      if (*o.note->dueBackOn < scope.today) row.overdue = true;
    }
    // These count items, not quantities, and one item can add to several. With 30 in the yard and
    // 20 out in state "hire", a counted item adds one to yard and one to hire.
    if (!item.retired()) {
      if (row.where.inYard > 0) ++v.counts.yard;
      if (row.where.state == "hire") ++v.counts.hire;
      if (row.where.state == "site") ++v.counts.site;
      if (row.where.state == "repair") ++v.counts.repair;
      if (row.overdue) ++v.counts.overdue;
    }
    // Moved last, because the steps above still read the item.
    row.item = std::move(item);
    v.rows.push_back(std::move(row));
  }
  // Copies the items back out of the rows they were moved into, retired ones included, since
  // plantAlerts takes a plain list of items.
  std::vector<Equipment> active;
  active.reserve(v.rows.size());
  for (const EquipmentRow& r : v.rows) active.push_back(r.item);
  v.alerts = plantAlerts(active, v.outstanding, v.destinations, scope.today);
  v.assets = svc.assets(scope.businessId);
  v.suppliers = svc.suppliers(scope.businessId);
  v.yards = svc.yards(scope.businessId);
  v.customers = svc.customers(scope.businessId);
  v.contracts = svc.contracts(scope.businessId);
  return v;
}

// The row, notes, lines, returns and losses come from the view as it was read, while services and
// bookings are read from the database now. Finding the item among the view's rows is also the test
// that it belongs to the business.
std::optional<EquipmentDetail> equipmentDetail(data::DbHandle& db, const PlantScope& scope,
                                               const EquipmentRegisterView& view, const std::string& equipmentId) {
  const auto row = std::find_if(view.rows.begin(), view.rows.end(),
                                [&](const EquipmentRow& r) { return r.item.id == equipmentId; });
  if (row == view.rows.end()) return std::nullopt;
  EquipmentService svc(db);
  EquipmentDetail d;
  d.row = *row;
  std::unordered_map<std::string, const DispatchNote*> notes;
  // Keeps each note's place in the view, because the history is gathered in the order of the lines
  // and has to be put back in the order of the notes.
  std::unordered_map<std::string, std::size_t> noteOrder;
  for (std::size_t i = 0; i < view.movements.notes.size(); ++i) {
    notes.emplace(view.movements.notes[i].id, &view.movements.notes[i]);
    noteOrder.emplace(view.movements.notes[i].id, i);
  }
  std::unordered_map<std::string, const ReturnNote*> returnNotes;
  for (const ReturnNote& r : view.movements.returnNotes) returnNotes.emplace(r.id, &r);
  std::unordered_map<std::string, std::string> names(view.destinations.begin(), view.destinations.end());
  for (const DispatchLine& l : view.movements.lines) {
    if (l.equipmentId != equipmentId) continue;
    const auto n = notes.find(l.dispatchId);
    // A line whose note is not in the view has neither a destination nor a place in the order, so
    // it is left out.
    if (n == notes.end()) continue;
    HistoryEntry h;
    h.note = n->second;
    h.line = &l;
    h.destination = names[n->second->id];
    std::int64_t back = 0;
    for (const ReturnLine& r : view.movements.returns) {
      if (r.dispatchLineId != l.id) continue;
      const auto rn = returnNotes.find(r.returnId);
      // A return whose note is not found is kept with a null pointer so its quantity still counts;
      // readers must test the second pointer before using it.
      h.returns.emplace_back(&r, rn == returnNotes.end() ? nullptr : rn->second);
      back += r.qty;
    }
    for (const EquipmentLoss& loss : view.movements.losses) {
      if (loss.dispatchLineId == l.id) h.lost += loss.qty;
    }
    // With 10 sent, 6 back and 1 lost, 3 are outstanding. When returns and losses add up to more
    // than was sent, the answer is 0, not a negative number.
    h.outstanding = std::max<std::int64_t>(0, l.qty - back - h.lost);
    d.history.push_back(std::move(h));
  }
  // Sorts by the note's place in the view. Being stable, it leaves two lines of one note in the
  // order they had there.
  std::stable_sort(d.history.begin(), d.history.end(), [&](const HistoryEntry& a, const HistoryEntry& b) {
    return noteOrder[a.note->id] < noteOrder[b.note->id];
  });
  d.services = svc.services(equipmentId);
  for (const Booking& b : svc.bookings(scope.businessId)) {
    if (b.equipmentId == equipmentId && b.open()) d.bookings.push_back(b);
  }
  return d;
}

}  // namespace kestro::plant
