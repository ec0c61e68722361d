/*
 * Writes the notes that move equipment out, back and off the books, and reads them again for lists
 * and printing. Each writer first works out what is still out from the recorded movements, checks
 * the whole input against that and refuses with a sentence before anything is written. The writes
 * then run as one savepoint, where a late refusal undoes them all. A return can also raise a
 * repair dispatch, and a write-off can post a journal and dispose of the linked fixed asset. Call
 * the writers inside a writing transaction, because their checks hold only while nobody else can
 * write. The remaining functions list dispatches with their returns and turn stored photos and
 * signature strokes into a form a page can show.
 */
#include "app/plant/notes.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/books/accounting_service.h"
#include "app/books/fixed_assets.h"
#include "app/books/posting_rules.h"
#include "app/data/dates.h"
#include "app/data/ids.h"
#include "app/data/rates.h"
#include "base/text.h"

namespace kestro::plant {

namespace {

// Shared by returns and write-offs, for an item that is missing or belongs to another business;
// both cases get the same sentence.
constexpr const char* NOTE_ITEM_GONE = "That equipment could no longer be found.";
constexpr const char* DISPATCH_GONE = "That dispatch note could no longer be found.";
// The primary code SQLite gives for a failed constraint. It is compared with `primaryCode()`
// because the extended code differs with the kind of constraint.
constexpr int NOTE_CONSTRAINT_CODE = 19;

// Blank and missing become the same thing: "  " gives none and " Jo " gives "Jo". The rest of the
// code can then test an optional text for presence alone.
OptText noteText(const OptText& t) {
  if (!t) return std::nullopt;
  std::string s = base::trimmed(*t);
  if (s.empty()) return std::nullopt;
  return s;
}

// A charge left out is fine and counts as 0 in `chargeOf`; one that was typed must be whole and
// not negative. Check with `badCharge` first, because `chargeOf` turns an unreadable amount into 0
// without a word.
bool badCharge(const Typed& t) { return t.given && (!t.whole || t.value < 0); }
std::int64_t chargeOf(const Typed& t) { return t.given && t.whole ? t.value : 0; }

// For messages only: an item with no reading yet is shown as having read zero.
std::string lastMeter(const OptInt& tenths) { return formatTenths(tenths.value_or(0)); }

// The number was taken inside this transaction, so a clash on the unique index can only be a
// note written at the same moment by another till on the same file.
std::string numberClash(const std::string& number) {
  return number + " was taken by another note at the same moment. Write the note again.";
}

// Only the inserts of numbered notes are tested with this. Other SQL errors are thrown on, so they
// are not reported as a number clash.
bool numberTaken(const data::SqlError& e) { return e.primaryCode() == NOTE_CONSTRAINT_CODE; }

// Runs the writes of a note as one savepoint inside the caller's transaction, so that a refusal
// found part-way (a number taken at the same moment) leaves nothing of them behind.
struct Undone {
  // Thrown and caught only in `allOrNothing`: it carries the refusal out past the savepoint.
  std::string sentence;
};
// A refusal has to leave as an exception, since a normal return from the lambda would keep the
// writes made so far. Gives none when everything was written. Other exceptions are not caught here
// and go on to the caller.
OptText allOrNothing(data::DbHandle& tx, const std::function<OptText(data::DbHandle&)>& writes) {
  try {
    tx.transaction([&](data::DbHandle& sp) {
      if (OptText refusal = writes(sp)) throw Undone{*refusal};
    });
  } catch (const Undone& u) {
    return u.sentence;
  }
  return std::nullopt;
}

// The first field, the photo's id, is left empty here, and the rows carry no owner: `keepPhone`
// hands the owner's kind and id to `insertPhotos` separately.
std::vector<PhotoRow> photoRows(const PhoneOrigin& p) {
  std::vector<PhotoRow> out;
  for (const PhonePhoto& ph : p.photos) out.push_back({"", ph.at, ph.data, ph.caption});
  return out;
}

// Call it after the note's row has been inserted and on the same savepoint handle, so that the
// details find their row and vanish with the note if it is refused. `table` names where the note
// lives and `ownerKind` is the word its photos are filed under.
void keepPhone(EquipmentService& svc, const PlantScope& scope, std::string_view table, std::string_view ownerKind,
               const std::string& id, const PhoneOrigin& p) {
  svc.setPhoneDetails(table, id, {p.label, p.ref, noteText(p.signedBy), p.signedAt, p.signature});
  svc.insertPhotos(scope.businessId, std::string(ownerKind), id, photoRows(p));
}

// The day range a line is held for when it goes out: to its due-back day, or without one to the
// latest end of the item's other open bookings when that is later.
std::string heldTo(const std::string& outDay, const OptText& dueBack, const std::vector<Booking>& bookings,
                   const std::string& equipmentId, const OptText& leaveOut) {
  // Dates are "YYYY-MM-DD", so comparing them as text compares them as days. Out on 2025-03-03
  // with no due-back day and another open booking of the item to 2025-03-20, it is held to
  // 2025-03-20; without such a booking, only to the day it goes out.
  if (dueBack) return *dueBack;
  std::string to = outDay;
  for (const Booking& b : bookings) {
    // The booking this dispatch fulfils is left out, or the item would be held for the very
    // booking that is being used up.
    if (!b.open() || b.equipmentId != equipmentId || (leaveOut && b.id == *leaveOut)) continue;
    to = std::max(to, b.toOn);
  }
  return to;
}

}  // namespace

// Checks the header, then each line against the yard, the hour meter and the bookings, and only
// then takes a number and writes. The first problem found is the one returned, and up to that
// point nothing has been changed.
NoteResult createDispatch(data::DbHandle& tx, const PlantScope& scope, const DispatchInput& in) {
  EquipmentService svc(tx);
  if (!isIsoMinute(in.outAt)) return NoteResult::refused("Give the date and time it went out.");
  // The first ten characters of the minute are its day; bookings and due-back dates are kept by
  // day.
  const std::string outDay = in.outAt.substr(0, 10);
  const OptText dueBack = noteText(in.dueBackOn);
  if (dueBack && (!data::isCalendarDate(*dueBack) || *dueBack < outDay)) {
    return NoteResult::refused("It is due back on or after the day it goes out.");
  }
  // Other destinations, such as repair, may go out without a date; `heldTo` then works out how
  // long the item is taken to be held.
  if ((in.destKind == "customer" || in.destKind == "contract") && !dueBack) {
    return NoteResult::refused("Say when it is due back, so it can be chased if it is late.");
  }
  if (auto bad = checkDestination(in.destKind, in.customerId, in.contractId, in.repairer, in.site)) {
    return NoteResult::refused(*bad);
  }
  if (in.lines.empty()) return NoteResult::refused("Add what is going out.");
  if (badCharge(in.transportMinor)) return NoteResult::refused("Transport is an amount such as 350.00, or nothing.");
  // The contract has to belong to this business. The id is trimmed in the same way as when it is
  // stored on the note below, so the id checked is the id kept.
  if (in.destKind == "contract" &&
      !tx.queryOne("SELECT 1 AS one FROM contract WHERE id = ?1 AND business_id = ?2",
                   {noteText(in.contractId).value_or(""), scope.businessId})) {
    return NoteResult::refused("That contract could no longer be found.");
  }
  std::optional<Booking> booking;
  if (const OptText bookingId = noteText(in.bookingId)) {
    booking = svc.booking(*bookingId);
    // A booking that is missing, another business's, already dispatched or otherwise closed gets
    // the same answer, so one booking cannot be used for two dispatches.
    if (!booking || booking->businessId != scope.businessId || !booking->open()) {
      return NoteResult::refused("That booking is no longer open.");
    }
  }

  // What is out and booked is read here, inside the writing transaction, so two notes written at
  // once cannot both take the last of an item.
  const Movements m = svc.movements(scope.businessId);
  const std::vector<OutstandingLine> outstanding = outstandingLines(m);
  const std::vector<Booking> bookings = svc.bookings(scope.businessId);
  // Passed to both `heldTo` and `bookingConflict`, so that the booking being fulfilled does not
  // clash with its own dispatch.
  const OptText leaveOut = booking ? OptText(booking->id) : std::nullopt;

  DispatchNote note;
  note.id = data::newId();
  std::vector<DispatchLine> lines;
  std::vector<std::pair<std::string, std::int64_t>> meters;
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < in.lines.size(); ++i) {
    const DispatchLineInput& li = in.lines[i];
    std::optional<Equipment> e = li.equipmentId.empty() ? std::nullopt : svc.get(li.equipmentId);
    if (!e || e->businessId != scope.businessId) {
      return NoteResult::refused("Line " + std::to_string(i + 1) + ": that equipment could no longer be found.");
    }
    // Each line is checked on its own against the same yard figure, which the loop does not
    // reduce. With 6 in the yard, two lines of 4 would each pass although together they need 8, so
    // an item may appear only once.
    if (std::find(seen.begin(), seen.end(), e->id) != seen.end()) {
      return NoteResult::refused(e->fleetNo + " is on the note twice. Put the whole quantity on one line.");
    }
    seen.push_back(e->id);
    if (e->retired()) return NoteResult::refused(e->fleetNo + " is no longer in the register.");
    // An item that is not counted goes out as 1, whatever quantity was typed. For a counted one, a
    // missing or unreadable quantity becomes 0 and is refused on the next line.
    const std::int64_t qty = e->counted() ? (li.qty.given && li.qty.whole ? li.qty.value : 0) : 1;
    if (qty < 1) return NoteResult::refused(e->fleetNo + ": say how many go out.");
    const Where where = equipmentWhere(*e, outstanding);
    // For an item that is not counted the quantity is 1, so this means it is already out, and the
    // message names the first note it is out on.
    if (qty > where.inYard) {
      if (!e->counted()) {
        const std::string on = where.out.empty() ? std::string("another note") : where.out.front().note->number;
        return NoteResult::refused(e->fleetNo + " is not in the yard: it is out on " + on + ". Record its return first.");
      }
      return NoteResult::refused("Only " + std::to_string(where.inYard) + " of " + e->fleetNo + " are in the yard.");
    }
    OptInt meter;
    if (!e->counted()) {
      if (li.hoursOutTenths.given) {
        // The same reading as last time is allowed, since the item may not have run. In tenths of
        // an hour, with 1250 on record, 1249 is refused and 1250 passes. An item without a reading
        // accepts any from 0 up.
        if (!li.hoursOutTenths.whole || li.hoursOutTenths.value < 0 ||
            (e->hoursTenths && li.hoursOutTenths.value < *e->hoursTenths)) {
          return NoteResult::refused(e->fleetNo + ": the hour meter read " + lastMeter(e->hoursTenths) +
                                     " h last time, and only goes forward.");
        }
        meter = li.hoursOutTenths.value;
      } else if (e->chargeByHours) {
        // Hire by the meter is priced from the reading it went out on: without one the hire
        // could never be charged, even after it comes back.
        meter = e->hoursTenths;
        // Only a customer hire is stopped for want of a reading. The same item may go to a
        // contract or to repair with no meter on its line.
        if (!meter && in.destKind == "customer") {
          return NoteResult::refused(e->fleetNo + " is hired by the hour meter: read its meter as it goes out.");
        }
      }
    }
    // The end of the range tested for clashes; it is not stored. The note keeps only the due-back
    // day that was given.
    const std::string to = heldTo(outDay, dueBack, bookings, e->id, leaveOut);
    if (auto clash = bookingConflict(*e, qty, outDay, to, scope.today, outstanding, bookings, leaveOut)) {
      return NoteResult::refused(*clash);
    }
    DispatchLine l;
    l.id = data::newId();
    l.dispatchId = note.id;
    l.equipmentId = e->id;
    // Lines are numbered from 1 in the order typed, the same numbers the "Line n" refusal uses.
    l.sort = static_cast<std::int64_t>(i + 1);
    l.qty = qty;
    l.hoursOutTenths = meter;
    l.fuel = noteText(li.fuel);
    l.condition = noteText(li.condition);
    // Only a reading taken now is recorded against the item. One carried over from the item's own
    // record is already there.
    if (meter && li.hoursOutTenths.given) meters.emplace_back(e->id, *meter);
    lines.push_back(std::move(l));
  }

