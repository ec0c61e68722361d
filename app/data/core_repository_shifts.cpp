// Shifts: opening, closing with Z totals, and the figures a close works from.
#include <nlohmann/json.hpp>

#include <map>
#include <stdexcept>

#include "app/data/core_repository.h"
#include "app/data/core_repository_support.h"

namespace kestro::data {

using namespace repo;

namespace {

// Turns a full shift_report row into a ShiftRow, so callers select every column. The columns
// written at closing are read as optionals because an open shift has no values there; the id,
// till, staff, opening time and float are set by openShift and read as required.
ShiftRow readShift(const Row& r) {
  ShiftRow s;
  s.id = r.text("id");
  s.tillId = r.text("till_id");
  s.staffId = r.text("staff_id");
  s.openedAt = r.text("opened_at");
  s.closedAt = r.optText("closed_at");
  s.openingFloat = r.integer("opening_float");
  s.cashCounted = r.optInteger("cash_counted");
  s.expectedCash = r.optInteger("expected_cash");
  s.variance = r.optInteger("variance");
  s.closedBy = r.optText("closed_by");
  s.varianceApprovedBy = r.optText("variance_approved_by");
  s.zSalesCount = r.optInteger("z_sales_count");
  s.zGrossTotal = r.optInteger("z_gross_total");
  s.zVatTotal = r.optInteger("z_vat_total");
  s.zCashSales = r.optInteger("z_cash_sales");
  s.zDetailJson = r.optText("z_detail_json");
  return s;
}

// The stored detail as an object; anything unreadable or not an object counts as {}.
nlohmann::json detailObject(const std::optional<std::string>& text) {
  // Returning an object in every fallback case matters to noteOnShiftZ, which then assigns by key:
  // a string key on a JSON array or number would throw.
  if (!text || text->empty()) return nlohmann::json::object();
  // The false argument makes the parser return a discarded value instead of throwing on bad text.
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

}  // namespace

// Inserts only the opening columns. A shift counts as open for as long as closed_at is NULL, which
// is the test the other methods here use. This method does not itself look for a shift already
// open on the till.
void CoreRepository::openShift(const ShiftToOpen& s) {
  db_.run(
      "INSERT INTO shift_report (id, till_id, staff_id, opened_at, opening_float) VALUES (?1, ?2, ?3, ?4, ?5)",
      {s.id, s.tillId, s.staffId, instant(s.openedAt), s.openingFloat});
}

// Gives the till's most recently opened shift that is still open, or nullopt. If several are open
// the latest opened_at wins, and rowid settles a tie between equal times in favour of the later
// insert.
std::optional<ShiftRow> CoreRepository::openShiftFor(const std::string& tillId) {
  auto row = db_.queryOne(
      "SELECT * FROM shift_report WHERE till_id = ?1 AND closed_at IS NULL "
      "ORDER BY opened_at DESC, rowid DESC LIMIT 1",
      {tillId});
  if (!row) return std::nullopt;
  return readShift(*row);
}

// Same choice as openShiftFor, narrowed to one staff member, so it can find a shift that a
// colleague's newer one on the same till would hide there.
std::optional<ShiftRow> CoreRepository::openShiftOf(const std::string& tillId, const std::string& staffId) {
  auto row = db_.queryOne(
      "SELECT * FROM shift_report WHERE till_id = ?1 AND staff_id = ?2 AND closed_at IS NULL "
      "ORDER BY opened_at DESC, rowid DESC LIMIT 1",
      {tillId, staffId});
  if (!row) return std::nullopt;
  return readShift(*row);
}

// Lists every open shift on the till, oldest first, the reverse of the order openShiftFor picks
// from. The LEFT JOIN keeps a shift whose staff row is missing, and it is then shown as
// 'Somebody'.
std::vector<OpenShiftOnTill> CoreRepository::openShiftsOnTill(const std::string& tillId) {
  std::vector<OpenShiftOnTill> out;
  for (const auto& r : db_.query(
           "SELECT sh.id AS id, COALESCE(st.name, 'Somebody') AS staff_name FROM shift_report sh "
           "LEFT JOIN staff st ON st.id = sh.staff_id WHERE sh.till_id = ?1 AND sh.closed_at IS NULL "
           "ORDER BY sh.opened_at, sh.rowid",
           {tillId})) {
    out.push_back({r.text("id"), r.text("staff_name")});
  }
  return out;
}

// Stores the count, the variance and the Z figures in one UPDATE, so a shift is never closed with
// only some of them. Returns false, changing nothing, when the id is unknown or the shift is
// already closed. The totals are taken from the caller as given; they are not recomputed here.
bool CoreRepository::closeShiftWithZ(const ShiftClose& c) {
  auto open = db_.queryOne("SELECT id FROM shift_report WHERE id = ?1 AND closed_at IS NULL", {c.id});
  if (!open) return false;
  // The detail is normalised before storing, so the column receives a JSON object even when the
  // caller passed nothing usable. It replaces the whole column rather than merging with what is
  // there.
  std::string detail = detailObject(c.z.detailJson).dump();
  // Still conditional on the shift being open: of two closes at once only one is stored.
  auto result = db_.run(
      "UPDATE shift_report SET closed_at = ?2, cash_counted = ?3, expected_cash = ?4, variance = ?5, "
      "closed_by = ?6, variance_approved_by = ?7, z_sales_count = ?8, z_gross_total = ?9, "
      "z_vat_total = ?10, z_cash_sales = ?11, z_detail_json = ?12 WHERE id = ?1 AND closed_at IS NULL",
      {c.id, instant(c.closedAt), c.cashCounted, c.expectedCash, c.cashCounted - c.expectedCash,
       text(c.closedBy), text(c.varianceApprovedBy), c.z.salesCount, c.z.grossTotal, c.z.vatTotal,
       c.z.cashSales, detail});
  return result.rowsAffected == 1;
}

// Adds one key to the shift's stored Z detail, replacing any earlier value under that key and
// leaving the others alone. It works on open and closed shifts alike. The value must be JSON text,
// so a plain word has to arrive with its quotes.
void CoreRepository::noteOnShiftZ(const std::string& shiftId, const std::string& key,
                                  const std::string& jsonValue) {
  auto value = nlohmann::json::parse(jsonValue, nullptr, false);
  if (value.is_discarded()) throw std::invalid_argument("A shift note must be a JSON value.");
  // The read and the write share a transaction because the whole object is written back; otherwise
  // a note saved between the two would be lost.
  db_.transaction([&](DbHandle& db) {
    auto row = db.queryOne("SELECT z_detail_json FROM shift_report WHERE id = ?1", {shiftId});
    // A note that goes nowhere must not pass for one that was kept.
    if (!row) throw std::invalid_argument("That shift is not on record, so the note was not saved.");
    auto detail = detailObject(row->optText("z_detail_json"));
    detail[key] = value;
    db.run("UPDATE shift_report SET z_detail_json = ?2 WHERE id = ?1", {shiftId, detail.dump()});
  });
}

// Newest closed shifts first, optionally limited to a till, a staff member or both. The names come
// through LEFT JOINs, so a shift without an approver, for example, is still listed.
std::vector<ClosedShift> CoreRepository::closedShifts(const ClosedShiftsFilter& f) {
  std::string sql =
      "SELECT sh.*, t.device_label AS till_label, st.name AS staff_name, cb.name AS closed_by_name, "
      "ab.name AS approved_by_name FROM shift_report sh LEFT JOIN till t ON t.id = sh.till_id "
      "LEFT JOIN staff st ON st.id = sh.staff_id LEFT JOIN staff cb ON cb.id = sh.closed_by "
      "LEFT JOIN staff ab ON ab.id = sh.variance_approved_by WHERE sh.closed_at IS NOT NULL";
  Params params;
  if (f.tillId) {
    // Each value is pushed before its placeholder is built, so params.size() is its 1-based
    // number. With both filters the till is ?1, the staff member ?2 and the limit ?3; with staff
    // alone they are ?1 and ?2. Values are bound, never pasted into the SQL.
    params.push_back(*f.tillId);
    sql += " AND sh.till_id = ?" + std::to_string(params.size());
  }
  if (f.staffId) {
    params.push_back(*f.staffId);
    sql += " AND sh.staff_id = ?" + std::to_string(params.size());
  }
  // SQLite treats a negative LIMIT as no limit, so a negative value is raised to 0 and returns no
  // rows.
  params.push_back(std::max<std::int64_t>(f.limit, 0));
  sql += " ORDER BY sh.closed_at DESC, sh.rowid DESC LIMIT ?" + std::to_string(params.size());

  std::vector<ClosedShift> out;
  for (const auto& r : db_.query(sql, params)) {
    ClosedShift c;
    c.id = r.text("id");
    c.tillId = r.text("till_id");
    c.tillLabel = r.text("till_label");
    c.staffId = r.text("staff_id");
    c.staffName = r.text("staff_name");
    c.openedAt = r.text("opened_at");
    c.closedAt = r.optText("closed_at");
    c.closedByName = r.optText("closed_by_name");
    c.approvedByName = r.optText("approved_by_name");
    c.openingFloat = r.optInteger("opening_float").value_or(0);
    c.cashCounted = r.optInteger("cash_counted");
    c.expectedCash = r.optInteger("expected_cash");
    c.variance = r.optInteger("variance");
    // z_sales_count stands for the whole set: closeShiftWithZ writes the Z columns together, so
    // when it is present the others are read as required. Without it c.z is left untouched.
    if (!r.isNull("z_sales_count")) {
      c.z = ZTotals{r.integer("z_sales_count"), r.integer("z_gross_total"), r.integer("z_vat_total"),
                    r.integer("z_cash_sales"), detailObject(r.optText("z_detail_json")).dump()};
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Completed totals per currency, since amounts in different currencies cannot be added. Rows with
// an original_sale_id are left out of the count but stay in the sums: a sale of 1000 and a linked
// completed row of 200 give n = 1 and gross = 1200.
std::vector<ShiftSummary> CoreRepository::shiftSummary(const std::string& shiftId) {
  std::vector<ShiftSummary> out;
  for (const auto& r : db_.query(
           "SELECT currency, COUNT(CASE WHEN original_sale_id IS NULL THEN 1 END) AS n, SUM(grand_total) AS gross, "
           "SUM(vat_total) AS vat FROM sale "
           "WHERE shift_id = ?1 AND status = 'completed' GROUP BY currency ORDER BY currency",
           {shiftId})) {
    out.push_back({r.text("currency"), r.integer("n"), r.integer("gross"), r.integer("vat")});
  }
  return out;
}

// Breaks the shift down by currency and staff member, ordered by each group's first sale. Status
// and original_sale_id together decide which figures a row feeds. Debit notes are already inside
// gross, so adding debitTotal to it would count them twice. Refund totals are negated, so a refund
// stored as -500 is reported as 500.
std::vector<ShiftActivity> CoreRepository::shiftActivity(const std::string& shiftId) {
  std::vector<ShiftActivity> out;
  for (const auto& r : db_.query(
           "SELECT COALESCE(s.currency, '') AS currency, COALESCE(s.staff_id, '') AS staff_id, "
           "COALESCE(st.name, 'Somebody') AS staff_name, "
           "COUNT(CASE WHEN s.status = 'completed' AND s.original_sale_id IS NULL THEN 1 END) AS sales, "
           "COALESCE(SUM(CASE WHEN s.status = 'completed' THEN s.grand_total END), 0) AS gross, "
           "COUNT(CASE WHEN s.status = 'completed' AND s.original_sale_id IS NOT NULL THEN 1 END) AS debits, "
           "COALESCE(SUM(CASE WHEN s.status = 'completed' AND s.original_sale_id IS NOT NULL THEN s.grand_total END), 0) "
           "AS debit_total, "
           "COUNT(CASE WHEN s.status = 'refunded' AND s.original_sale_id IS NOT NULL THEN 1 END) AS refunds, "
           "COALESCE(SUM(CASE WHEN s.status = 'refunded' AND s.original_sale_id IS NOT NULL THEN -s.grand_total END), 0) "
           "AS refund_total, "
           "COUNT(CASE WHEN s.status = 'voided' AND s.original_sale_id IS NULL THEN 1 END) AS voids, "
           "COALESCE(SUM(CASE WHEN s.status = 'voided' AND s.original_sale_id IS NULL THEN s.grand_total END), 0) "
           "AS void_total "
           "FROM sale s LEFT JOIN staff st ON st.id = s.staff_id WHERE s.shift_id = ?1 "
           "GROUP BY s.currency, s.staff_id ORDER BY MIN(s.timestamp), MIN(s.rowid)",
           {shiftId})) {
    ShiftActivity a;
    a.currency = r.text("currency");
    a.staffId = r.text("staff_id");
    a.staffName = r.text("staff_name");
    a.sales = r.integer("sales");
    a.gross = r.integer("gross");
    a.debitNotes = r.integer("debits");
    a.debitTotal = r.integer("debit_total");
    a.refunds = r.integer("refunds");
    a.refundTotal = r.integer("refund_total");
    a.voids = r.integer("voids");
    a.voidTotal = r.integer("void_total");
    out.push_back(std::move(a));
  }
  return out;
}

// Collects one entry per completed sale, with its cash and its total payments, and leaves the sum
// per currency to cashRetained. amount_base is preferred over amount so that payments can be set
// against the sale's grand_total. The LEFT JOIN keeps sales with no payment, at zero.
std::vector<CurrencyAmount> CoreRepository::shiftCashSales(const std::string& shiftId) {
  std::vector<SaleCash> sales;
  for (const auto& r : db_.query(
           "SELECT s.currency AS currency, s.grand_total AS grand_total, "
           "COALESCE(SUM(CASE WHEN p.method = 'cash' THEN COALESCE(p.amount_base, p.amount) END), 0) AS cash, "
           "COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) AS paid "
           "FROM sale s LEFT JOIN payment p ON p.sale_id = s.id "
           "WHERE s.shift_id = ?1 AND s.status = 'completed' GROUP BY s.id",
           {shiftId})) {
    sales.push_back({r.text("currency"), r.integer("grand_total"), r.integer("cash"), r.integer("paid")});
  }
  return cashRetained(sales);
}

// Requires the shift to be open and on the given till; a closed shift, or one from another till,
// gives nullopt just as an unknown id does.
std::optional<ShiftRow> CoreRepository::openShiftById(const std::string& shiftId, const std::string& tillId) {
  auto row = db_.queryOne("SELECT * FROM shift_report WHERE id = ?1 AND till_id = ?2 AND closed_at IS NULL",
                          {shiftId, tillId});
  if (!row) return std::nullopt;
  return readShift(*row);
}

// Builds the drawer movements per currency from three queries: cash taken, change given and cash
// refunded. Cash is grouped by the payment's currency but change by the sale's. A 1500 GBP sale
// paid with 2000 EUR in cash, amount_base 1700, gives cashTaken 2000 under EUR and changeGiven 200
// under GBP.
std::vector<DrawerCash> CoreRepository::shiftDrawerCash(const std::string& shiftId) {
  std::map<std::string, DrawerCash> by;
  // Creates the currency's record on first use, so the queries can meet a currency in any order
  // and still add to the same record.
  auto entry = [&](const std::string& currency) -> DrawerCash& {
    auto& d = by[currency];
    d.currency = currency;
    return d;
  };
  for (const auto& r : db_.query(
           "SELECT p.currency AS currency, COALESCE(SUM(p.amount), 0) AS n FROM payment p JOIN sale s ON s.id = "
           "p.sale_id WHERE s.shift_id = ?1 AND s.status = 'completed' AND p.method = 'cash' GROUP BY p.currency",
           {shiftId})) {
    entry(r.text("currency")).cashTaken += r.integer("n");
  }
  // The inner query totals payments per sale before comparing. Doing it per currency would let one
  // underpaid sale cancel another's change.
  for (const auto& r : db_.query(
           "SELECT currency, SUM(CASE WHEN paid > grand_total THEN paid - grand_total ELSE 0 END) AS n FROM ("
           "SELECT s.currency AS currency, s.grand_total AS grand_total, "
           "COALESCE(SUM(COALESCE(p.amount_base, p.amount)), 0) AS paid FROM sale s LEFT JOIN payment p ON "
           "p.sale_id = s.id WHERE s.shift_id = ?1 AND s.status = 'completed' GROUP BY s.id) GROUP BY currency",
           {shiftId})) {
    // Skipping zero keeps out a currency that had sales but no cash movement.
    if (r.integer("n") != 0) entry(r.text("currency")).changeGiven += r.integer("n");
  }
  // Refund payments are negated here, so an amount stored as -300 adds 300 to cashRefunded.
  for (const auto& r : db_.query(
           "SELECT p.currency AS currency, COALESCE(SUM(-p.amount), 0) AS n FROM payment p JOIN sale s ON s.id = "
           "p.sale_id WHERE s.shift_id = ?1 AND s.status = 'refunded' AND p.method = 'cash' GROUP BY p.currency",
           {shiftId})) {
    entry(r.text("currency")).cashRefunded += r.integer("n");
  }
  std::vector<DrawerCash> out;
  // The map is ordered by key, so the result comes out sorted by currency code.
  for (auto& [currency, d] : by) out.push_back(d);
  return out;
}

}  // namespace kestro::data
