/*
 * Reads and writes the tables behind a bill of quantities. Most reads join a column list with a
 * WHERE clause, and a reader turns each row into a record: by name for short results, by position
 * for the long lists of lines, parts and dimensions. The header's version guards against lost
 * edits: update() checks it, and both update() and touch() raise it. Deletes work from the
 * children up, since the rows below a line are found through boq_line. Methods that run several
 * statements open no transaction themselves, so a caller who needs all or nothing must hold one.
 */
#include "app/contracting/boq_service.h"

#include <nlohmann/json.hpp>

namespace kestro::contracting {

namespace {

using data::optionalValue;
using data::Value;

// Each column list ends in a space so that a WHERE clause can follow directly. This one is read by
// name, so its order is free.
constexpr const char* HEADER_COLUMNS =
    "SELECT id, business_id, number, title, section_no, section_title, customer_id, project_id, currency, status, "
    "source_file, notes, created_at, created_by, updated_at, updated_by, version FROM boq ";
constexpr const char* BILL_COLUMNS = "SELECT id, boq_id, number, title, provisional, sort FROM boq_bill ";
// boqLineAt reads these by position, so a new column goes at the end, or the numbers there move
// with it. boqLineOf reads the same list by name. The part and dimension lists below are tied to
// boqPartAt and boqDimAt in the same way.
constexpr const char* LINE_COLUMNS =
    "SELECT id, boq_id, bill_id, sort, kind, text, letter, unit, qty_milli, qty_formula, rate_minor, rate_from, "
    "provisional, tba, pc_of, pc_bp FROM boq_line ";
constexpr const char* RESOURCE_COLUMNS =
    "SELECT id, business_id, code, name, kind, unit, cost_minor, cost_set_on, active FROM boq_resource ";
constexpr const char* PART_COLUMNS =
    "SELECT id, boq_id, line_id, sort, resource_id, description, kind, usage_milli, cost_minor, markup_bp "
    "FROM boq_rate_part ";
constexpr const char* DIM_COLUMNS =
    "SELECT id, boq_id, line_id, sort, times_milli, d1_milli, d2_milli, d3_milli, description, drawing, deduct, "
    "allowance_bp FROM boq_dimension ";

Value boqFlag(bool b) { return std::int64_t{b ? 1 : 0}; }

BoqHeader boqHeaderOf(const data::Row& r) {
  BoqHeader h;
  h.id = r.text("id");
  h.businessId = r.text("business_id");
  h.number = r.text("number");
  h.title = r.text("title");
  h.sectionNo = r.optInteger("section_no").value_or(1);
  h.sectionTitle = r.optText("section_title");
  h.customerId = r.optText("customer_id");
  h.projectId = r.optText("project_id");
  h.currency = r.optText("currency").value_or("USD");
  h.status = r.optText("status").value_or("draft");
  h.sourceFile = r.optText("source_file");
  h.notes = r.optText("notes");
  h.createdAt = r.text("created_at");
  h.createdBy = r.optText("created_by");
  h.updatedAt = r.optText("updated_at");
  h.updatedBy = r.optText("updated_by");
  h.version = r.optInteger("version").value_or(1);
  return h;
}

BoqBill boqBillOf(const data::Row& r) {
  // Filled by place, so the values must follow the order in which BoqBill declares its fields.
  // Number and sort are both integers, and swapping them would still compile.
  return {r.text("id"),     r.text("boq_id"), r.integer("number"), r.text("title"), r.integer("provisional") != 0,
          r.integer("sort")};
}

BoqLine boqLineOf(const data::Row& r) {
  BoqLine l;
  l.id = r.text("id");
  l.boqId = r.text("boq_id");
  l.billId = r.text("bill_id");
  l.sort = r.integer("sort");
  l.kind = r.text("kind");
  l.text = r.text("text");
  l.letter = r.optText("letter");
  l.unit = r.optText("unit");
  l.qtyMilli = r.optInteger("qty_milli");
  l.qtyFormula = r.optText("qty_formula");
  l.rateMinor = r.optInteger("rate_minor");
  l.rateFrom = r.optText("rate_from");
  l.provisional = r.integer("provisional") != 0;
  l.tba = r.integer("tba") != 0;
  l.pcOf = r.optText("pc_of");
  l.pcBp = r.optInteger("pc_bp");
  return l;
}

BoqResource boqResourceOf(const data::Row& r) {
  BoqResource e;
  e.id = r.text("id");
  e.businessId = r.text("business_id");
  e.code = r.text("code");
  e.name = r.text("name");
  e.kind = r.text("kind");
  e.unit = r.text("unit");
  e.costMinor = r.integer("cost_minor");
  e.costSetOn = r.optText("cost_set_on");
  e.active = r.integer("active") != 0;
  return e;
}

// Leaves content unset; revision() adds it from the extra column it selects.
BoqRevision boqRevisionOf(const data::Row& r) {
  BoqRevision v;
  v.id = r.text("id");
  v.boqId = r.text("boq_id");
  v.number = r.integer("number");
  v.label = r.text("label");
  v.takenAt = r.text("taken_at");
  v.takenBy = r.optText("taken_by");
  v.totalMinor = r.integer("total_minor");
  return v;
}

std::string boqTextAt(const data::RowCursor& c, int i) { return std::string(c.text(i)); }
OptText boqOptTextAt(const data::RowCursor& c, int i) {
  // Null stays unset, while an empty text stays a set, empty one.
  const auto v = c.optText(i);
  return v ? OptText(std::string(*v)) : std::nullopt;
}

// The many rows of a bill are read by position as they come, with no row kept in between.
BoqLine boqLineAt(const data::RowCursor& c) {
  // Positions count from 0 in the order of LINE_COLUMNS: qty_milli is the ninth column there, so
  // it is read at 8.
  BoqLine l;
  l.id = boqTextAt(c, 0);
  l.boqId = boqTextAt(c, 1);
  l.billId = boqTextAt(c, 2);
  l.sort = c.integer(3);
  l.kind = boqTextAt(c, 4);
  l.text = boqTextAt(c, 5);
  l.letter = boqOptTextAt(c, 6);
  l.unit = boqOptTextAt(c, 7);
  l.qtyMilli = c.optInteger(8);
  l.qtyFormula = boqOptTextAt(c, 9);
  l.rateMinor = c.optInteger(10);
  l.rateFrom = boqOptTextAt(c, 11);
  l.provisional = c.integer(12) != 0;
  l.tba = c.integer(13) != 0;
  l.pcOf = boqOptTextAt(c, 14);
  l.pcBp = c.optInteger(15);
  return l;
}

BoqRatePart boqPartAt(const data::RowCursor& c) {
  BoqRatePart p;
  p.id = boqTextAt(c, 0);
  p.boqId = boqTextAt(c, 1);
  p.lineId = boqTextAt(c, 2);
  p.sort = c.integer(3);
  p.resourceId = boqOptTextAt(c, 4);
  p.description = boqTextAt(c, 5);
  p.kind = boqTextAt(c, 6);
  p.usageMilli = c.integer(7);
  p.costMinor = c.optInteger(8);
  p.markupBp = c.optInteger(9);
  return p;
}

BoqDimension boqDimAt(const data::RowCursor& c) {
  BoqDimension d;
  d.id = boqTextAt(c, 0);
  d.boqId = boqTextAt(c, 1);
  d.lineId = boqTextAt(c, 2);
  d.sort = c.integer(3);
  // A null count reads as 1000 thousandths, that is once, as in dimFromJson.
  d.timesMilli = c.optInteger(4).value_or(1000);
  d.d1Milli = c.optInteger(5);
  d.d2Milli = c.optInteger(6);
  d.d3Milli = c.optInteger(7);
  d.description = boqTextAt(c, 8);
  d.drawing = boqOptTextAt(c, 9);
  d.deduct = c.integer(10) != 0;
  d.allowanceBp = c.optInteger(11);
  return d;
}

// `table` is one of the bill's own tables, named in code.
template <class T, class F>
std::vector<T> boqEach(data::DbHandle& db, const char* table, const std::string& sql, const data::Params& params,
                       F of) {
  // Both queries get the same params, so `sql` must take the bill of quantities' id as ?1 and
  // nothing else. The count only sizes the vector; if it is off, push_back still gives the right
  // list.
  std::vector<T> out;
  // A big bill is read into place at once rather than moved as the list grows.
  if (auto n = db.queryOne(std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE boq_id = ?1", params)) {
    out.reserve(static_cast<std::size_t>(n->integer("n")));
  }
  db.queryEach(sql, params, [&](const data::RowCursor& c) { out.push_back(of(c)); });
  return out;
}

template <class T, class F>
std::vector<T> boqRows(data::DbHandle& db, std::string sql, const data::Params& params, F of) {
  std::vector<T> out;
  for (const auto& r : db.query(sql, params)) out.push_back(of(r));
  return out;
}

// The rows hanging off a set of lines, picked out by a subquery over boq_line.
void boqDeleteLineChildren(data::DbHandle& db, const char* lineWhere, const std::string& key) {
  // `lineWhere` is a condition on boq_line written in code, with `key` bound to its ?1: "id = ?1"
  // takes one line, "bill_id = ?1" the lines of a bill. Call this before deleting the lines
  // themselves: once they are gone the subquery finds no ids and the child rows would stay behind.
  const std::string sub = std::string("(SELECT id FROM boq_line WHERE ") + lineWhere + ")";
  db.run("DELETE FROM boq_rate_part WHERE line_id IN " + sub, {key});
  db.run("DELETE FROM boq_dimension WHERE line_id IN " + sub, {key});
  db.run("DELETE FROM boq_tender_rate WHERE line_id IN " + sub, {key});
}

}  // namespace

// Numbers compare as text here; the zeros from nextNumber put BOQ-000010 above BOQ-000009.
std::vector<BoqHeader> BoqService::list(const std::string& businessId) {
  return boqRows<BoqHeader>(db_, std::string(HEADER_COLUMNS) + "WHERE business_id = ?1 ORDER BY number DESC",
                            {businessId}, boqHeaderOf);
}

std::optional<BoqHeader> BoqService::get(const std::string& id) {
  auto r = db_.queryOne(std::string(HEADER_COLUMNS) + "WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return boqHeaderOf(*r);
}

std::vector<BoqBill> BoqService::bills(const std::string& boqId) {
  return boqRows<BoqBill>(db_, std::string(BILL_COLUMNS) + "WHERE boq_id = ?1 ORDER BY sort, number", {boqId},
                          boqBillOf);
}

std::optional<BoqBill> BoqService::bill(const std::string& billId) {
  auto r = db_.queryOne(std::string(BILL_COLUMNS) + "WHERE id = ?1", {billId});
  if (!r) return std::nullopt;
  return boqBillOf(*r);
}

// Lines come grouped by bill, but the groups follow the bill's id and not the order bills() gives,
// so match them by billId.
std::vector<BoqLine> BoqService::lines(const std::string& boqId) {
  return boqEach<BoqLine>(db_, "boq_line", std::string(LINE_COLUMNS) + "WHERE boq_id = ?1 ORDER BY bill_id, sort",
                          {boqId}, boqLineAt);
}

std::optional<BoqLine> BoqService::line(const std::string& lineId) {
  auto r = db_.queryOne(std::string(LINE_COLUMNS) + "WHERE id = ?1", {lineId});
  if (!r) return std::nullopt;
  return boqLineOf(*r);
}

// Takes the highest number in use and adds one. SUBSTR from 5 drops the four characters of "BOQ-",
// and the cast compares the rest as integers: with BOQ-000009 and BOQ-000041 the maximum is 41 and
// the result BOQ-000042. With none yet the maximum is null, read as 0, which gives BOQ-000001.
// Nothing is reserved; the number is taken only once insert() stores it.
std::string BoqService::nextNumber(const std::string& businessId) {
  auto r = db_.queryOne(
      "SELECT MAX(CAST(SUBSTR(number, 5) AS INTEGER)) AS n FROM boq WHERE business_id = ?1 AND number LIKE 'BOQ-%'",
      {businessId});
  const std::int64_t next = (r ? r->optInteger("n").value_or(0) : 0) + 1;
  std::string digits = std::to_string(next);
  // The test is needed because the sizes are unsigned: with seven digits, 6 - 7 would wrap to a
  // huge count. Longer numbers go unpadded.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "BOQ-" + digits;
}

// The version starts at 1 whatever `h` holds, and updated_at and updated_by are not written.
void BoqService::insert(const BoqHeader& h) {
  db_.run(
      "INSERT INTO boq (id, business_id, number, title, section_no, section_title, customer_id, project_id, "
      "currency, status, source_file, notes, created_at, created_by, version) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 1)",
      {h.id, h.businessId, h.number, h.title, h.sectionNo, optionalValue(h.sectionTitle), optionalValue(h.customerId),
       optionalValue(h.projectId), h.currency, h.status, optionalValue(h.sourceFile), optionalValue(h.notes),
       h.createdAt, optionalValue(h.createdBy)});
}

// `h.version` must be the one read with the copy being saved. If two people hold version 4, the
// first save makes it 5; the second finds no row with 4, changes nothing and returns false, as it
// also does for an unknown id. Number, business and source file are not written. `h` keeps its old
// version, so saving again needs a fresh get().
bool BoqService::update(const BoqHeader& h, const OptText& staffId) {
  // The version is compared by the write itself, so two saves from one copy cannot both pass.
  const auto r = db_.run(
      "UPDATE boq SET title = ?2, section_no = ?3, section_title = ?4, customer_id = ?5, project_id = ?6, "
      "currency = ?7, status = ?8, notes = ?9, updated_at = ?10, updated_by = ?11, version = version + 1 "
      "WHERE id = ?1 AND version = ?12",
      {h.id, h.title, h.sectionNo, optionalValue(h.sectionTitle), optionalValue(h.customerId),
       optionalValue(h.projectId), h.currency, h.status, optionalValue(h.notes), data::nowIso(db_),
       optionalValue(staffId), h.version});
  return r.rowsAffected == 1;
}

// Raises the version with no check, so a header copy read before this fails in update(). The
// methods that change bills, lines, parts and dimensions do not call it; that is left to their
// caller.
void BoqService::touch(const std::string& boqId, const OptText& staffId) {
  db_.run("UPDATE boq SET updated_at = ?2, updated_by = ?3, version = version + 1 WHERE id = ?1",
          {boqId, data::nowIso(db_), optionalValue(staffId)});
}

void BoqService::insertBill(const BoqBill& b) {
  db_.run("INSERT INTO boq_bill (id, boq_id, number, title, provisional, sort) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          {b.id, b.boqId, b.number, b.title, boqFlag(b.provisional), b.sort});
}

void BoqService::updateBill(const BoqBill& b) {
  db_.run("UPDATE boq_bill SET number = ?2, title = ?3, provisional = ?4, sort = ?5 WHERE id = ?1",
          {b.id, b.number, b.title, boqFlag(b.provisional), b.sort});
}

void BoqService::deleteBill(const std::string& billId) {
  boqDeleteLineChildren(db_, "bill_id = ?1", billId);
  db_.run("DELETE FROM boq_line WHERE bill_id = ?1", {billId});
  db_.run("DELETE FROM boq_bill WHERE id = ?1", {billId});
}

// Stores each sort as given; openGap() makes room first when a line goes between others.
void BoqService::insertLines(const std::vector<BoqLine>& lines) {
  for (const auto& l : lines) {
    db_.run(
        "INSERT INTO boq_line (id, boq_id, bill_id, sort, kind, text, letter, unit, qty_milli, qty_formula, "
        "rate_minor, rate_from, provisional, tba, pc_of, pc_bp) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
        {l.id, l.boqId, l.billId, l.sort, l.kind, l.text, optionalValue(l.letter), optionalValue(l.unit),
         optionalValue(l.qtyMilli), optionalValue(l.qtyFormula), optionalValue(l.rateMinor), optionalValue(l.rateFrom),
         boqFlag(l.provisional), boqFlag(l.tba), optionalValue(l.pcOf), optionalValue(l.pcBp)});
  }
}

// Overwrites all but the ids and the sort, so pass a complete line: an unset optional clears its
// column. The line keeps its bill and its place.
void BoqService::updateLine(const BoqLine& l) {
  db_.run(
      "UPDATE boq_line SET kind = ?2, text = ?3, letter = ?4, unit = ?5, qty_milli = ?6, qty_formula = ?7, "
      "rate_minor = ?8, rate_from = ?9, provisional = ?10, tba = ?11, pc_of = ?12, pc_bp = ?13 WHERE id = ?1",
      {l.id, l.kind, l.text, optionalValue(l.letter), optionalValue(l.unit), optionalValue(l.qtyMilli),
       optionalValue(l.qtyFormula), optionalValue(l.rateMinor), optionalValue(l.rateFrom), boqFlag(l.provisional),
       boqFlag(l.tba), optionalValue(l.pcOf), optionalValue(l.pcBp)});
}

// Moves the lines from `sort` onwards up by one. With lines at 1, 2 and 3, a gap at 2 leaves them
// at 1, 3 and 4, and a new line can go in at 2. Each call makes room for one line.
void BoqService::openGap(const std::string& billId, std::int64_t sort) {
  db_.run("UPDATE boq_line SET sort = sort + 1 WHERE bill_id = ?1 AND sort >= ?2", {billId, sort});
}

void BoqService::deleteLine(const std::string& lineId) {
  boqDeleteLineChildren(db_, "id = ?1", lineId);
  db_.run("DELETE FROM boq_line WHERE id = ?1", {lineId});
}

// An unset rate clears the column to null. rate_from is left as it was.
void BoqService::setRates(const std::vector<RateSetting>& rates) {
  for (const auto& r : rates) {
    db_.run("UPDATE boq_line SET rate_minor = ?2 WHERE id = ?1", {r.id, optionalValue(r.rateMinor)});
  }
}

bool BoqService::deleteDraft(const std::string& boqId) {
  auto h = get(boqId);
  // The status is read anew from the table, so a caller's old copy cannot get a contract deleted.
  // A missing id also returns false, with nothing touched.
  if (!h || h->status != "draft") return false;
  boqDeleteLineChildren(db_, "boq_id = ?1", boqId);
  // Tender rates hang off both a line and a tender. The call above removed those of these lines;
  // this takes what is left under the tenders, and must run while boq_tender still has the rows
  // its subquery reads.
  db_.run("DELETE FROM boq_tender_rate WHERE tender_id IN (SELECT id FROM boq_tender WHERE boq_id = ?1)", {boqId});
  db_.run("DELETE FROM boq_tender WHERE boq_id = ?1", {boqId});
  db_.run("DELETE FROM boq_revision WHERE boq_id = ?1", {boqId});
  db_.run("DELETE FROM boq_line WHERE boq_id = ?1", {boqId});
  db_.run("DELETE FROM boq_bill WHERE boq_id = ?1", {boqId});
  db_.run("DELETE FROM boq WHERE id = ?1", {boqId});
  return true;
}

// Retired resources are left out here, but resource() and resourceByCode() still find them.
std::vector<BoqResource> BoqService::resources(const std::string& businessId) {
  return boqRows<BoqResource>(
      db_, std::string(RESOURCE_COLUMNS) + "WHERE business_id = ?1 AND active = 1 ORDER BY kind, code", {businessId},
      boqResourceOf);
}

std::optional<BoqResource> BoqService::resource(const std::string& id) {
  auto r = db_.queryOne(std::string(RESOURCE_COLUMNS) + "WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return boqResourceOf(*r);
}

std::optional<BoqResource> BoqService::resourceByCode(const std::string& businessId, const std::string& code) {
  auto r = db_.queryOne(std::string(RESOURCE_COLUMNS) + "WHERE business_id = ?1 AND code = ?2", {businessId, code});
  if (!r) return std::nullopt;
  return boqResourceOf(*r);
}

// Adds or changes by id. The row ends up active whatever `e.active` says, so saving a retired
// resource brings it back. On a change the business stays as stored.
void BoqService::saveResource(const BoqResource& e) {
  db_.run(
      "INSERT INTO boq_resource (id, business_id, code, name, kind, unit, cost_minor, cost_set_on, active) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1) ON CONFLICT (id) DO UPDATE SET code = excluded.code, "
      "name = excluded.name, kind = excluded.kind, unit = excluded.unit, cost_minor = excluded.cost_minor, "
      "cost_set_on = excluded.cost_set_on, active = 1",
      {e.id, e.businessId, e.code, e.name, e.kind, e.unit, e.costMinor, optionalValue(e.costSetOn)});
}

// The row is kept, so rate parts that name it can still look it up by id.
void BoqService::retireResource(const std::string& id) {
  db_.run("UPDATE boq_resource SET active = 0 WHERE id = ?1", {id});
}

std::vector<std::pair<std::string, std::int64_t>> BoqService::resourceUse(const std::string& businessId) {
  // Counts lines, not parts: a resource used twice in one line and once in another gives 2. Parts
  // without a resource are skipped, and an unused resource has no entry rather than a 0.
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const auto& r :
       db_.query("SELECT p.resource_id AS resource_id, COUNT(DISTINCT p.line_id) AS n FROM boq_rate_part p "
                 "JOIN boq b ON b.id = p.boq_id WHERE b.business_id = ?1 AND p.resource_id IS NOT NULL "
                 "GROUP BY p.resource_id",
                 {businessId})) {
    out.emplace_back(r.text("resource_id"), r.integer("n"));
  }
  return out;
}

std::vector<BoqRatePart> BoqService::parts(const std::string& boqId) {
  return boqEach<BoqRatePart>(
      db_, "boq_rate_part", std::string(PART_COLUMNS) + "WHERE boq_id = ?1 ORDER BY line_id, sort", {boqId}, boqPartAt);
}

// The old parts go first, so a part can keep its id without clashing, and an empty list clears the
// line. Rows are stored under the `lineId` given here, not p.lineId, but p.boqId is written as it
// is and must be right, as parts() selects by it.
void BoqService::replaceParts(const std::string& lineId, const std::vector<BoqRatePart>& parts) {
  db_.run("DELETE FROM boq_rate_part WHERE line_id = ?1", {lineId});
  for (const auto& p : parts) {
    db_.run(
        "INSERT INTO boq_rate_part (id, boq_id, line_id, sort, resource_id, description, kind, usage_milli, "
        "cost_minor, markup_bp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        {p.id, p.boqId, lineId, p.sort, optionalValue(p.resourceId), p.description, p.kind, p.usageMilli,
         optionalValue(p.costMinor), optionalValue(p.markupBp)});
  }
}

std::vector<BoqDimension> BoqService::dims(const std::string& boqId) {
  return boqEach<BoqDimension>(
      db_, "boq_dimension", std::string(DIM_COLUMNS) + "WHERE boq_id = ?1 ORDER BY line_id, sort", {boqId}, boqDimAt);
}

void BoqService::replaceDims(const std::string& lineId, const std::vector<BoqDimension>& dims) {
  db_.run("DELETE FROM boq_dimension WHERE line_id = ?1", {lineId});
  for (const auto& d : dims) {
    db_.run(
        "INSERT INTO boq_dimension (id, boq_id, line_id, sort, times_milli, d1_milli, d2_milli, d3_milli, "
        "description, drawing, deduct, allowance_bp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        {d.id, d.boqId, lineId, d.sort, d.timesMilli, optionalValue(d.d1Milli), optionalValue(d.d2Milli),
         optionalValue(d.d3Milli), d.description, optionalValue(d.drawing), boqFlag(d.deduct),
         optionalValue(d.allowanceBp)});
  }
}

// Newest first. content_json is not selected, so content stays unset.
std::vector<BoqRevision> BoqService::revisions(const std::string& boqId) {
  return boqRows<BoqRevision>(db_,
                              "SELECT id, boq_id, number, label, taken_at, taken_by, total_minor FROM boq_revision "
                              "WHERE boq_id = ?1 ORDER BY number DESC",
                              {boqId}, boqRevisionOf);
}

std::optional<BoqRevision> BoqService::revision(const std::string& revisionId) {
  auto r = db_.queryOne(
      "SELECT id, boq_id, number, label, taken_at, taken_by, total_minor, content_json FROM boq_revision "
      "WHERE id = ?1",
      {revisionId});
  if (!r) return std::nullopt;
  BoqRevision v = boqRevisionOf(*r);
  // The false turns off exceptions: text that is not JSON comes back as discarded and is read as
  // an empty object. The revision then has a default header and empty lists, while its number,
  // label and total still come from their own columns.
  const auto parsed = nlohmann::json::parse(r->text("content_json"), nullptr, false);
  v.content = boqDataFromJson(parsed.is_discarded() ? nlohmann::json::object() : parsed);
  return v;
}

std::int64_t BoqService::nextRevisionNumber(const std::string& boqId) {
  // Numbering runs per bill of quantities. With no revision yet the maximum is null, read as 0, so
  // the first is 1.
  auto r = db_.queryOne("SELECT MAX(number) AS n FROM boq_revision WHERE boq_id = ?1", {boqId});
  return (r ? r->optInteger("n").value_or(0) : 0) + 1;
}

void BoqService::insertRevision(const BoqRevision& v) {
  // Unset content is stored as {}, which revision() reads back as an empty BoqData and not as
  // unset. dump() throws on text that is not valid UTF-8, and does so before anything is written.
  const std::string content = v.content ? toJson(*v.content).dump() : std::string("{}");
  db_.run(
      "INSERT INTO boq_revision (id, boq_id, number, label, taken_at, taken_by, total_minor, content_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      {v.id, v.boqId, v.number, v.label, v.takenAt, optionalValue(v.takenBy), v.totalMinor, content});
}

}  // namespace kestro::contracting