  note.businessId = scope.businessId;
  note.branchId = scope.branchId;
  // Taken after all the checks and just before the insert, so a refused note uses up no number.
  note.number = svc.nextDispatchNumber(scope.businessId);
  note.destKind = in.destKind;
  // Only the field that fits the destination is filled. A customer id left over in the form after
  // switching to a contract does not reach the note.
  if (in.destKind == "customer") note.customerId = noteText(in.customerId);
  if (in.destKind == "contract") note.contractId = noteText(in.contractId);
  if (in.destKind == "repair") note.repairer = noteText(in.repairer);
  note.site = noteText(in.site);
  note.outAt = in.outAt;
  note.dueBackOn = dueBack;
  note.driver = noteText(in.driver);
  note.vehicle = noteText(in.vehicle);
  note.receivedBy = noteText(in.receivedBy);
  note.notes = noteText(in.notes);
  // Transport is kept for customers only. For another destination an amount typed is still checked
  // above, but is stored as 0.
  note.transportMinor = in.destKind == "customer" ? chargeOf(in.transportMinor) : 0;
  if (in.destKind == "contract") note.jobBill = in.jobBill;
  note.status = "open";
  const OptText refused = allOrNothing(tx, [&](data::DbHandle& sp) -> OptText {
    EquipmentService w(sp);
    try {
      w.insertDispatch(note, lines, scope.staffId);
    } catch (const data::SqlError& e) {
      // A clash on the number becomes a sentence the user can act on; any other database error is
      // thrown on and ends the write.
      if (!numberTaken(e)) throw;
      return numberClash(note.number);
    }
    if (in.phone) keepPhone(w, scope, "dispatch_note", "dispatch", note.id, *in.phone);
    for (const auto& [id, tenths] : meters) w.recordHours(id, tenths);
    // The booking is closed in the same savepoint as the note that uses it, so it cannot be marked
    // dispatched while pointing at a note that was undone.
    if (booking) {
      booking->status = "dispatched";
      booking->dispatchId = note.id;
      w.saveBooking(*booking, scope.staffId);
    }
    return std::nullopt;
  });
  if (refused) return NoteResult::refused(*refused);
  NoteResult r;
  r.ok = true;
  r.id = note.id;
  r.number = note.number;
  return r;
}

