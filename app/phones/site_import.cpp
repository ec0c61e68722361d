/*
 * Turns the text of one note from a phone into a yard record: a dispatch, a return, a meter
 * reading, a signed receipt or a day of the site register. importNote first makes the checks that
 * write nothing, then opens one transaction, looks for an earlier copy of the note and hands it to
 * the function for its type. Each of those answers an Outcome, which importNote turns into the
 * SiteImport for the caller. A note can arrive more than once, so a copy already kept is answered
 * as a success with written false.
 */
#include "app/phones/site_import.h"

#include <cctype>
#include <map>

#include <nlohmann/json.hpp>

#include "app/data/dates.h"
#include "app/plant/charges.h"
#include "app/plant/equipment.h"
#include "app/plant/jobs_service.h"
#include "app/plant/notes.h"
#include "app/plant/site_register.h"
#include "app/phones/phone_roles.h"
#include "app/phones/site_note.h"

namespace kestro::phones {

using nlohmann::json;

// Named apart from the other files of this folder, which a unity build compiles together.
namespace {
namespace import_detail {

constexpr std::int64_t TEN_MINUTES_MS = 10 * 60 * 1000;
constexpr const char* CLOCK_AHEAD =
    "The phone's clock is ahead of the till's. Set the phone's date and time to automatic, then send it again.";
constexpr const char* DISPATCH_GONE = "That dispatch note could no longer be found.";

// What one of the yard's writes made of the note: the record and its number, or a refusal.
struct Outcome {
  bool ok = false;
  std::string error;
  std::string recordId;
  // Stays none for a meter reading, which sets only the record id.
  OptString number;
  // False when the till already had what the note says and nothing was stored; ok is still true
  // then.
  bool written = true;

