// The equipment service's SQL for the notes: numbers, the notes and their lines, the phone's
// fields and photographs, and the losses.
#include <cstdio>

#include "app/data/ids.h"
#include "app/plant/equipment.h"

namespace kestro::plant {

namespace {

using data::Row;
using data::Value;

// An absent value is bound as NULL and not as an empty text. The COALESCE updates further down
// depend on this to tell "not given" from a value to store.
Value noteValue(const OptText& v) { return v ? Value(*v) : data::null(); }
Value noteValue(const OptInt& v) { return v ? Value(*v) : data::null(); }

// Shared by dispatch and dispatchNotes, so that both hand readNote the same columns. readNote
// looks them up by name, so a field added there needs its column added here as well.
constexpr const char* NOTE_COLUMNS =
    "id, business_id, branch_id, number, dest_kind, customer_id, contract_id, repairer, site, out_at, due_back_on, "
    "driver, vehicle, received_by, notes, status, created_at, created_by, transport_minor, job_bill, from_phone, "
    "phone_ref, signed_by, signed_at, signature";

// Where the field is a plain string, a missing value becomes empty, and a missing transport amount
// becomes 0. Fields that are optional in the note stay absent, so a caller can still tell that
// nothing was recorded.
DispatchNote readNote(const Row& r) {
  DispatchNote n;
  n.id = r.text("id");
  n.businessId = r.optText("business_id").value_or("");
  n.branchId = r.optText("branch_id");
  n.number = r.text("number");
  n.destKind = r.optText("dest_kind").value_or("");
  n.customerId = r.optText("customer_id");
  n.contractId = r.optText("contract_id");
  n.repairer = r.optText("repairer");
  n.site = r.optText("site");
  n.outAt = r.optText("out_at").value_or("");
  n.dueBackOn = r.optText("due_back_on");
  n.driver = r.optText("driver");
  n.vehicle = r.optText("vehicle");
  n.receivedBy = r.optText("received_by");
  n.notes = r.optText("notes");
  // A row with no status is treated as an open note.
  n.status = r.optText("status").value_or("open");
  n.createdAt = r.optText("created_at");
  n.createdBy = r.optText("created_by");
  n.transportMinor = r.optInteger("transport_minor").value_or(0);
  n.jobBill = r.optInteger("job_bill");
  n.fromPhone = r.optText("from_phone");
  n.phoneRef = r.optText("phone_ref");
  n.signedBy = r.optText("signed_by");
  n.signedAt = r.optText("signed_at");
  n.signature = r.optText("signature");
  return n;
}

// Finds the highest number the business has used in the table and adds one. The table name is
// joined into the SQL because a name cannot be a bound parameter, so it has to stay a fixed name
// from the two callers below. The prefix must be three characters long to match the SUBSTR.
std::string nextNumber(data::DbHandle& db, std::string_view table, std::string_view prefix,
                       const std::string& businessId) {
  // SUBSTR counts from 1, so position 4 is the first character after "DN-" or "RN-". The cast
  // makes the maximum numeric: as text, 999999 would rank above 1000000.
  const auto r = db.queryOne(std::string("SELECT MAX(CAST(SUBSTR(number, 4) AS INTEGER)) AS n FROM ") +
                                 std::string(table) + " WHERE business_id = ?1",
                             {businessId});
  // MAX over no rows still gives one row, holding NULL, hence the inner fallback to 0. The first
  // note of a business is therefore number 1.
  const std::int64_t next = (r ? r->optInteger("n").value_or(0) : 0) + 1;
  char buf[32];
  // Six digits is the least width and not a limit: 8 becomes "000008", and 1000000 keeps its seven
  // digits.
  std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(next));
  return std::string(prefix) + buf;
}

}  // namespace

// The number is worked out and not reserved. Until a note carrying it is inserted, another call
// for the same business gives the same number again.
std::string EquipmentService::nextDispatchNumber(const std::string& businessId) {
  return nextNumber(db_, "dispatch_note", "DN-", businessId);
}

// Returns are counted in their own table, so DN-000003 and RN-000003 can both exist in one
// business.
std::string EquipmentService::nextReturnNumber(const std::string& businessId) {
  return nextNumber(db_, "return_note", "RN-", businessId);
}