// Matches each line that came back to what is still out on the same dispatch, writes the return,
// closes the dispatch when everything is back, and sends items marked for repair straight out
// again on a new dispatch.
NoteResult createReturn(data::DbHandle& tx, const PlantScope& scope, const ReturnInput& in) {
  EquipmentService svc(tx);
  const auto note = in.dispatchId.empty() ? std::nullopt : svc.dispatch(in.dispatchId);
  if (!note || note->businessId != scope.businessId) return NoteResult::refused(DISPATCH_GONE);
  if (!isIsoMinute(in.backAt)) return NoteResult::refused("Give the date and time it came back.");
  // Both times have the same "date, separator, minute" form, so text order is time order. Coming
  // back in the same minute is allowed.
  if (in.backAt < note->outAt) {
    std::string at = note->outAt;
    // Position 10 is the separator between the date and the time; a space there makes the sentence
    // easier to read.
    if (at.size() > 10) at[10] = ' ';
    return NoteResult::refused("It went out at " + at + ", so it cannot be back before then.");
  }
  // Points into `in.lines`, which is not changed here. Lines with no quantity, or with zero or
  // less, count as nothing back and are skipped. An unreadable quantity is kept so that it is
  // refused below and not passed over.
  std::vector<const ReturnLineInput*> given;
  for (const ReturnLineInput& l : in.lines) {
    if (l.qty.given && (!l.qty.whole || l.qty.value > 0)) given.push_back(&l);
  }
  if (given.empty()) return NoteResult::refused("Say what has come back.");

  const Movements m = svc.movements(scope.businessId);
  const std::vector<OutstandingLine> outstanding = outstandingLines(m);
  const bool customer = note->destKind == "customer";
  ReturnNote rn;
  rn.id = data::newId();
  std::vector<ReturnLine> lines;
  std::vector<std::pair<std::string, std::int64_t>> meters;
  std::vector<DispatchLine> repairLines;
  std::unordered_map<std::string, std::int64_t> backNow;
  for (const ReturnLineInput* li : given) {
    const OutstandingLine* o = nullptr;
    for (const OutstandingLine& x : outstanding) {
      // The line must be outstanding and on this very note; a line id from another dispatch is not
      // accepted.
      if (x.line->id == li->dispatchLineId && x.note->id == note->id) o = &x;
    }
    // A line may be given only once. Two entries for it would each be checked against the full
    // amount still out and could together bring back more than went.
    if (!o || backNow.count(li->dispatchLineId) > 0) {
      return NoteResult::refused("Something on the return is not out on this note.");
    }
    const auto e = svc.get(o->line->equipmentId);
    if (!e || e->businessId != scope.businessId) return NoteResult::refused(NOTE_ITEM_GONE);
    // The quantity is known to be at least 1 here, because whole numbers below that were dropped
    // when `given` was built.
    if (!li->qty.whole || li->qty.value > o->outstanding) {
      return NoteResult::refused(e->fleetNo + ": " + std::to_string(o->outstanding) + (o->outstanding == 1 ? " is" : " are") +
                                 " out, so no more than that can come back.");
    }
    const std::int64_t qty = li->qty.value;
    std::int64_t damaged = li->qtyDamaged.given ? li->qtyDamaged.value : 0;
    // With 5 back, from 0 to 5 may be damaged; none typed counts as 0.
    if (li->qtyDamaged.given && (!li->qtyDamaged.whole || damaged < 0 || damaged > qty)) {
      return NoteResult::refused(e->fleetNo + ": the damaged are some of those back.");
    }
    // An item that is not counted and goes to repair is itself the damaged one, so the count is
    // set to 1 even if 0 was typed.
    if (!e->counted() && li->toRepair) damaged = 1;
    OptInt meter;
    if (!e->counted() && li->hoursInTenths.given) {
      // The reading may not fall below either the one it went out on or the latest on the item.
      // Out at 1200 tenths with 1350 since recorded on the item, the least accepted is 1350. A
      // missing reading counts as 0.
      const std::int64_t floor = std::max(o->line->hoursOutTenths.value_or(0), e->hoursTenths.value_or(0));
      if (!li->hoursInTenths.whole || li->hoursInTenths.value < floor) {
        return NoteResult::refused(e->fleetNo + ": the hour meter read " + formatTenths(floor) +
                                   " h before, and only goes forward.");
      }
      meter = li->hoursInTenths.value;
    }
    if (badCharge(li->damageMinor) || badCharge(li->fuelMinor)) {
      return NoteResult::refused(e->fleetNo + ": damage and fuel are amounts such as 180.00, or nothing.");
    }
    // For a counted item the damaged quantity is what goes to repair, so with 0 there would be
    // nothing to put on the repair dispatch.
    if (e->counted() && li->toRepair && damaged == 0) {
      return NoteResult::refused(e->fleetNo + ": say how many are damaged to send them to repair.");
    }
    backNow[o->line->id] = qty;
    ReturnLine l;
    l.id = data::newId();
    l.returnId = rn.id;
    l.dispatchLineId = o->line->id;
    l.equipmentId = e->id;
    l.qty = qty;
    l.qtyDamaged = damaged;
    l.hoursInTenths = meter;
    l.fuel = noteText(li->fuel);
    l.condition = noteText(li->condition);
    l.toRepair = li->toRepair;
    // Damage and fuel are charged to customers only. For other destinations the amounts are
    // checked but stored as 0.
    l.damageMinor = customer ? chargeOf(li->damageMinor) : 0;
    l.fuelMinor = customer ? chargeOf(li->fuelMinor) : 0;
    if (meter) meters.emplace_back(e->id, *meter);
    // The repair line is prepared now, while the item and its reading are at hand. Its
    // `dispatchId` is filled later, once it is known that a repair note will be written.
    if (l.toRepair) {
      DispatchLine r;
      r.id = data::newId();
      r.equipmentId = e->id;
      r.sort = static_cast<std::int64_t>(repairLines.size() + 1);
      // Only the damaged part of a counted item is sent on: with 10 back and 3 damaged, 3 go to
      // repair and 7 stay in the yard.
      r.qty = e->counted() ? damaged : 1;
      // Without a reading on return, the later of the two known ones is used. An empty optional
      // compares below any value, so `std::max` picks the one that exists and gives none only when
      // both are missing.
      if (!e->counted()) r.hoursOutTenths = meter ? meter : std::max(o->line->hoursOutTenths, e->hoursTenths);
      r.condition = l.condition ? l.condition : OptText("Damaged on return");
      repairLines.push_back(std::move(r));
    }
    lines.push_back(std::move(l));
  }
  // Weighs every line still out on this note against what is back now. With 8 out on a line and 5
  // back, or with a line not mentioned at all, the dispatch stays open.
  bool allBack = true;
  for (const OutstandingLine& o : outstanding) {
    if (o.note->id != note->id) continue;
    const auto b = backNow.find(o.line->id);
    if (b == backNow.end() || b->second < o.outstanding) allBack = false;
  }

  rn.businessId = scope.businessId;
  rn.branchId = scope.branchId;
  rn.number = svc.nextReturnNumber(scope.businessId);
  rn.dispatchId = note->id;
  rn.backAt = in.backAt;
  rn.collectedBy = noteText(in.collectedBy);
  rn.checkedBy = noteText(in.checkedBy);
  rn.notes = noteText(in.notes);
  rn.transportMinor = customer ? chargeOf(in.transportMinor) : 0;
  // Built before the writes so that the savepoint below can add the repair number. If the writes
  // are refused, this result is dropped and the refusal is returned in its place.
  NoteResult r;
  r.ok = true;
  r.id = rn.id;
  r.number = rn.number;
  const OptText refused = allOrNothing(tx, [&](data::DbHandle& sp) -> OptText {
    EquipmentService w(sp);
    try {
      w.insertReturn(rn, lines, scope.staffId);
    } catch (const data::SqlError& e) {
      if (!numberTaken(e)) throw;
      return numberClash(rn.number);
    }
    if (in.phone) keepPhone(w, scope, "return_note", "return", rn.id, *in.phone);
    for (const auto& [id, tenths] : meters) w.recordHours(id, tenths);
    // Must follow the insert of the return in the same savepoint, so that a dispatch is not closed
    // by a return that was undone.
    if (allBack) w.setDispatchStatus(note->id, "closed");
    if (repairLines.empty()) return std::nullopt;
    DispatchNote repair;
    repair.id = data::newId();
    repair.businessId = scope.businessId;
    repair.branchId = scope.branchId;
    // Asked for on the savepoint's own handle, only when there is something to repair.
    repair.number = w.nextDispatchNumber(scope.businessId);
    repair.destKind = "repair";
    repair.repairer = noteText(in.repairer).value_or("Our workshop");
    // The repair note goes out in the same minute as the return, so the record shows no time
    // between them in which the item looked free.
    repair.outAt = in.backAt;
    repair.notes = "Damaged on return " + rn.number + ", from " + note->number;
    repair.status = "open";
    for (DispatchLine& l : repairLines) l.dispatchId = repair.id;
    try {
      w.insertDispatch(repair, repairLines, scope.staffId);
    } catch (const data::SqlError& e) {
      if (!numberTaken(e)) throw;
      // Refusing here undoes the return as well: the whole thing is written again, and no return
      // is left whose damaged items never went to repair.
      return numberClash(repair.number);
    }
    r.repairNumber = repair.number;
    return std::nullopt;
  });
  if (refused) return NoteResult::refused(*refused);
  return r;
}