  static Outcome refused(std::string sentence) {
    Outcome o;
    o.error = std::move(sentence);
    return o;
  }
};

// Keeps hours that were not given apart from hours given as 0.
plant::Typed typed(const OptWhole& n) { return n ? plant::Typed::of(*n) : plant::Typed::none(); }

// Gathers what ties a record to its phone: the label, the reference importNote looks up before it
// writes, the signature and the photos. A photo without a time carries an empty one.
plant::PhoneOrigin originOf(const SiteNote& note, const SiteImportInput& in, const std::string& keptRef) {
  plant::PhoneOrigin o;
  o.label = in.sender.label;
  o.ref = keptRef;
  if (note.signature) {
    o.signedBy = note.signature->by;
    o.signedAt = note.signature->at;
    o.signature = note.signature->strokes;
  }
  for (const SitePhoto& p : note.photos) o.photos.push_back({p.at.value_or(""), p.data, p.caption});
  return o;
}

Outcome dispatchNote(data::DbHandle& tx, const plant::PlantScope& scope, const SiteNote& note,
                     const SiteImportInput& in, const std::string& keptRef) {
  plant::DispatchInput d;
  d.destKind = note.destKind;
  d.customerId = note.customerId;
  d.contractId = note.contractId;
  d.repairer = note.repairer;
  d.site = note.site;
  d.outAt = note.recordedAt;
  d.dueBackOn = note.dueBackOn;
  // When the note names no driver, the person who made it stands in.
  d.driver = note.driver ? note.driver : note.by;
  d.vehicle = note.vehicle;
  // A receiver named on the note wins over the one who signed; the signer's name is used only when
  // none was given.
  if (note.receivedBy) {
    d.receivedBy = note.receivedBy;
  } else if (note.signature) {
    d.receivedBy = note.signature->by;
  }
  d.notes = note.notes;
  d.transportMinor = plant::Typed::of(note.transportMinor);
  d.jobBill = note.jobBill;
  for (const SiteDispatchLine& l : note.dispatchLines) {
    d.lines.push_back({l.equipmentId, plant::Typed::of(l.qty), typed(l.hoursOutTenths), l.fuel, l.condition});
  }
  d.phone = originOf(note, in, keptRef);
  const plant::NoteResult r = plant::createDispatch(tx, scope, d);
  if (!r.ok) return Outcome::refused(r.error);
  Outcome o;
  o.ok = true;
  o.recordId = r.id;
  o.number = r.number;
  return o;
}

// The note must have a dispatch id, which is read here without a check. Whoever signed a return is
// recorded as the one who checked it, and whoever made the note as the collector when it names
// none.
Outcome returnNote(data::DbHandle& tx, const plant::PlantScope& scope, const SiteNote& note, const SiteImportInput& in,
                   const std::string& keptRef) {
  plant::ReturnInput r;
  r.dispatchId = *note.dispatchId;
  r.backAt = note.recordedAt;
  r.collectedBy = note.collectedBy ? note.collectedBy : note.by;
  if (note.signature) r.checkedBy = note.signature->by;
  r.notes = note.notes;
  r.repairer = note.repairer;
  r.transportMinor = plant::Typed::of(note.transportMinor);
  for (const SiteReturnLine& l : note.returnLines) {
    r.lines.push_back({l.dispatchLineId, plant::Typed::of(l.qty), plant::Typed::of(l.qtyDamaged),
                       typed(l.hoursInTenths), l.fuel, l.condition, l.toRepair, plant::Typed::of(l.damageMinor),
                       plant::Typed::of(l.fuelMinor)});
  }
  r.phone = originOf(note, in, keptRef);
  const plant::NoteResult done = plant::createReturn(tx, scope, r);
  if (!done.ok) return Outcome::refused(done.error);
  Outcome o;
  o.ok = true;
  o.recordId = done.id;
  // A return that also opened a repair shows both numbers in one text: return 12 with repair 3
  // reads "12, repair 3".
  o.number = done.number + (done.repairNumber ? ", repair " + *done.repairNumber : std::string());
  return o;
}

Outcome reading(data::DbHandle& tx, const plant::PlantScope& scope, const SiteNote& note, const SiteImportInput& in,
                const std::string& keptRef, const base::Clock& clock) {
  plant::MeterReadingInput r;
  r.readAt = note.recordedAt;
  r.hoursTenths = plant::Typed::of(note.hoursTenths);
  if (note.by) r.notes = "Read by " + *note.by;
  // Filled by hand and not taken whole from originOf, so that a signature on the note is not
  // passed on with a reading; only its photos are taken over.
  plant::PhoneOrigin phone;
  phone.label = in.sender.label;
  phone.ref = keptRef;
  phone.photos = originOf(note, in, keptRef).photos;
  r.phone = std::move(phone);
  // The till's present minute goes along with the phone's own reading time. The note must have a
  // dispatch line id, which is read without a check.
  const plant::WriteResult w =
      plant::recordMeterReading(tx, scope, *note.dispatchLineId, r, plant::localMinuteText(clock.now()));
  if (!w.ok) return Outcome::refused(w.error);
  Outcome o;
  o.ok = true;
  o.recordId = w.id;
  return o;
}

// Signs for a dispatch that is already kept and makes no new record. It is not given the note's
// kept reference, so a second copy is recognised by the signature already on the dispatch. The
// note must have a dispatch id and a signature.
Outcome received(data::DbHandle& tx, const plant::PlantScope& scope, const SiteNote& note,
                 const SiteImportInput& in) {
  plant::EquipmentService svc(tx);
  const auto d = svc.dispatch(*note.dispatchId);
  // The lookup goes by id alone, so a dispatch of another business is found too; it gets the same
  // answer as one that does not exist.
  if (!d || d->businessId != scope.businessId) return Outcome::refused(DISPATCH_GONE);
  Outcome o;
  o.ok = true;
  o.recordId = d->id;
  o.number = d->number;
  // Signed meanwhile at the till, or this very note sent again.
  if (d->signedBy || d->signature) {
    o.written = false;
    return o;
  }
  const SiteSignature& s = *note.signature;
  svc.signReceived(d->id, {in.sender.label, std::nullopt, s.by, s.at, s.strokes});
  std::vector<plant::PhotoRow> photos;
  // The leading empty text is a field the phone has no value for.
  for (const SitePhoto& p : note.photos) photos.push_back({"", p.at.value_or(""), p.data, p.caption});
  svc.insertPhotos(scope.businessId, "dispatch", d->id, photos);
  return o;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A line's rate an hour: the same worker's latest register line on an earlier day than the
// note's (an employee by id, a casual by ID number in any letter case), else their grade's
// minimum; none when neither gives one.
OptWhole rateFor(const SiteRegisterLine& line, const std::string& day, const std::vector<plant::SiteDayLine>& earlier,
                 const std::map<std::string, std::string>& dayOf, const std::map<std::string, std::int64_t>& gradeMin) {
  OptWhole rate;
  // The day of the best match so far. It starts empty, which sorts before any day.
  std::string latest;
  const std::string idNo = line.casualIdNo ? lowerAscii(*line.casualIdNo) : std::string();
  for (const plant::SiteDayLine& l : earlier) {
    const auto d = dayOf.find(l.dayId);
    // Days are compared as text, which works because year, month and day come in that order at
    // fixed width. For a note of the 10th, matching lines of the 3rd at 500 and of the 7th at 550
    // give 550, and one of the 10th itself is passed over. Of two matches on the same day the
    // later in the list wins.
    if (d == dayOf.end() || d->second >= day || d->second < latest) continue;
    // A casual without an ID number matches nobody, since a name alone is not enough, and gets the
    // grade's minimum.
    const bool same = line.employeeId ? l.employeeId == line.employeeId
                                      : !l.employeeId && !idNo.empty() && l.casualIdNo &&
                                            lowerAscii(*l.casualIdNo) == idNo;
    if (!same) continue;
    latest = d->second;
    rate = l.rateMinor;
  }
  // This asks whether a rate was found, not whether it is above 0. An earlier rate of 0 is
  // returned as it is, and registerDay then refuses the line.
  if (rate) return rate;
  if (line.gradeId) {
    if (const auto g = gradeMin.find(*line.gradeId); g != gradeMin.end()) return g->second;
  }
  return std::nullopt;
}

// The phone's day as the till already keeps it, from its keeper to each line's rate: a copy
// sent again writes nothing.
bool sameDay(data::DbHandle& tx, const data::Row& kept, const plant::SiteDayInput& d) {
  // registerDay turns missing texts into empty ones, while the stored columns are read as
  // optional. Without this step a missing note would differ from an empty one and a plain copy
  // would count as changed.
  const auto noneIfEmpty = [](const std::string& t) { return t.empty() ? OptString() : OptString(t); };
  if (kept.optText("kept_by") != noneIfEmpty(d.keptBy) || kept.optText("notes") != noneIfEmpty(d.notes)) return false;
  // Lines are compared by position, so they are read in the order they were inserted. The same
  // workers in another order count as a changed day.
  const auto lines = tx.query(
      "SELECT employee_id, casual_name, casual_id_no, grade_id, bill_no, hours_tenths, overtime_tenths, rate_minor "
      "FROM site_day_line WHERE day_id = ?1 ORDER BY rowid",
      {kept.text("id")});
  if (lines.size() != d.lines.size()) return false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const data::Row& r = lines[i];
    const plant::SiteLineInput& l = d.lines[i];
    // A casual matches only a row without an employee, with the same name and ID number. Letter
    // case counts here, unlike in rateFor.
    const bool casual = !r.optText("employee_id") && r.optText("casual_name") == noneIfEmpty(l.casualName) &&
                        r.optText("casual_id_no") == noneIfEmpty(l.casualIdNo);
    const bool who = l.employeeId ? r.optText("employee_id") == l.employeeId : casual;
    if (!who || r.optText("grade_id") != l.gradeId || r.optInteger("bill_no") != l.billNo ||
        r.integer("hours_tenths") != l.hoursTenths.value || r.integer("overtime_tenths") != l.overtimeTenths.value ||
        r.integer("rate_minor") != l.rateMinor.value) {
      return false;
    }
  }
  return true;
}

// Works out every line's rate before it saves anything, because the phone's lines carry none. The
// note must have a day and a contract id, which are read without a check.
Outcome registerDay(data::DbHandle& tx, const plant::PlantScope& scope, const SiteNote& note,
                    const SiteImportInput& in, const base::Clock& clock) {
  const std::string& day = *note.day;
  // A day the till keeps, or another phone does, is changed at the till, never over a phone.
  const auto kept = tx.queryOne(
      "SELECT id, from_phone, kept_by, notes FROM site_day WHERE business_id = ?1 AND contract_id = ?2 AND day = ?3",
      {scope.businessId, *note.contractId, day});
  if (kept) {
    const OptString phone = kept->optText("from_phone");
    // A day kept at the till has no phone, so it is refused like another phone's. Phones are told
    // apart here by label, not by id.
    if (!phone || *phone != in.sender.label) return Outcome::refused(registerKeptSentence(day));
  }
  plant::JobsService jobs(tx);
  // Register lines know only the id of their day, so rateFor needs this map to find the date.
  std::map<std::string, std::string> dayOf;
  for (const plant::SiteDay& d : jobs.siteDays(scope.businessId)) dayOf.emplace(d.id, d.day);
  std::map<std::string, std::int64_t> gradeMin;
  for (const plant::SiteGrade& g : jobs.grades(scope.businessId)) gradeMin.emplace(g.id, g.minRateMinor);
  const std::vector<plant::SiteDayLine> earlier = jobs.siteDayLines(scope.businessId);

  plant::SiteDayInput d;
  d.contractId = *note.contractId;
  d.day = day;
  d.keptBy = note.by.value_or("");
  d.notes = note.notes.value_or("");
  d.fromPhone = in.sender.label;
  for (const SiteRegisterLine& l : note.registerLines) {
    const OptWhole rate = rateFor(l, day, earlier, dayOf, gradeMin);
    // A rate of 0 counts as none. One worker without a rate refuses the whole day, so no register
    // is saved with a line missing.
    if (!rate || *rate == 0) {
      return Outcome::refused(l.casualName.value_or("A worker") +
                              " has no rate yet. Give them a grade, or keep their first day at the till.");
    }
    plant::SiteLineInput line;
    line.employeeId = l.employeeId;
    line.casualName = l.casualName.value_or("");
    line.casualIdNo = l.casualIdNo.value_or("");
    line.gradeId = l.gradeId;
    line.billNo = l.billNo;
    line.hoursTenths = plant::Typed::of(l.hoursTenths);
    line.overtimeTenths = plant::Typed::of(l.overtimeTenths);
    line.rateMinor = plant::Typed::of(*rate);
    d.lines.push_back(std::move(line));
  }
  // This can only come after the loop, because the rates are part of the comparison. If an earlier
  // day's rate has changed since, the same note sent again gives other rates and goes on to be
  // saved.
  if (kept && sameDay(tx, *kept, d)) {
    Outcome o;
    o.ok = true;
    o.recordId = kept->text("id");
    o.number = "the register for " + day;
    o.written = false;
    return o;
  }
  const plant::SiteDaySaved saved = plant::saveSiteDay(tx, scope, clock, d);
  if (!saved.ok) return Outcome::refused(saved.error);
  Outcome o;
  o.ok = true;
  o.recordId = saved.id;
  o.number = "the register for " + day;
  return o;
}

SiteImport refusedImport(OptString ref, OptString type, std::string error) {
  SiteImport out;
  out.ref = std::move(ref);
  out.type = std::move(type);
  out.error = std::move(error);
  return out;
}

SiteImport importNote(data::DbHandle& db, const std::string& text, const SiteImportInput& in,
                          const base::Clock& clock) {
  if (!in.businessId) return refusedImport(std::nullopt, std::nullopt, SITE_NOT_READY);
  // A text over the limit is not parsed at all and takes the same path as broken JSON. Parsing is
  // told not to throw, so both show up as a discarded value.
  const json message = text.size() > SITE_NOTE_MAX_BYTES ? json(json::value_t::discarded)
                                                          : json::parse(text, nullptr, false);
  if (message.is_discarded()) return refusedImport(std::nullopt, std::nullopt, SITE_UNREADABLE);
  // Read before anything can refuse the note, so every refusal from here reaches the phone.
  OptString ref;
  if (message.is_object() && message.contains("ref") && message["ref"].is_string()) {
    ref = message["ref"].get<std::string>();
  }
  if (!in.contractWork) return refusedImport(ref, std::nullopt, SITE_CONTRACT_WORK_OFF);

  const auto roles = phoneRoles(db, *in.businessId);
  const auto role = roles.find(in.sender.id);
  const SiteNoteCheck check = checkSiteNote(message, role == roles.end() ? PhoneRole::owner : role->second);
  // A note that fails the check has no parsed form to rely on, so the answer carries the reference
  // read above and no type.
  if (!check.ok) return refusedImport(ref, std::nullopt, check.error);
  const SiteNote& note = *check.note;
  // Both sides are minute texts in local time and compare as text. With the till at 09:00, a note
  // of 09:10 is taken and one of 09:11 is refused.
  if (note.recordedAt > plant::localMinuteText(clock.now() + TEN_MINUTES_MS)) {
    return refusedImport(note.ref, note.type, CLOCK_AHEAD);
  }

  const plant::PlantScope scope{*in.businessId, in.branchId, in.staffId, data::localDate(clock.now())};
  // The sender's id comes first because references are only told apart within one phone: reference
  // 7 from two phones must not count as the same note.
  const std::string keptRef = in.sender.id + ":" + note.ref;
  // Carries a refusal out of the transaction. Returning it normally would end the transaction as a
  // success and keep whatever was written before the refusal.
  struct Undo {
    Outcome outcome;
  };
  Outcome outcome;
  try {
    outcome = db.transaction([&](data::DbHandle& tx) {
      // Looked up inside the transaction, so that the check and the write that follows belong
      // together. A copy is answered with the record and number already kept, and the phone can
      // take it as done.
      if (const auto hit = plant::EquipmentService(tx).byPhoneRef(*in.businessId, keptRef)) {
        Outcome known;
        known.ok = true;
        known.written = false;
        known.recordId = hit->id;
        known.number = hit->number;
        return known;
      }
      Outcome o;
      if (note.type == "dispatch") {
        o = dispatchNote(tx, scope, note, in, keptRef);
      } else if (note.type == "return") {
        o = returnNote(tx, scope, note, in, keptRef);
      } else if (note.type == "reading") {
        o = reading(tx, scope, note, in, keptRef, clock);
      } else if (note.type == "received") {
        o = received(tx, scope, note, in);
      } else {
        // Every type not named above lands here, so a new type needs its own branch before this
        // one.
        o = registerDay(tx, scope, note, in, clock);
      }
      // A refusal found part-way leaves nothing of the note behind.
      if (!o.ok) throw Undo{o};
      return o;
    });
  } catch (const Undo& undo) {
    // Only a refusal is caught. Another exception, such as a database error, goes on to the caller
    // and is not answered as a refused note.
    outcome = undo.outcome;
  }
  if (!outcome.ok) return refusedImport(note.ref, note.type, outcome.error);
  SiteImport out;
  out.ok = true;
  out.ref = note.ref;
  out.type = note.type;
  out.number = outcome.number;
  out.recordId = outcome.recordId;
  out.written = outcome.written;
  return out;
}

}  // namespace import_detail
}  // namespace

std::string registerKeptSentence(const std::string& day) {
  return "The site register for " + day + " is already kept. Change it at the till.";
}

// A refusal comes back as a SiteImport whose ok is false, with its sentence in error, and not as
// an exception.
SiteImport importSiteNote(data::DbHandle& db, const std::string& text, const SiteImportInput& in,
                          const base::Clock& clock) {
  return import_detail::importNote(db, text, in, clock);
}

}  // namespace kestro::phones