// The creation time comes from the database clock helper and the creator from `staffId`; createdAt
// and createdBy in `n` are ignored. The phone, signer and signature fields of `n` are not written
// either: setPhoneDetails or signReceived add them afterwards, so the note must be inserted before
// those are called.
void EquipmentService::insertDispatch(const DispatchNote& n, const std::vector<DispatchLine>& lines,
                                      const OptText& staffId) {
  db_.run(
      "INSERT INTO dispatch_note (id, business_id, branch_id, number, dest_kind, customer_id, contract_id, repairer, "
      "site, out_at, due_back_on, driver, vehicle, received_by, notes, status, created_at, created_by, "
      "transport_minor, job_bill) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
      "?17, ?18, ?19, ?20)",
      {n.id, n.businessId, noteValue(n.branchId), n.number, n.destKind, noteValue(n.customerId), noteValue(n.contractId),
       noteValue(n.repairer), noteValue(n.site), n.outAt, noteValue(n.dueBackOn), noteValue(n.driver), noteValue(n.vehicle),
       noteValue(n.receivedBy), noteValue(n.notes), n.status, data::nowIso(db_), noteValue(staffId), n.transportMinor,
       noteValue(n.jobBill)});
  // The lines follow the note because they refer to its id. That id is taken from `n`, whatever
  // dispatchId a line carries.
  for (const DispatchLine& l : lines) {
    db_.run(
        "INSERT INTO dispatch_line (id, dispatch_id, equipment_id, sort, qty, hours_out_tenths, fuel, condition) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {l.id, n.id, l.equipmentId, l.sort, l.qty, noteValue(l.hoursOutTenths), noteValue(l.fuel), noteValue(l.condition)});
  }
}

// Stores the status as given, without looking at the note's lines, so choosing the right one is
// left to the caller. An id that matches no note changes nothing.
void EquipmentService::setDispatchStatus(const std::string& id, const std::string& status) {
  db_.run("UPDATE dispatch_note SET status = ?2 WHERE id = ?1", {id, status});
}

std::optional<DispatchNote> EquipmentService::dispatch(const std::string& id) {
  const auto r = db_.queryOne(std::string("SELECT ") + NOTE_COLUMNS + " FROM dispatch_note WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return readNote(*r);
}

// Newest first by the time out; notes that went out at the same minute are ordered by number, the
// higher one first, so the list keeps a steady order.
std::vector<DispatchNote> EquipmentService::dispatchNotes(const std::string& businessId) {
  std::vector<DispatchNote> out;
  for (const Row& r : db_.query(std::string("SELECT ") + NOTE_COLUMNS +
                                    " FROM dispatch_note WHERE business_id = ?1 ORDER BY out_at DESC, number DESC",
                                {businessId})) {
    out.push_back(readNote(r));
  }
  return out;
}

// Works like insertDispatch: the note goes in first, each line takes its return id from `n`, and
// the creation fields come from the clock and `staffId`. It leaves the dispatch note's status
// alone, so a caller that wants it changed calls setDispatchStatus as well.
void EquipmentService::insertReturn(const ReturnNote& n, const std::vector<ReturnLine>& lines, const OptText& staffId) {
  db_.run(
      "INSERT INTO return_note (id, business_id, branch_id, number, dispatch_id, back_at, collected_by, checked_by, "
      "notes, transport_minor, created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      {n.id, n.businessId, noteValue(n.branchId), n.number, n.dispatchId, n.backAt, noteValue(n.collectedBy),
       noteValue(n.checkedBy), noteValue(n.notes), n.transportMinor, data::nowIso(db_), noteValue(staffId)});
  for (const ReturnLine& l : lines) {
    db_.run(
        "INSERT INTO return_line (id, return_id, dispatch_line_id, equipment_id, qty, qty_damaged, hours_in_tenths, "
        "fuel, condition, to_repair, damage_minor, fuel_minor) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
        "?12)",
        {l.id, n.id, l.dispatchLineId, l.equipmentId, l.qty, l.qtyDamaged, noteValue(l.hoursInTenths), noteValue(l.fuel),
         noteValue(l.condition), l.toRepair ? 1 : 0, l.damageMinor, l.fuelMinor});
  }
}

// Adds the phone's fields to a note already inserted. The phone and its reference are overwritten
// even when absent, while an absent signer, time or signature leaves the stored one in place.
void EquipmentService::setPhoneDetails(std::string_view table, const std::string& id, const PhoneDetails& d) {
  // The table is chosen here from two fixed names, never taken from the caller's text.
  const bool dispatch = table == "dispatch_note";
  // Any other table name ends here with nothing written and no error raised.
  if (!dispatch && table != "return_note") return;
  if (dispatch) {
    db_.run(
        "UPDATE dispatch_note SET from_phone = ?2, phone_ref = ?3, signed_by = COALESCE(?4, signed_by), "
        "signed_at = COALESCE(?5, signed_at), signature = COALESCE(?6, signature) WHERE id = ?1",
        {id, noteValue(d.fromPhone), noteValue(d.ref), noteValue(d.signedBy), noteValue(d.signedAt), noteValue(d.signature)});
  } else {
    // The return update has no signing time, so a signedAt given for a return is dropped.
    db_.run(
        "UPDATE return_note SET from_phone = ?2, phone_ref = ?3, signed_by = COALESCE(?4, signed_by), "
        "signature = COALESCE(?5, signature) WHERE id = ?1",
        {id, noteValue(d.fromPhone), noteValue(d.ref), noteValue(d.signedBy), noteValue(d.signature)});
  }
}

// Records the signature of the person receiving a dispatch. A receiver or phone already on the
// note is kept, and the signer's name fills the receiver only when there was none. The signer,
// time and signature are replaced outright, so an absent value here clears the stored one, unlike
// in setPhoneDetails.
void EquipmentService::signReceived(const std::string& dispatchId, const PhoneDetails& d) {
  db_.run(
      "UPDATE dispatch_note SET received_by = COALESCE(received_by, ?2), signed_by = ?2, signed_at = ?3, "
      "signature = ?4, from_phone = COALESCE(from_phone, ?5) WHERE id = ?1",
      {dispatchId, noteValue(d.signedBy), noteValue(d.signedAt), noteValue(d.signature), noteValue(d.fromPhone)});
}

// Looks for a phone's reference among the dispatch notes, then the returns, then the meter
// readings, and stops at the first hit. The kind in the answer tells the caller which table the id
// belongs to.
std::optional<PhoneRefHit> EquipmentService::byPhoneRef(const std::string& businessId, const std::string& ref) {
  if (auto r = db_.queryOne("SELECT id, number FROM dispatch_note WHERE business_id = ?1 AND phone_ref = ?2 LIMIT 1",
                            {businessId, ref})) {
    return PhoneRefHit{"dispatch", r->text("id"), r->optText("number")};
  }
  if (auto r = db_.queryOne("SELECT id, number FROM return_note WHERE business_id = ?1 AND phone_ref = ?2 LIMIT 1",
                            {businessId, ref})) {
    return PhoneRefHit{"return", r->text("id"), r->optText("number")};
  }
  if (auto r = db_.queryOne("SELECT id FROM equipment_reading WHERE business_id = ?1 AND phone_ref = ?2 LIMIT 1",
                            {businessId, ref})) {
    // A reading has no number of its own, so the hit carries none.
    return PhoneRefHit{"reading", r->text("id"), std::nullopt};
  }
  return std::nullopt;
}

// Each photograph gets a fresh id, so an id already in the PhotoRow is ignored, and calling this
// twice with the same list stores it twice. The type is always written as JPEG, so the data has to
// be that.
void EquipmentService::insertPhotos(const std::string& businessId, const std::string& ownerKind,
                                    const std::string& ownerId, const std::vector<PhotoRow>& photos) {
  for (const PhotoRow& p : photos) {
    db_.run(
        "INSERT INTO note_photo (id, business_id, owner_kind, owner_id, taken_at, mime, data_b64, caption, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'image/jpeg', ?6, ?7, ?8)",
        {data::newId(), businessId, ownerKind, ownerId, p.at, p.data, noteValue(p.caption), data::nowIso(db_)});
  }
}

std::vector<PhotoRow> EquipmentService::photos(const std::string& ownerKind, const std::string& ownerId) {
  std::vector<PhotoRow> out;
  // Photographs saved at the same moment share a created_at, and the rowid then keeps them in the
  // order they were inserted.
  for (const Row& r : db_.query("SELECT id, taken_at, data_b64, caption FROM note_photo WHERE owner_kind = ?1 "
                                "AND owner_id = ?2 ORDER BY created_at, rowid",
                                {ownerKind, ownerId})) {
    out.push_back({r.text("id"), r.optText("taken_at").value_or(""), r.optText("data_b64").value_or(""),
                   r.optText("caption")});
  }
  return out;
}

// Counts by owner id alone, so dispatch notes and returns share one map. An owner with no
// photographs has no entry, and a lookup has to treat that as zero.
std::map<std::string, std::int64_t> EquipmentService::photoCounts(const std::string& businessId) {
  std::map<std::string, std::int64_t> out;
  for (const Row& r : db_.query("SELECT owner_id, COUNT(*) AS n FROM note_photo WHERE business_id = ?1 "
                                "GROUP BY owner_id",
                                {businessId})) {
    out[r.optText("owner_id").value_or("")] = r.integer("n");
  }
  return out;
}

namespace {

// Follows the same rule as readNote: missing text in a plain field becomes empty and a missing
// transport amount 0, while optional fields stay absent.
ReturnNote readReturn(const Row& r) {
  ReturnNote n;
  n.id = r.text("id");
  n.businessId = r.optText("business_id").value_or("");
  n.number = r.optText("number").value_or("");
  n.dispatchId = r.optText("dispatch_id").value_or("");
  n.backAt = r.optText("back_at").value_or("");
  n.branchId = r.optText("branch_id");
  n.collectedBy = r.optText("collected_by");
  n.checkedBy = r.optText("checked_by");
  n.notes = r.optText("notes");
  n.transportMinor = r.optInteger("transport_minor").value_or(0);
  n.fromPhone = r.optText("from_phone");
  n.phoneRef = r.optText("phone_ref");
  n.signedBy = r.optText("signed_by");
  n.signature = r.optText("signature");
  n.createdAt = r.optText("created_at");
  n.createdBy = r.optText("created_by");
  return n;
}

}  // namespace

// Ordered by time back and then number, the same pair by which returnNoteHtml decides which of two
// returns is the later.
std::vector<ReturnNote> EquipmentService::returnNotes(const std::string& businessId) {
  std::vector<ReturnNote> out;
  for (const Row& r : db_.query(
           "SELECT id, business_id, number, dispatch_id, back_at, branch_id, collected_by, checked_by, notes, "
           "transport_minor, from_phone, phone_ref, signed_by, signature, created_at, created_by FROM return_note "
           "WHERE business_id = ?1 ORDER BY back_at DESC, number DESC",
           {businessId})) {
    out.push_back(readReturn(r));
  }
  return out;
}

namespace {

// The columns carry the prefix "r." because allReturnLines joins return_note, which has an id of
// its own. A query using this list must therefore name return_line as r.
constexpr const char* RETURN_LINE_COLUMNS =
    "r.id, r.return_id, r.dispatch_line_id, r.equipment_id, r.qty, r.qty_damaged, r.hours_in_tenths, r.fuel, "
    "r.condition, r.to_repair, r.damage_minor, r.fuel_minor";

// Runs a query that takes a single bound value and turns its rows into lines. The two callers
// differ only in what that value selects, so the reading of a line is kept in one place.
std::vector<ReturnLine> readReturnLines(data::DbHandle& db, const std::string& sql, const std::string& key) {
  std::vector<ReturnLine> out;
  for (const Row& r : db.query(sql, {key})) {
    ReturnLine l;
    l.id = r.text("id");
    l.returnId = r.text("return_id");
    l.dispatchLineId = r.optText("dispatch_line_id").value_or("");
    l.equipmentId = r.optText("equipment_id").value_or("");
    l.qty = r.optInteger("qty").value_or(0);
    l.qtyDamaged = r.optInteger("qty_damaged").value_or(0);
    // Left absent when no hours were recorded, so that it is not mistaken for a meter at zero.
    l.hoursInTenths = r.optInteger("hours_in_tenths");
    l.fuel = r.optText("fuel");
    l.condition = r.optText("condition");
    l.toRepair = r.optInteger("to_repair").value_or(0) != 0;
    l.damageMinor = r.optInteger("damage_minor").value_or(0);
    l.fuelMinor = r.optInteger("fuel_minor").value_or(0);
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace

// The rowid gives the lines in the order insertReturn wrote them.
std::vector<ReturnLine> EquipmentService::returnLines(const std::string& returnId) {
  return readReturnLines(db_, std::string("SELECT ") + RETURN_LINE_COLUMNS +
                                  " FROM return_line r WHERE r.return_id = ?1 ORDER BY r.rowid",
                         returnId);
}

// Reads the lines of all the business's returns in one query, which spares a caller one query per
// return. They are in order of insertion and not grouped by return, so a caller groups them by
// returnId.
std::vector<ReturnLine> EquipmentService::allReturnLines(const std::string& businessId) {
  return readReturnLines(db_, std::string("SELECT ") + RETURN_LINE_COLUMNS +
                                  " FROM return_line r JOIN return_note n ON n.id = r.return_id "
                                  "WHERE n.business_id = ?1 ORDER BY r.rowid",
                         businessId);
}

// Writes the loss row alone and does not touch the dispatch line's quantity. plantUtilisation
// later subtracts such rows from what is still out, matching them by dispatchLineId.
void EquipmentService::insertLoss(const EquipmentLoss& loss, const OptText& staffId) {
  db_.run(
      "INSERT INTO equipment_loss (id, business_id, equipment_id, dispatch_line_id, qty, on_date, reason, created_at, "
      "created_by, fixed_asset_id, entry_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      {loss.id, loss.businessId, loss.equipmentId, loss.dispatchLineId, loss.qty, loss.onDate, noteValue(loss.reason),
       data::nowIso(db_), noteValue(staffId), noteValue(loss.fixedAssetId), noteValue(loss.entryId)});
}

}  // namespace kestro::plant