namespace {

// "2025-03" gives "March 2025". A text too short to hold a month, or with one outside 1 to 12, is
// given back as it is.
std::string periodName(const std::string& period) {
  static const char* const NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
  if (period.size() < 7) return period;
  const int month = std::atoi(period.substr(5, 2).c_str());
  if (month < 1 || month > 12) return period;
  return std::string(NAMES[month - 1]) + " " + period.substr(0, 4);
}

// Leaves `ok` as a new result has it and sets only the sentence; `writeOffEquipment` sets `ok`
// itself, after its writes have succeeded.
WriteOffResult writeOffRefused(std::string sentence) {
  WriteOffResult r;
  r.error = std::move(sentence);
  return r;
}

}  // namespace

// Takes what will not come back off the item's owned quantity and records the loss. When the item
// is linked to a live fixed asset, that asset, or the share of it that was lost, is also disposed
// of with a journal. Checks that depend on the asset come before any write.
WriteOffResult writeOffEquipment(data::DbHandle& tx, const PlantScope& scope, const std::string& dispatchLineId,
                                 const WriteOffInput& in) {
  EquipmentService svc(tx);
  const Movements m = svc.movements(scope.businessId);
  const std::vector<OutstandingLine> outstanding = outstandingLines(m);
  const OutstandingLine* o = nullptr;
  for (const OutstandingLine& x : outstanding) {
    if (x.line->id == dispatchLineId) o = &x;
  }
  if (!o) return writeOffRefused("Nothing on that line is still out.");
  auto e = svc.get(o->line->equipmentId);
  if (!e || e->businessId != scope.businessId) return writeOffRefused(NOTE_ITEM_GONE);
  const std::string outDay = o->note->outAt.substr(0, 10);
  // The day it went out is itself allowed. Text order is date order here, as both are
  // "YYYY-MM-DD".
  if (!data::isCalendarDate(in.date) || in.date < outDay) {
    return writeOffRefused("Give the date it was written off, on or after it went out.");
  }
  if (!in.qty.given || !in.qty.whole || in.qty.value < 1 || in.qty.value > o->outstanding) {
    return writeOffRefused(std::to_string(o->outstanding) + (o->outstanding == 1 ? " is" : " are") +
                           " still out; write off no more than that.");
  }
  const OptText reason = noteText(in.reason);
  if (!reason) return writeOffRefused("Say why: lost on site, stolen, not returned by the customer.");
  const std::int64_t qty = in.qty.value;
  // Compares with all that is owned, not with what is out. Owning 10 and losing 3 is a part;
  // owning 3 and losing 3 is the whole, which retires the item and disposes of the entire asset.
  const bool whole = e->qtyOwned - qty <= 0;

  books::FixedAssetService assets(tx);
  std::optional<books::FixedAssetRow> asset;
  if (e->owned && e->fixedAssetId) {
    asset = assets.fixedAssetById(*e->fixedAssetId);
    // An asset of another business, or one already disposed of, is treated as no asset: the loss
    // is still recorded, but nothing is posted.
    if (asset && (asset->businessId != scope.businessId || asset->disposedOn)) asset.reset();
  }
  if (asset) {
    if (in.date < asset->acquiredOn) {
      return writeOffRefused("Its fixed asset was bought on " + data::formatDate(asset->acquiredOn) +
                             ", so it cannot be written off before then.");
    }
    // Periods are "YYYY-MM", so they compare as text. MAX returns a row even when nothing matches,
    // with a null in it, which is why the period is tested as well as the row. A write-off on
    // 2025-03-15 passes with depreciation charged to 2025-03 and is refused when it runs to
    // 2025-05.
    const auto charged = tx.queryOne(
        "SELECT MAX(period) AS period FROM depreciation_charge WHERE fixed_asset_id = ?1 AND period > ?2",
        {asset->id, in.date.substr(0, 7)});
    if (charged && charged->optText("period")) {
      const std::string month = periodName(*charged->optText("period"));
      return writeOffRefused("Depreciation has been charged on its fixed asset to " + month + ", after " +
                             data::formatDate(in.date) + ". Date the write-off in " + month + " or later.");
    }
    // Only a partial write-off needs the asset split, so a whole item in a capped class goes
    // through. A class without a cap, or an asset without a class, can be split too.
    if (!whole && asset->assetClassId) {
      const auto cls = tx.queryOne("SELECT cost_cap_minor FROM asset_class WHERE id = ?1", {*asset->assetClassId});
      if (cls && cls->optInteger("cost_cap_minor")) {
        return writeOffRefused(
            "Its fixed asset is in a class whose tax allowance is capped per asset, so part of it cannot be split "
            "off here. Dispose of it in the fixed asset register with your accountant.");
      }
    }
  }
  // The books are kept in the business's own currency: an asset bought in another is taken out
  // at its cost and depreciation converted at the rate of the day it was bought, as the register's
  // own disposal does.
  std::optional<data::ExchangeRate> rate;
  if (asset) {
    const auto b = tx.queryOne("SELECT base_currency FROM business WHERE id = ?1", {scope.businessId});
    // A business without a base currency is taken to keep its books in USD.
    const std::string base = b ? b->optText("base_currency").value_or("USD") : "USD";
    if (asset->currency != base) {
      std::vector<data::FxRate> rows;
      for (const data::Row& r : tx.query("SELECT id, from_currency, to_currency, numerator, denominator, effective_from, "
                                         "effective_to FROM fx_rate WHERE business_id = ?1",
                                         {scope.businessId})) {
        rows.push_back(data::fxRateFromRow(r));
      }
      const auto choice = data::rateFor(rows, asset->currency, base, asset->acquiredOn);
      // Without a rate for the day of purchase the write-off stops here, before anything is
      // written; posting the foreign amount unconverted would put a wrong figure in the books.
      if (!choice) {
        return writeOffRefused("There is no " + asset->currency + " rate on " + asset->acquiredOn + ". Enter one first.");
      }
      rate = choice->rate;
    }
  }
  // With no rate the asset is already in the books' currency and the cents pass unchanged. Zero is
  // left alone as well, having nothing to convert.
  auto inBooks = [&](std::int64_t cents) { return rate && cents != 0 ? data::convertMinor(cents, *rate) : cents; };
  // Read before the owned quantity is reduced below, so a part reads "3 of 10 " with the figure
  // from before the loss. The trailing space separates it from the fleet number.
  const std::string share = whole ? "" : std::to_string(qty) + " of " + std::to_string(e->qtyOwned) + " ";
  const std::string memo = base::trimmed("Written off: " + share + e->fleetNo + " " + e->name + ", not returned on " +
                                         o->note->number + ". " + *reason);

  WriteOffResult result;
  const OptText refused = allOrNothing(tx, [&](data::DbHandle& sp) -> OptText {
    EquipmentService w(sp);
    books::FixedAssetService fixedAssets(sp);
    EquipmentLoss loss;
    loss.id = data::newId();
    loss.businessId = scope.businessId;
    loss.equipmentId = e->id;
    loss.dispatchLineId = o->line->id;
    loss.qty = qty;
    loss.onDate = in.date;
    loss.reason = reason;
    if (asset) {
      // Starts as the whole asset and its figures; the split below replaces all three when only a
      // part goes.
      std::string disposedId = asset->id;
      std::int64_t cost = asset->costMinor;
      std::int64_t accumulated = asset->accumulatedMinor;
      if (!whole) {
        // The lost share moves to a new asset with its own id, and that one is disposed of while
        // the original id keeps the rest. The share is `qty` of `qtyOwned`, so this has to run
        // before the quantity is reduced.
        disposedId = data::newId();
        try {
          const books::SplitPart part = fixedAssets.splitFixedAsset(
              {asset->id, disposedId, qty, e->qtyOwned,
               asset->description + ": " + std::to_string(qty) + " of " + std::to_string(e->qtyOwned) + " written off",
               memo});
          cost = part.costMinor;
          accumulated = part.accumulatedMinor;
        } catch (const books::AccountingError& err) {
          // The accounting message becomes the refusal, and returning it undoes the savepoint.
          return std::string(err.what());
        }
      }
      const books::JournalDraft draft = books::assetDisposalJournal(
          {disposedId, in.date, scope.branchId, memo, inBooks(cost), inBooks(accumulated), 0, "cash"});
      // The journal is posted first because the loss row keeps its entry id, and `insertLoss`
      // comes after this block for that reason.
      loss.entryId = books::AccountingService(sp).post(draft, scope.businessId, scope.staffId);
      fixedAssets.recordDisposal(disposedId, in.date, 0);
      loss.fixedAssetId = disposedId;
      // Gives the cost and the book value for the confirmation, both in the books' currency. Cost
      // 120000 with 45000 accumulated leaves 75000. The two are converted separately, as in the
      // journal, so the difference agrees with what was posted.
      result.asset = WriteOffResult::Asset{asset->description, whole, inBooks(cost), inBooks(cost) - inBooks(accumulated)};
    } else {
      // Set for an item we own that has no live asset behind it, so the caller can say that
      // nothing was taken out of the books.
      result.notInRegister = e->owned;
    }
    w.insertLoss(loss, scope.staffId);
    e->qtyOwned = std::max<std::int64_t>(0, e->qtyOwned - qty);
    if (whole) e->status = "retired";
    // A false result means the item changed under us. Refusing at this point also undoes the
    // split, the journal and the loss row already written.
    if (!w.update(*e)) return std::string("Someone else changed it since it was opened. Open it again.");
    // A dispatch closes when this line has nothing left out and no other line of the same note is
    // still out. `outstanding` was read before the writes, so this line is judged by its quantity
    // and left out of the loop.
    if (qty == o->outstanding) {
      bool otherOut = false;
      for (const OutstandingLine& x : outstanding) {
        if (x.note->id == o->note->id && x.line->id != o->line->id) otherOut = true;
      }
      if (!otherOut) w.setDispatchStatus(o->note->id, "closed");
    }
    return std::nullopt;
  });
  if (refused) return writeOffRefused(*refused);
  result.ok = true;
  return result;
}

