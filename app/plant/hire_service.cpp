// The hire service's SQL for the charges: meter readings, hire terms, and what one dispatch note's
// charges are worked from.
#include "app/plant/charges.h"

namespace kestro::plant {

namespace {

using data::Row;
using data::Value;

// An absent optional is bound as SQL NULL rather than as empty text, so reading the column back
// with optText gives no value again instead of a blank one.
Value orNull(const OptText& v) { return v ? Value(*v) : data::null(); }

// Works on any row that carries the columns of READING_COLUMNS under those names. A NULL in a
// plain field becomes blank or 0, while notes, from_phone and phone_ref stay absent. Hours are
// held in tenths as whole numbers, so 123.4 hours is 1234.
MeterReading readReading(const Row& r) {
  MeterReading m;
  m.id = r.text("id");
  m.businessId = r.optText("business_id").value_or("");
  m.equipmentId = r.optText("equipment_id").value_or("");
  m.dispatchLineId = r.optText("dispatch_line_id").value_or("");
  m.readAt = r.optText("read_at").value_or("");
  m.hoursTenths = r.optInteger("hours_tenths").value_or(0);
  m.notes = r.optText("notes");
  m.fromPhone = r.optText("from_phone");
  m.phoneRef = r.optText("phone_ref");
  return m;
}

// Shared by invoices() and noteData(), which both hand their rows to readInvoice, so a field added
// there needs its column here too. The names carry no table alias: in a join with
// hire_invoice_line, which also has id and kind, they would be ambiguous.
constexpr const char* INVOICE_COLUMNS =
    "id, business_id, dispatch_id, number, kind, to_at, sale_id, net_minor, vat_minor, entry_id";

// sale_id and entry_id stay optional so that an invoice without them can be told from one that has
// them; the other columns fall back to blank or 0.
HireInvoiceRow readInvoice(const Row& r) {
  HireInvoiceRow i;
  i.id = r.text("id");
  i.dispatchId = r.optText("dispatch_id").value_or("");
  i.number = r.optInteger("number").value_or(0);
  i.kind = r.optText("kind").value_or("");
  i.toAt = r.optText("to_at").value_or("");
  i.saleId = r.optText("sale_id");
  i.netMinor = r.optInteger("net_minor").value_or(0);
  i.vatMinor = r.optInteger("vat_minor").value_or(0);
  i.entryId = r.optText("entry_id");
  i.businessId = r.optText("business_id").value_or("");
  return i;
}

// The values are placed by position, so they must follow the order in which HireInvoiceLineRow
// declares its fields. The first five are all text, and swapping two of them would still compile.
// hire_to_date_minor stays optional because a line without that figure differs from one whose
// figure is 0.
HireInvoiceLineRow readInvoiceLine(const Row& r) {
  return {r.text("id"), r.optText("invoice_id").value_or(""), r.optText("kind").value_or(""),
          r.optText("source_id").value_or(""), r.optText("description").value_or(""),
          r.optInteger("amount_minor").value_or(0), r.optInteger("hire_to_date_minor")};
}

// noteData() joins readings to dispatch_line, where a bare id would be ambiguous, so it spells out
// this same list with an alias. Change both together, since readReading serves both.
constexpr const char* READING_COLUMNS =
    "id, business_id, equipment_id, dispatch_line_id, read_at, hours_tenths, notes, from_phone, phone_ref";

}  // namespace

// The pointer is borrowed from the shared one in the equipment list: use it only while something
// still holds that item. It is null when the id is not in the list.
const Equipment* HireNoteData::item(const std::string& equipmentId) const { return sharedItem(equipmentId).get(); }

// A plain search through the note's items. The result shares ownership, so a caller can keep the
// item after this HireNoteData is gone.
std::shared_ptr<const Equipment> HireNoteData::sharedItem(const std::string& equipmentId) const {
  for (const auto& e : equipment) {
    if (e->id == equipmentId) return e;
  }
  return nullptr;
}

// Oldest reading first. Readings taken at the same time fall back to when they were entered and
// then to the id, so the order is the same on each call.
std::vector<MeterReading> HireService::readings(const std::string& businessId) {
  std::vector<MeterReading> out;
  for (const Row& r : db_.query(std::string("SELECT ") + READING_COLUMNS +
                                    " FROM equipment_reading WHERE business_id = ?1 ORDER BY read_at, created_at, id",
                                {businessId})) {
    out.push_back(readReading(r));
  }
  return out;
}

// The time of entry is taken here and the staff member comes from the argument, as neither is read
// from the MeterReading. An empty dispatchLineId is stored as empty text, not as NULL.
void HireService::insertReading(const MeterReading& r, const OptText& staffId) {
  db_.run(
      "INSERT INTO equipment_reading (id, business_id, equipment_id, dispatch_line_id, read_at, hours_tenths, notes, "
      "created_at, created_by, from_phone, phone_ref) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      {r.id, r.businessId, r.equipmentId, r.dispatchLineId, r.readAt, r.hoursTenths, orNull(r.notes),
       data::nowIso(db_), orNull(staffId), orNull(r.fromPhone), orNull(r.phoneRef)});
}

