/*
 * Stores a restaurant's tables, orders, order lines and payments, and works out what is still to
 * be paid on an order. The service methods run SQL directly and turn rows into records through the
 * shared mappers in `order_rows`; none opens a transaction, so steps that must land together need
 * one around them. Paying and voiding only raise counters on a line, and the functions in the
 * second half subtract those counters from the quantity ordered. Those functions touch no
 * database: they work on lines already loaded, so the lines must be read again after a payment or
 * void.
 */
#include "app/restaurant/orders.h"

#include <map>

#include <nlohmann/json.hpp>

#include "app/data/quantity.h"
#include "app/data/rounding.h"
#include "base/clock.h"

namespace kestro::restaurant {

namespace order_rows {

using data::optionalValue;

// Makes an empty text column read the same as NULL, so callers have a single "not set" case to
// test.
std::optional<std::string> filled(const data::Row& r, std::string_view column) {
  auto v = r.optText(column);
  if (v && v->empty()) v.reset();
  return v;
}

// NULL in the later columns falls back to a working table: position 0 and switched on.
DiningTable tableFrom(const data::Row& r) {
  DiningTable t;
  t.id = r.text("id");
  t.businessId = r.text("business_id");
  t.name = r.text("name");
  t.area = filled(r, "area");
  t.seats = r.integer("seats");
  t.sort = r.optInteger("sort").value_or(0);
  t.active = r.optInteger("active").value_or(1) != 0;
  return t;
}

TableOrder orderFrom(const data::Row& r) {
  TableOrder o;
  o.id = r.text("id");
  o.businessId = r.text("business_id");
  o.branchId = r.text("branch_id");
  o.number = r.integer("number");
  o.tableId = filled(r, "table_id");
  // Anything but "takeaway" reads as "table", so the rest of the program meets only these two
  // kinds.
  o.kind = r.text("kind") == "takeaway" ? "takeaway" : "table";
  o.label = filled(r, "label");
  o.covers = r.integer("covers");
  o.waiterId = filled(r, "waiter_id");
  o.status = r.text("status");
  o.openedAt = r.text("opened_at");
  o.openedBy = filled(r, "opened_by");
  o.closedAt = filled(r, "closed_at");
  // A NULL version reads as 1, matching the COALESCE in updateOrder, which takes such a row to 2.
  o.version = r.optInteger("version").value_or(1);
  return o;
}

// Parses with exceptions turned off, so broken JSON gives a value that is not an array and ends as
// an empty list. Entries that are not strings are skipped: ["a", 3, "b"] yields a and b.
std::vector<std::string> optionsOf(const std::string& text) {
  std::vector<std::string> out;
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& v : parsed) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// A line with NULL counters counts as nothing paid and nothing voided, which keeps the owed sum
// right.
OrderLine lineFrom(const data::Row& r) {
  OrderLine l;
  l.id = r.text("id");
  l.orderId = r.text("order_id");
  l.productId = r.text("product_id");
  l.options = optionsOf(r.optText("options_json").value_or("[]"));
  l.choiceNote = filled(r, "choice_note");
  l.unitPrice = r.integer("unit_price");
  l.qtyMilli = r.integer("qty_milli");
  l.paidMilli = r.optInteger("paid_milli").value_or(0);
  l.voidMilli = r.optInteger("void_milli").value_or(0);
  l.kitchenNote = filled(r, "kitchen_note");
  l.sentAt = filled(r, "sent_at");
  l.sentBy = filled(r, "sent_by");
  l.voidReason = filled(r, "void_reason");
  l.addedAt = r.text("added_at");
  l.addedBy = filled(r, "added_by");
  l.sort = r.optInteger("sort").value_or(0);
  return l;
}

// Each list has to name every column its mapper reads; a field added to a mapper needs its column
// added here too.
constexpr const char* TABLE_COLUMNS = "id, business_id, name, area, seats, sort, active";
constexpr const char* ORDER_COLUMNS =
    "id, business_id, branch_id, number, table_id, kind, label, covers, waiter_id, status, opened_at, opened_by, "
    "closed_at, version";
// Carries the `l.` prefix because linesOfOpenOrders joins table_order, which has an `id` of its
// own. Every query using this list must therefore alias order_line as `l`.
constexpr const char* LINE_COLUMNS =
    "l.id, l.order_id, l.product_id, l.options_json, l.choice_note, l.unit_price, l.qty_milli, l.paid_milli, "
    "l.void_milli, l.kitchen_note, l.sent_at, l.sent_by, l.void_reason, l.added_at, l.added_by, l.sort";

}  // namespace order_rows

using namespace order_rows;

// With `withSwitchedOff` the first half of the OR is true for every row, so the active test drops
// out. The id ends the sort so that tables of equal position and name keep a steady order.
std::vector<DiningTable> OrdersService::tables(const std::string& businessId, bool withSwitchedOff) {
  std::vector<DiningTable> out;
  for (const auto& r : db_.query(std::string("SELECT ") + TABLE_COLUMNS +
                                     " FROM dining_table WHERE business_id = ?1 AND (?2 = 1 OR active = 1) "
                                     "ORDER BY sort, name COLLATE NOCASE, id",
                                 {businessId, std::int64_t{withSwitchedOff ? 1 : 0}})) {
    out.push_back(tableFrom(r));
  }
  return out;
}

// Finds a switched-off table as well, unlike the default listing.
std::optional<DiningTable> OrdersService::table(const std::string& id) {
  auto r = db_.queryOne(std::string("SELECT ") + TABLE_COLUMNS + " FROM dining_table WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return tableFrom(*r);
}

// A new table is stored as active whatever `t.active` says; switching it off goes through
// updateTable.
void OrdersService::insertTable(const DiningTable& t) {
  db_.run(
      "INSERT INTO dining_table (id, business_id, name, area, seats, sort, active, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7)",
      {t.id, t.businessId, t.name, optionalValue(t.area), t.seats, t.sort, data::nowIso(db_)});
}

void OrdersService::updateTable(const DiningTable& t) {
  db_.run("UPDATE dining_table SET name = ?2, area = ?3, seats = ?4, sort = ?5, active = ?6 WHERE id = ?1",
          {t.id, t.name, optionalValue(t.area), t.seats, t.sort, std::int64_t{t.active ? 1 : 0}});
}

// Counts on from the highest number of any order of the business, closed ones included: 1, 2 and 5
// give 6, and a business without orders starts at 1. Nothing is reserved, so the number must be
// read and inserted within one transaction or two orders could draw the same one.
std::int64_t OrdersService::nextNumber(const std::string& businessId) {
  auto r = db_.queryOne("SELECT COALESCE(MAX(number), 0) + 1 AS n FROM table_order WHERE business_id = ?1",
                        {businessId});
  return r ? r->integer("n") : 1;
}

// Status and version are fixed at 'open' and 1, ignoring what the record holds, and `closed_at` is
// left unset.
void OrdersService::insertOrder(const TableOrder& o) {
  db_.run(
      "INSERT INTO table_order (id, business_id, branch_id, number, table_id, kind, label, covers, waiter_id, status, "
      "opened_at, opened_by, version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'open', ?10, ?11, 1)",
      {o.id, o.businessId, o.branchId, o.number, optionalValue(o.tableId), o.kind, optionalValue(o.label), o.covers,
       optionalValue(o.waiterId), o.openedAt, optionalValue(o.openedBy)});
}

std::optional<TableOrder> OrdersService::order(const std::string& id) {
  auto r = db_.queryOne(std::string("SELECT ") + ORDER_COLUMNS + " FROM table_order WHERE id = ?1", {id});
  if (!r) return std::nullopt;
  return orderFrom(*r);
}

std::vector<TableOrder> OrdersService::openOrders(const std::string& businessId) {
  std::vector<TableOrder> out;
  for (const auto& r : db_.query(std::string("SELECT ") + ORDER_COLUMNS +
                                     " FROM table_order WHERE business_id = ?1 AND status = 'open' "
                                     "ORDER BY opened_at, number",
                                 {businessId})) {
    out.push_back(orderFrom(r));
  }
  return out;
}

// Should several orders be open at one table, the one opened first is returned.
std::optional<TableOrder> OrdersService::openOrderAt(const std::string& tableId) {
  auto r = db_.queryOne(std::string("SELECT ") + ORDER_COLUMNS +
                            " FROM table_order WHERE table_id = ?1 AND status = 'open' ORDER BY opened_at LIMIT 1",
                        {tableId});
  if (!r) return std::nullopt;
  return orderFrom(*r);
}

// Writes all the changeable fields at once, so pass a record that was loaded first, not one filled
// in part. The version is raised in SQL and not compared: a caller guarding against an older copy
// must do so before this call. Number, branch and opening details stay as inserted.
void OrdersService::updateOrder(const TableOrder& o) {
  db_.run(
      "UPDATE table_order SET table_id = ?2, kind = ?3, label = ?4, covers = ?5, waiter_id = ?6, status = ?7, "
      "closed_at = ?8, version = COALESCE(version, 1) + 1 WHERE id = ?1",
      {o.id, optionalValue(o.tableId), o.kind, optionalValue(o.label), o.covers, optionalValue(o.waiterId), o.status,
       optionalValue(o.closedAt)});
}

// The rowid settles ties in position and time, which leaves such lines in the order they were
// stored.
std::vector<OrderLine> OrdersService::lines(const std::string& orderId) {
  std::vector<OrderLine> out;
  for (const auto& r : db_.query(std::string("SELECT ") + LINE_COLUMNS +
                                     " FROM order_line l WHERE l.order_id = ?1 ORDER BY l.sort, l.added_at, l.rowid",
                                 {orderId})) {
    out.push_back(lineFrom(r));
  }
  return out;
}

// Fetches the lines of all open orders in one query instead of one per order. Lines of one order
// come out next to each other, in the same sequence as `lines` gives.
std::vector<OrderLine> OrdersService::linesOfOpenOrders(const std::string& businessId) {
  std::vector<OrderLine> out;
  for (const auto& r :
       db_.query(std::string("SELECT ") + LINE_COLUMNS +
                     " FROM order_line l JOIN table_order o ON o.id = l.order_id "
                     "WHERE o.business_id = ?1 AND o.status = 'open' ORDER BY l.order_id, l.sort, l.added_at, l.rowid",
                 {businessId})) {
    out.push_back(lineFrom(r));
  }
  return out;
}

std::optional<OrderLine> OrdersService::line(const std::string& id) {
  auto r = db_.queryOne(std::string("SELECT ") + LINE_COLUMNS + " FROM order_line l WHERE l.id = ?1", {id});
  if (!r) return std::nullopt;
  return lineFrom(*r);
}

// A new line starts with nothing paid or voided and not yet sent, whatever the record says.
// Options are stored as a JSON array, the form optionsOf reads back.
void OrdersService::insertLine(const OrderLine& l) {
  db_.run(
      "INSERT INTO order_line (id, order_id, product_id, options_json, choice_note, unit_price, qty_milli, paid_milli, "
      "void_milli, kitchen_note, added_at, added_by, sort) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 0, ?8, ?9, ?10, ?11)",
      {l.id, l.orderId, l.productId, nlohmann::json(l.options).dump(), optionalValue(l.choiceNote), l.unitPrice,
       l.qtyMilli, optionalValue(l.kitchenNote), l.addedAt, optionalValue(l.addedBy), l.sort});
}

// Sets the quantity outright, whereas addPaid and addVoid add to what is there.
void OrdersService::setLineQty(const std::string& id, std::int64_t qtyMilli) {
  db_.run("UPDATE order_line SET qty_milli = ?2 WHERE id = ?1", {id, qtyMilli});
}

void OrdersService::setKitchenNote(const std::string& id, const std::optional<std::string>& note) {
  db_.run("UPDATE order_line SET kitchen_note = ?2 WHERE id = ?1", {id, optionalValue(note)});
}

void OrdersService::deleteLine(const std::string& id) { db_.run("DELETE FROM order_line WHERE id = ?1", {id}); }

// Lines already sent are passed over, so sending an order again keeps the time and person of the
// first sending.
void OrdersService::markSent(const std::vector<std::string>& ids, const std::string& at,
                             const std::optional<std::string>& by) {
  for (const auto& id : ids) {
    db_.run("UPDATE order_line SET sent_at = ?2, sent_by = ?3 WHERE id = ?1 AND sent_at IS NULL",
            {id, at, optionalValue(by)});
  }
}

// Adds inside the statement instead of writing a total worked out earlier, so part payments build
// up: 1000 and then 500 leaves 1500. There is no upper limit here; checkBillShare is what compares
// a payment with the amount owed.
void OrdersService::addPaid(const std::string& id, std::int64_t qtyMilli) {
  db_.run("UPDATE order_line SET paid_milli = COALESCE(paid_milli, 0) + ?2 WHERE id = ?1", {id, qtyMilli});
}

// The voided quantity builds up over several calls, but reason, person and approver are
// overwritten, so the row shows those of the latest void only.
void OrdersService::addVoid(const std::string& id, std::int64_t qtyMilli, const std::string& reason,
                            const std::optional<std::string>& by, const std::optional<std::string>& approver) {
  db_.run(
      "UPDATE order_line SET void_milli = COALESCE(void_milli, 0) + ?2, void_reason = ?3, voided_by = ?4, "
      "void_approved_by = ?5 WHERE id = ?1",
      {id, qtyMilli, reason, optionalValue(by), optionalValue(approver)});
}

// Only the order id changes: the line takes its paid and voided quantities along and keeps its old
// position number, which places it among the lines of the new order.
void OrdersService::moveLine(const std::string& id, const std::string& orderId) {
  db_.run("UPDATE order_line SET order_id = ?2 WHERE id = ?1", {id, orderId});
}

// Ties one sale to the order. An order paid in parts has several such rows, and the amount is not
// kept here.
void OrdersService::insertPayment(const std::string& orderId, const std::string& saleId, const std::string& paidAt,
                                  const std::string& id) {
  db_.run("INSERT INTO order_payment (id, order_id, sale_id, paid_at) VALUES (?1, ?2, ?3, ?4)",
          {id, orderId, saleId, paidAt});
}

std::vector<OrderPayment> OrdersService::paymentsOf(const std::string& orderId) {
  std::vector<OrderPayment> out;
  for (const auto& r :
       db_.query("SELECT sale_id, paid_at FROM order_payment WHERE order_id = ?1 ORDER BY paid_at, rowid", {orderId})) {
    out.push_back({r.text("sale_id"), r.text("paid_at")});
  }
  return out;
}

// --- What is owed ---

std::int64_t orderLineOwed(const OrderLine& l) {
  // Ordered 3000, paid 1000 and voided 500 leaves 1500. The floor at zero keeps a line with too
  // much paid or voided from lowering what the other lines owe.
  const std::int64_t owed = l.qtyMilli - l.paidMilli - l.voidMilli;
  return owed > 0 ? owed : 0;
}

// Each line is priced on its own and the results are added, so the total equals the sum of the
// line amounts.
std::int64_t orderAmountOwed(const std::vector<OrderLine>& lines) {
  std::int64_t total = 0;
  for (const auto& l : lines) total += data::lineAmount(orderLineOwed(l), l.unitPrice);
  return total;
}

// Goes by quantity and not by money, so a line priced at zero still counts as owed until it is
// paid or voided. An order without lines owes nothing.
bool nothingOwed(const std::vector<OrderLine>& lines) {
  for (const auto& l : lines) {
    if (orderLineOwed(l) > 0) return false;
  }
  return true;
}

// A line fully voided or fully paid before it was sent is left out, as nothing on it is owed.
std::vector<OrderLine> unsentLines(const std::vector<OrderLine>& lines) {
  std::vector<OrderLine> out;
  for (const auto& l : lines) {
    if (!l.sentAt && orderLineOwed(l) > 0) out.push_back(l);
  }
  return out;
}

// Gives an empty list when nothing is owed, which checkBillShare then refuses as nothing chosen.
std::vector<BillShare> wholeBillShare(const std::vector<OrderLine>& lines) {
  std::vector<BillShare> out;
  for (const auto& l : lines) {
    if (const auto owed = orderLineOwed(l); owed > 0) out.push_back({l.id, owed});
  }
  return out;
}

// Cuts what is owed into `n` shares and returns share `s`, counted from 0. All shares of one split
// must be cut from the same lines: once a share is paid the owed quantities shrink, and the next
// must be worked out with a smaller `n`. A share number out of range gives an empty list.
std::vector<BillShare> equalBillShare(const std::vector<OrderLine>& lines, std::int64_t n, std::int64_t s) {
  std::vector<BillShare> out;
  if (n < 1 || s < 0 || s >= n) return out;
  for (const auto& l : lines) {
    const std::int64_t q = orderLineOwed(l);
    if (q <= 0) continue;
    // Quantities are far below 2^63 / 50, so the products cannot overflow.
    const std::int64_t share = q * (s + 1) / n - q * s / n;
    // A tiny quantity may give some shares nothing: 1 between 2 goes wholly to the second.
    if (share > 0) out.push_back({l.id, share});
  }
  return out;
}

// Returns the sentence to show when the shares cannot be paid, or none when they can. Entries of
// zero are allowed as long as at least one is above zero.
std::optional<std::string> checkBillShare(const std::vector<OrderLine>& lines, const std::vector<BillShare>& shares) {
  bool any = false;
  for (const auto& s : shares) any = any || s.qtyMilli > 0;
  if (!any) return "Choose what is being paid for.";
  // Totals per line, because one line may be listed more than once: two entries of 600 against
  // 1000 owed pass singly but are refused at 1200.
  std::map<std::string, std::int64_t> byLine;
  for (const auto& s : shares) {
    const OrderLine* line = nullptr;
    for (const auto& l : lines) {
      if (l.id == s.lineId) line = &l;
    }
    if (!line) return "Something on this bill is no longer on the order.";
    // Tested before adding, since a negative entry would otherwise pull the running total down and
    // make room for too much elsewhere.
    if (s.qtyMilli < 0) return "A quantity cannot be below nothing.";
    std::int64_t& total = byLine[s.lineId];
    total += s.qtyMilli;
    if (total > orderLineOwed(*line)) return "More of a plate is being paid for than is still owed on it.";
  }
  return std::nullopt;
}

// Whole minutes, rounded down: 119999 ms counts as 1. An opening time that cannot be read, or one
// later than `nowMs`, gives 0.
std::int64_t orderMinutesOpen(const TableOrder& order, std::int64_t nowMs) {
  const auto opened = base::instantMillis(order.openedAt);
  if (!opened || nowMs <= *opened) return 0;
  return (nowMs - *opened) / 60000;
}

// 59 gives "59 min", 60 gives "1 h 00" and 65 gives "1 h 05"; the minutes are padded so that hours
// line up. Below zero is shown as 0.
std::string formatMinutesOpen(std::int64_t minutes) {
  if (minutes < 0) minutes = 0;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const std::int64_t m = minutes % 60;
  return std::to_string(minutes / 60) + " h " + (m < 10 ? "0" : "") + std::to_string(m);
}

// A line with the choice note "large" on "Coffee" reads "Coffee (large)"; without a note the name
// stands alone.
std::string orderLineName(const std::string& name, const OrderLine& line) {
  return line.choiceNote ? name + " (" + *line.choiceNote + ")" : name;
}

}  // namespace kestro::restaurant