// --- Reads ---

std::vector<DispatchView> dispatchList(data::DbHandle& db, const PlantScope& scope) {
  EquipmentService svc(db);
  const Movements m = svc.movements(scope.businessId);
  const std::vector<OutstandingLine> outstanding = outstandingLines(m);
  std::unordered_map<std::string, std::int64_t> left;
  for (const OutstandingLine& o : outstanding) left[o.line->id] = o.outstanding;
  std::unordered_map<std::string, std::int64_t> back, lost;
  // Summed, because one dispatch line can come back over several returns and be written off in
  // several parts.
  for (const ReturnLine& r : m.returns) back[r.dispatchLineId] += r.qty;
  for (const EquipmentLoss& l : m.losses) lost[l.dispatchLineId] += l.qty;
  std::unordered_map<std::string, Equipment> items;
  for (Equipment& e : svc.list(scope.businessId)) items.emplace(e.id, std::move(e));
  std::unordered_map<std::string, std::vector<const DispatchLine*>> linesOf;
  // Holds pointers into `m.lines`, so `m` must stay alive and unchanged until the views are built.
  for (const DispatchLine& l : m.lines) linesOf[l.dispatchId].push_back(&l);
  std::unordered_map<std::string, std::vector<ReturnLine>> returnLinesOf;
  for (ReturnLine& r : svc.allReturnLines(scope.businessId)) returnLinesOf[r.returnId].push_back(std::move(r));
  std::unordered_map<std::string, std::vector<ReturnView>> returnsOf;
  for (ReturnNote& rn : svc.returnNotes(scope.businessId)) {
    ReturnView v;
    auto found = returnLinesOf.find(rn.id);
    if (found != returnLinesOf.end()) v.lines = std::move(found->second);
    // Copied out before `rn` is moved into the view; read afterwards, the id could be empty.
    const std::string dispatchId = rn.dispatchId;
    v.note = std::move(rn);
    returnsOf[dispatchId].push_back(std::move(v));
  }
  std::vector<NamedRow> customers, contracts;
  for (const data::Row& r : db.query("SELECT id, name FROM customer WHERE business_id = ?1", {scope.businessId})) {
    customers.push_back({r.text("id"), r.text("name")});
  }
  for (const data::Row& r : db.query("SELECT id, number || ' ' || title AS name FROM contract WHERE business_id = ?1",
                                     {scope.businessId})) {
    contracts.push_back({r.text("id"), r.text("name")});
  }

  std::vector<DispatchView> out;
  for (DispatchNote& n : svc.dispatchNotes(scope.businessId)) {
    DispatchView v;
    v.destination = destinationName(n, customers, contracts);
    std::int64_t stillOut = 0;
    // Indexing with `[]` gives a note without lines an empty list, and gives a line without
    // returns or losses a 0 just below.
    for (const DispatchLine* l : linesOf[n.id]) {
      DispatchLineView lv;
      lv.line = *l;
      const auto item = items.find(l->equipmentId);
      // A line whose item is not in the list is still shown, without its equipment.
      if (item != items.end()) lv.equipment = item->second;
      lv.back = back[l->id];
      lv.lost = lost[l->id];
      const auto o = left.find(l->id);
      lv.outstanding = o == left.end() ? 0 : o->second;
      stillOut += lv.outstanding;
      v.lines.push_back(std::move(lv));
    }
    auto r = returnsOf.find(n.id);
    if (r != returnsOf.end()) v.returns = std::move(r->second);
    // Late only when something is still out and the due day is before today: due 2025-03-10, it
    // becomes overdue on 2025-03-11. Texts in "YYYY-MM-DD" form compare as dates.
    v.overdue = stillOut > 0 && n.dueBackOn && *n.dueBackOn < scope.today;
    // The move comes last because the id, the due day and the destination are all read from `n`
    // above.
    v.note = std::move(n);
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<NotePhoto> notePhotos(data::DbHandle& db, const std::string& businessId, const std::string& ownerKind,
                                  const std::string& ownerId) {
  std::vector<NotePhoto> out;
  // Photos are filed by kind and id alone, so the note or reading they belong to is looked up
  // first to see that it is this business's. An unknown kind matches none of the cases and gives
  // an empty list.
  const bool own =
      (ownerKind == "dispatch" &&
       db.queryOne("SELECT 1 AS one FROM dispatch_note WHERE id = ?1 AND business_id = ?2", {ownerId, businessId})) ||
      (ownerKind == "return" &&
       db.queryOne("SELECT 1 AS one FROM return_note WHERE id = ?1 AND business_id = ?2", {ownerId, businessId})) ||
      (ownerKind == "reading" &&
       db.queryOne("SELECT 1 AS one FROM equipment_reading WHERE id = ?1 AND business_id = ?2", {ownerId, businessId}));
  if (!own) return out;
  // Tests the characters only, not the length or where the padding stands.
  auto base64 = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
             c == '=';
    });
  };
  for (PhotoRow& p : EquipmentService(db).photos(ownerKind, ownerId)) {
    // A photo that is empty or holds other characters is skipped, and the rest are still shown.
    // What is left can be placed in the data URL as it is.
    if (p.data.empty() || !base64(p.data)) continue;
    out.push_back({p.id, "data:image/jpeg;base64," + p.data, p.at, p.caption});
  }
  return out;
}