// One query for the whole business, for callers that go through many customers. A customer with no
// terms row and one whose flag is 0 are both simply missing from the set.
std::set<std::string> HireService::sundaysFree(const std::string& businessId) {
  std::set<std::string> out;
  for (const Row& r : db_.query("SELECT customer_id FROM hire_terms WHERE business_id = ?1 AND sundays_free = 1",
                                {businessId})) {
    out.insert(r.text("customer_id"));
  }
  return out;
}

// The customer id alone is enough, because saveTerms keeps one row for each customer. No row and a
// flag of 0 both answer false.
bool HireService::hasSundaysFree(const std::string& customerId) {
  return db_.queryOne("SELECT 1 AS one FROM hire_terms WHERE customer_id = ?1 AND sundays_free = 1", {customerId})
      .has_value();
}

// Inserts the customer's first terms or overwrites the row already there, which relies on
// customer_id being unique in the table. Turning the flag off stores 0 and keeps the row.
void HireService::saveTerms(const std::string& businessId, const std::string& customerId, bool free) {
  db_.run(
      "INSERT INTO hire_terms (customer_id, business_id, sundays_free, updated_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (customer_id) DO UPDATE SET business_id = excluded.business_id, "
      "sundays_free = excluded.sundays_free, updated_at = excluded.updated_at",
      {customerId, businessId, static_cast<std::int64_t>(free ? 1 : 0), data::nowIso(db_)});
}

// Gathers one note with its lines, items, returns, losses, invoices and readings. An unknown note
// and a note of another business both give nullopt. That check must stay ahead of the queries
// below, since most of them filter by the dispatch id alone.
std::optional<HireNoteData> HireService::noteData(const std::string& businessId, const std::string& dispatchId) {
  EquipmentService svc(db_);
  auto note = svc.dispatch(dispatchId);
  if (!note || note->businessId != businessId) return std::nullopt;
  HireNoteData d;
  d.note = std::move(*note);
  for (const Row& r : db_.query("SELECT id, dispatch_id, equipment_id, sort, qty, hours_out_tenths, fuel, condition "
                                "FROM dispatch_line WHERE dispatch_id = ?1 ORDER BY sort, id",
                                {dispatchId})) {
    DispatchLine l;
    l.id = r.text("id");
    l.dispatchId = r.text("dispatch_id");
    l.equipmentId = r.optText("equipment_id").value_or("");
    l.sort = r.optInteger("sort").value_or(1);
    l.qty = r.optInteger("qty").value_or(0);
    // Left absent when NULL, so that a line with no hours noted is not taken for a meter standing
    // at 0.
    l.hoursOutTenths = r.optInteger("hours_out_tenths");
    l.fuel = r.optText("fuel");
    l.condition = r.optText("condition");
    // Lines that share an item load it once: three lines over two items give two entries. An id
    // that finds no item adds nothing, yet its line is still kept, so item() can return null for a
    // line of this note.
    if (!d.item(l.equipmentId)) {
      if (auto e = svc.get(l.equipmentId)) d.equipment.push_back(std::make_shared<const Equipment>(std::move(*e)));
    }
    d.lines.push_back(std::move(l));
  }
  // One note's returns only, so working out every hire of a yard reads each return once.
  for (const Row& r : db_.query("SELECT id, business_id, number, dispatch_id, back_at, transport_minor FROM return_note "
                                "WHERE dispatch_id = ?1 AND business_id = ?2 ORDER BY back_at, number",
                                {dispatchId, businessId})) {
    ReturnNote rn;
    rn.id = r.text("id");
    rn.businessId = r.optText("business_id").value_or("");
    rn.number = r.optText("number").value_or("");
    rn.dispatchId = r.text("dispatch_id");
    rn.backAt = r.optText("back_at").value_or("");
    rn.transportMinor = r.optInteger("transport_minor").value_or(0);
    d.returns.push_back(std::move(rn));
  }
  // Runs after the returns are loaded and goes through them in their order, so the lines come out
  // grouped by return, earliest back first.
  for (const ReturnNote& rn : d.returns) {
    for (ReturnLine& l : svc.returnLines(rn.id)) d.returnLines.push_back(std::move(l));
  }
  for (const Row& r : db_.query("SELECT x.id, x.equipment_id, x.dispatch_line_id, x.qty, x.on_date, x.reason "
                                "FROM equipment_loss x JOIN dispatch_line l ON l.id = x.dispatch_line_id "
                                "WHERE l.dispatch_id = ?1 ORDER BY x.on_date, x.id",
                                {dispatchId})) {
    EquipmentLoss x;
    x.id = r.text("id");
    x.equipmentId = r.optText("equipment_id").value_or("");
    x.dispatchLineId = r.optText("dispatch_line_id").value_or("");
    x.qty = r.optInteger("qty").value_or(0);
    x.onDate = r.optText("on_date").value_or("");
    x.reason = r.optText("reason");
    // The query does not select the business; the check on the note at the top has already settled
    // which one it is.
    x.businessId = businessId;
    d.losses.push_back(std::move(x));
  }
  for (const Row& r : db_.query(std::string("SELECT ") + INVOICE_COLUMNS +
                                    " FROM hire_invoice WHERE dispatch_id = ?1 ORDER BY to_at, number",
                                {dispatchId})) {
    // These are ordered by to_at and then number, but the invoice lines below by number first, so
    // pair the two lists by invoiceId and not by position.
    d.invoices.push_back(readInvoice(r));
  }
  for (const Row& r : db_.query("SELECT l.id, l.invoice_id, l.kind, l.source_id, l.description, l.amount_minor, "
                                "l.hire_to_date_minor FROM hire_invoice_line l JOIN hire_invoice i ON i.id = "
                                "l.invoice_id WHERE i.dispatch_id = ?1 ORDER BY i.number, l.rowid",
                                {dispatchId})) {
    // Within an invoice rowid keeps the lines in the order insertInvoice wrote them.
    d.invoiceLines.push_back(readInvoiceLine(r));
  }
  for (const Row& r : db_.query(std::string("SELECT r.id, r.business_id, r.equipment_id, r.dispatch_line_id, "
                                            "r.read_at, r.hours_tenths, r.notes, r.from_phone, r.phone_ref ") +
                                    "FROM equipment_reading r JOIN dispatch_line l ON l.id = r.dispatch_line_id "
                                    "WHERE l.dispatch_id = ?1 ORDER BY r.read_at, r.created_at, r.id",
                                {dispatchId})) {
    // The join leaves out readings not tied to a line of this note, such as those taken between
    // hires.
    d.readings.push_back(readReading(r));
  }
  return d;
}