namespace {

// Limits on the work one signature can cause: a text over the first is refused outright, while
// strokes and points beyond the other two are left off the drawing.
constexpr std::size_t SIGNATURE_MAX_TEXT = 1'000'000;
constexpr std::size_t SIGNATURE_MAX_STROKES = 80;
constexpr std::size_t SIGNATURE_MAX_POINTS = 500;

// Strokes are a list of lists of pairs: anything nested deeper is not a signature, and is turned
// away before the parser builds it.
bool shallowStrokes(std::string_view text) {
  int depth = 0;
  bool quoted = false;
  bool escaped = false;
  for (char c : text) {
    // Brackets inside a quoted text are not nesting. The character after a backslash is skipped,
    // so an escaped quote does not end the text early.
    if (quoted) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '[' || c == '{') {
      if (++depth > 4) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// Accepts exactly two whole numbers inside the 1000 by 400 area that `signatureSvg` uses as its
// view box. A decimal such as 10.5 is refused, not rounded.
std::optional<std::pair<std::int64_t, std::int64_t>> padPoint(const nlohmann::json& p) {
  if (!p.is_array() || p.size() != 2) return std::nullopt;
  if (!p[0].is_number_integer() || !p[1].is_number_integer()) return std::nullopt;
  const std::int64_t x = p[0].get<std::int64_t>();
  const std::int64_t y = p[1].get<std::int64_t>();
  if (x < 0 || x > 1000 || y < 0 || y > 400) return std::nullopt;
  return std::make_pair(x, y);
}

}  // namespace

// None means the text could not be used at all: blank, too long, too deep or not JSON. An empty
// path means it was read but held no usable point. "[[[10,20],[30,40]],[[5,5]]]" gives "M10 20 L30
// 40 M5 5".
std::optional<std::string> signaturePath(std::string_view strokesJson) {
  if (base::trim(strokesJson).empty() || strokesJson.size() > SIGNATURE_MAX_TEXT || !shallowStrokes(strokesJson)) {
    return std::nullopt;
  }
  // The `false` asks the parser not to throw; bad JSON comes back as a discarded value, tested on
  // the next line.
  const nlohmann::json strokes = nlohmann::json::parse(strokesJson, nullptr, false);
  if (strokes.is_discarded()) return std::nullopt;
  std::string path;
  if (strokes.is_array()) {
    std::size_t strokeCount = 0;
    for (const nlohmann::json& stroke : strokes) {
      // The count goes up for each entry looked at, usable or not, so a long run of bad entries
      // also ends at the limit. The same holds for points below.
      if (strokeCount++ >= SIGNATURE_MAX_STROKES) break;
      if (!stroke.is_array()) continue;
      bool first = true;
      std::size_t pointCount = 0;
      for (const nlohmann::json& p : stroke) {
        if (pointCount++ >= SIGNATURE_MAX_POINTS) break;
        const auto xy = padPoint(p);
        if (!xy) continue;
        if (!path.empty()) path += ' ';
        // `first` is cleared only by a usable point, so a stroke whose opening points are skipped
        // still begins with a move and is not joined to the stroke before it.
        path += first ? 'M' : 'L';
        path += std::to_string(xy->first) + " " + std::to_string(xy->second);
        first = false;
      }
    }
  }
  return path;
}

// Gives an empty text when there is no usable signature, so the result can be put into a page
// either way. The path is made only of M, L, spaces and digits, so it needs no escaping inside the
// attribute.
std::string signatureSvg(std::string_view strokesJson, int height) {
  const std::optional<std::string> path = signaturePath(strokesJson);
  if (!path) return "";
  // Keeps the height between 1 and 2000 pixels: 0 becomes 1 and 5000 becomes 2000. The width
  // follows from the shape of the view box.
  const int h = std::clamp(height, 1, 2000);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 400\" style=\"height:" + std::to_string(h) +
         "px;width:auto\" preserveAspectRatio=\"xMinYMid meet\"><path d=\"" + *path +
         "\" fill=\"none\" stroke=\"#000\" stroke-width=\"6\" stroke-linecap=\"round\" "
         "stroke-linejoin=\"round\"/></svg>";
}

}  // namespace kestro::plant