std::vector<HireInvoiceRow> HireService::invoices(const std::string& businessId) {
  std::vector<HireInvoiceRow> out;
  for (const Row& r : db_.query(std::string("SELECT ") + INVOICE_COLUMNS +
                                    " FROM hire_invoice WHERE business_id = ?1 ORDER BY to_at, number",
                                {businessId})) {
    out.push_back(readInvoice(r));
  }
  return out;
}

// Lines carry no business of their own, so the join to their invoice supplies the filter. They
// come grouped by note, then by invoice number.
std::vector<HireInvoiceLineRow> HireService::invoiceLines(const std::string& businessId) {
  std::vector<HireInvoiceLineRow> out;
  for (const Row& r : db_.query("SELECT l.id, l.invoice_id, l.kind, l.source_id, l.description, l.amount_minor, "
                                "l.hire_to_date_minor FROM hire_invoice_line l JOIN hire_invoice i ON i.id = "
                                "l.invoice_id WHERE i.business_id = ?1 ORDER BY i.dispatch_id, i.number, l.rowid",
                                {businessId})) {
    out.push_back(readInvoiceLine(r));
  }
  return out;
}

// Writes the invoice before its lines, which refer to it. It opens no transaction of its own, so
// the rows stand or fall together only when the caller runs it inside one.
void HireService::insertInvoice(const HireInvoiceRow& i, const std::vector<HireInvoiceLineRow>& lines,
                                const OptText& staffId) {
  db_.run(
      "INSERT INTO hire_invoice (id, business_id, dispatch_id, number, kind, to_at, sale_id, net_minor, vat_minor, "
      "entry_id, created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      {i.id, i.businessId, i.dispatchId, i.number, i.kind, i.toAt,
       orNull(i.saleId), i.netMinor, i.vatMinor, orNull(i.entryId), data::nowIso(db_), orNull(staffId)});
  for (const HireInvoiceLineRow& l : lines) {
    // The link comes from the invoice being saved; the invoiceId in the line itself is not used.
    db_.run(
        "INSERT INTO hire_invoice_line (id, invoice_id, kind, source_id, description, amount_minor, "
        "hire_to_date_minor) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        {l.id, i.id, l.kind, l.sourceId, l.description, l.amountMinor,
         l.hireToDateMinor ? Value(*l.hireToDateMinor) : data::null()});
  }
}

}  // namespace kestro::plant
